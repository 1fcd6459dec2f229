// The stop keys as a key grab on a private Xvfb, pressed with xdotool: in every lock state,
// only with all their modifiers, released again, and refused when another program holds them.
#include "platform/x11/X11GlobalShortcut.h"
#include "support/TestWindow.h"
#include "support/XServerFixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>
#include <optional>
#include <thread>

namespace spulwerk::test {
namespace {

using x11::X11GlobalShortcut;

class X11GlobalShortcutTest : public XServerFixture {
protected:
    XServer::Options serverOptions() const override {
        XServer::Options options;
        options.windowManager = false;
        return options;
    }
    void SetUp() override {
        XServerFixture::SetUp();
        static int argc = 1;
        static char name[] = "spulwerk-shortcut-test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            app = std::make_unique<QCoreApplication>(argc, argv);
    }

    void press(const std::string& keys) {
        std::string command = "DISPLAY=" + display() + " xdotool key " + keys;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    static bool spinUntil(const std::function<bool()>& done, double seconds = 5) {
        return waitFor(
            [&] {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                return done();
            },
            seconds);
    }
    static void spin(double seconds) {
        spinUntil([] { return false; }, seconds);
    }

    Result<std::string> registerStopKeys(X11GlobalShortcut& shortcut, int& presses) {
        std::optional<Result<std::string>> registered;
        shortcut.registerKeys(
            stopRecordingKeys, [&presses] { ++presses; },
            [&registered](Result<std::string> result) { registered = std::move(result); });
        EXPECT_FALSE(registered) << "the answer never comes inside the call";
        EXPECT_TRUE(spinUntil([&] { return registered.has_value(); }));
        return registered.value_or(Error{"keine Antwort"});
    }

    // Another client's grab of the stop keys' "s" with these modifiers; true when granted.
    bool otherClientGrabs(xcb_connection_t* c, uint16_t modifiers) {
        const xcb_setup_t* setup = xcb_get_setup(c);
        xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
            c,
            xcb_get_keyboard_mapping(c, setup->min_keycode,
                                     uint8_t(setup->max_keycode - setup->min_keycode + 1)),
            nullptr);
        xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        xcb_keycode_t code = 0;
        for (int k = 0; k <= setup->max_keycode - setup->min_keycode && !code; ++k)
            if (syms[k * map->keysyms_per_keycode] == stopRecordingKeys.keysym)
                code = xcb_keycode_t(setup->min_keycode + k);
        std::free(map);
        xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
        xcb_generic_error_t* error =
            xcb_request_check(c, xcb_grab_key_checked(c, 1, root, modifiers, code,
                                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        std::free(error);
        return error == nullptr;
    }

    static constexpr uint16_t ctrlShiftAlt =
        XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_1;
    static constexpr uint16_t numLock = XCB_MOD_MASK_2; // as Xvfb's keyboard map has it

    std::unique_ptr<QCoreApplication> app;
};

TEST_F(X11GlobalShortcutTest, TheKeysReachTheHandlerInEveryLockStateUntilReleased) {
    X11GlobalShortcut shortcut(display());
    int presses = 0;
    Result<std::string> registered = registerStopKeys(shortcut, presses);
    ASSERT_TRUE(registered.ok()) << registered.error().message;
    EXPECT_EQ(registered.value(), "Strg+Umschalt+Alt+S");

    press("ctrl+shift+alt+s");
    EXPECT_TRUE(spinUntil([&] { return presses == 1; }));
    // Fewer modifiers are other keys.
    press("ctrl+alt+s ctrl+shift+s shift+alt+s s");
    spin(0.3);
    EXPECT_EQ(presses, 1);
    // The server compares the whole modifier state, lock keys included.
    press("Num_Lock ctrl+shift+alt+s Num_Lock");
    EXPECT_TRUE(spinUntil([&] { return presses == 2; }));
    press("Caps_Lock ctrl+shift+alt+s Num_Lock ctrl+shift+alt+s Num_Lock Caps_Lock");
    EXPECT_TRUE(spinUntil([&] { return presses == 4; }));

    // A press on its way when the keys are released is not handed on.
    press("ctrl+shift+alt+s");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    shortcut.unregisterKeys();
    press("ctrl+shift+alt+s");
    spin(0.3);
    EXPECT_EQ(presses, 4);

    // Released: another program may have them now, in any lock state.
    xcb_connection_t* other = xcb_connect(display().c_str(), nullptr);
    EXPECT_TRUE(otherClientGrabs(other, ctrlShiftAlt));
    EXPECT_TRUE(otherClientGrabs(other, ctrlShiftAlt | numLock | XCB_MOD_MASK_LOCK));
    xcb_disconnect(other);
}

TEST_F(X11GlobalShortcutTest, KeysAnotherProgramHoldsAreRefusedWithoutAHalfGrab) {
    xcb_connection_t* other = xcb_connect(display().c_str(), nullptr);
    // Held only with NumLock on: the keys would work in one lock state and not in another.
    ASSERT_TRUE(otherClientGrabs(other, ctrlShiftAlt | numLock));

    X11GlobalShortcut shortcut(display());
    int presses = 0;
    Result<std::string> registered = registerStopKeys(shortcut, presses);
    ASSERT_FALSE(registered.ok());
    EXPECT_EQ(registered.error().message,
              "Die Tasten Strg+Umschalt+Alt+S hat schon ein anderes Programm belegt.");
    // None of the other lock states was kept.
    xcb_connection_t* third = xcb_connect(display().c_str(), nullptr);
    EXPECT_TRUE(otherClientGrabs(third, ctrlShiftAlt));
    EXPECT_TRUE(otherClientGrabs(third, ctrlShiftAlt | XCB_MOD_MASK_LOCK));
    xcb_disconnect(third);
    xcb_disconnect(other);
    press("ctrl+shift+alt+s");
    spin(0.2);
    EXPECT_EQ(presses, 0);
}

} // namespace
} // namespace spulwerk::test
