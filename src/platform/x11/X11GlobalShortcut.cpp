// Key grabs on the root window, with the modifier masks read from the server's keyboard map.
#include "platform/x11/X11GlobalShortcut.h"

#include "base/Log.h"
#include "base/MainThread.h"
#include "platform/x11/X11Connection.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace spulwerk::x11 {

namespace {

constexpr uint32_t keysymNumLock = 0xff7f;
constexpr uint32_t keysymScrollLock = 0xff14;
constexpr uint32_t keysymAltL = 0xffe9;
constexpr uint32_t keysymAltR = 0xffea;
constexpr uint32_t keysymSuperL = 0xffeb;
constexpr uint32_t keysymSuperR = 0xffec;
constexpr uint8_t badAccess = 10;

// The server's keyboard map: which keysyms each keycode carries, and which keycodes each of
// the eight modifiers has.
struct KeyboardMap {
    uint8_t minKeycode = 0;
    int perKeycode = 0;
    std::vector<xcb_keysym_t> keysyms;
    std::vector<std::vector<xcb_keycode_t>> modifierKeys; // index 0 Shift … 7 Mod5

    bool carries(xcb_keycode_t code, uint32_t keysym, bool firstOnly) const {
        size_t row = size_t(code - minKeycode) * size_t(perKeycode);
        for (int column = 0; column < (firstOnly ? 1 : perKeycode); ++column)
            if (row + size_t(column) < keysyms.size() && keysyms[row + size_t(column)] == keysym)
                return true;
        return false;
    }
    // The modifier bit whose keys carry one of the keysyms; 0 when none does.
    uint16_t modifierOf(std::initializer_list<uint32_t> wanted) const {
        for (size_t index = 0; index < modifierKeys.size(); ++index)
            for (xcb_keycode_t code : modifierKeys[index])
                for (uint32_t keysym : wanted)
                    if (code != 0 && carries(code, keysym, false))
                        return uint16_t(1u << index);
        return 0;
    }
};

std::optional<KeyboardMap> readKeyboardMap(xcb_connection_t* c) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    KeyboardMap map;
    map.minKeycode = setup->min_keycode;
    auto keys =
        waitReply(xcb_get_keyboard_mapping_reply, c,
                  xcb_get_keyboard_mapping(c, setup->min_keycode,
                                           uint8_t(setup->max_keycode - setup->min_keycode + 1)));
    auto modifiers = waitReply(xcb_get_modifier_mapping_reply, c, xcb_get_modifier_mapping(c));
    if (!keys || !modifiers)
        return std::nullopt;
    map.perKeycode = keys->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(keys.get());
    map.keysyms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(keys.get()));
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(modifiers.get());
    int perModifier = modifiers->keycodes_per_modifier;
    for (int index = 0; index < 8; ++index)
        map.modifierKeys.emplace_back(codes + index * perModifier,
                                      codes + (index + 1) * perModifier);
    return map;
}

} // namespace

X11GlobalShortcut::X11GlobalShortcut(std::string displayName)
    : displayName_(std::move(displayName)),
      toMain_(mainThreadDeliver().whileAlive(lifetime_.weak())) {}

X11GlobalShortcut::~X11GlobalShortcut() {
    unregisterKeys();
}

void X11GlobalShortcut::registerKeys(const KeyCombination& keys, PressedHandler onPressed,
                                     Registered done) {
    unregisterKeys();
    Result<std::string> grabbed = grab(keys);
    uint64_t generation = generation_.load();
    if (grabbed) {
        onPressed_ = std::move(onPressed);
        wakeFd_ = eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread(&X11GlobalShortcut::run, this, generation);
    }
    toMain_([this, generation, done = std::move(done), grabbed] {
        if (generation_.load() == generation)
            done(grabbed);
    });
}

Result<std::string> X11GlobalShortcut::grab(const KeyCombination& keys) {
    const std::string text = keyCombinationText(keys);
    auto opened = X11Connection::open(displayName_);
    if (!opened)
        return opened.error();
    std::unique_ptr<X11Connection> x = std::move(opened).value();
    xcb_connection_t* c = x->get();
    std::optional<KeyboardMap> map = readKeyboardMap(c);
    if (!map)
        return Error{kServerLostMessage};

    uint16_t alt = map->modifierOf({keysymAltL, keysymAltR});
    uint16_t super = map->modifierOf({keysymSuperL, keysymSuperR});
    uint16_t wanted = 0;
    if (keys.modifiers & KeyCombination::control)
        wanted |= XCB_MOD_MASK_CONTROL;
    if (keys.modifiers & KeyCombination::shift)
        wanted |= XCB_MOD_MASK_SHIFT;
    if (keys.modifiers & KeyCombination::alt)
        wanted |= alt ? alt : uint16_t(XCB_MOD_MASK_1);
    if (keys.modifiers & KeyCombination::super)
        wanted |= super ? super : uint16_t(XCB_MOD_MASK_4);
    uint16_t locks[] = {uint16_t(XCB_MOD_MASK_LOCK), map->modifierOf({keysymNumLock}),
                        map->modifierOf({keysymScrollLock})};

    std::vector<uint8_t> codes;
    const xcb_setup_t* setup = xcb_get_setup(c);
    for (bool firstOnly : {true, false}) {
        for (int code = setup->min_keycode; code <= setup->max_keycode && codes.empty(); ++code)
            if (map->carries(xcb_keycode_t(code), keys.keysym, firstOnly))
                codes.push_back(uint8_t(code));
    }
    if (codes.empty())
        return Error{"Die Tasten " + text + " gibt es auf dieser Tastatur nicht."};

    // Every combination of the lock keys that the map has, each once.
    std::vector<uint16_t> variants{0};
    uint16_t lockMask = 0;
    for (uint16_t lock : locks) {
        if (lock == 0 || (lockMask & lock) || (wanted & lock))
            continue;
        lockMask |= lock;
        size_t count = variants.size();
        for (size_t i = 0; i < count; ++i)
            variants.push_back(uint16_t(variants[i] | lock));
    }
    std::vector<std::pair<Grab, xcb_void_cookie_t>> requests;
    for (uint8_t code : codes)
        for (uint16_t variant : variants) {
            Grab one{uint16_t(wanted | variant), code};
            requests.emplace_back(one,
                                  xcb_grab_key_checked(c, 1, x->root(), one.modifiers, one.keycode,
                                                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        }
    bool taken = false;
    bool failed = false;
    std::vector<Grab> made;
    for (auto& [one, cookie] : requests) {
        xcb_generic_error_t* error = xcb_request_check(c, cookie);
        if (!error) {
            made.push_back(one);
            continue;
        }
        taken = taken || error->error_code == badAccess;
        failed = true;
        std::free(error);
    }
    if (failed) {
        // All or nothing: keys that worked only with NumLock off would puzzle more than help.
        for (const Grab& one : made)
            xcb_ungrab_key(c, one.keycode, x->root(), one.modifiers);
        xcb_flush(c);
        if (taken)
            return Error{"Die Tasten " + text + " hat schon ein anderes Programm belegt."};
        return Error{"Die Tasten " + text + " lassen sich nicht belegen."};
    }
    xcb_flush(c);
    connection_ = std::move(x);
    grabs_ = std::move(made);
    wantedModifiers_ = wanted;
    lockModifiers_ = lockMask;
    keycodes_ = std::move(codes);
    return text;
}

void X11GlobalShortcut::unregisterKeys() {
    ++generation_; // presses on their way to the main thread are dropped from here on
    onPressed_ = nullptr;
    if (thread_.joinable()) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t written = write(wakeFd_, &one, sizeof one);
        thread_.join();
        close(wakeFd_);
        wakeFd_ = -1;
    }
    if (connection_) {
        for (const Grab& one : grabs_)
            xcb_ungrab_key(connection_->get(), one.keycode, connection_->root(), one.modifiers);
        // A round trip: the keys are free once this returns.
        std::free(xcb_get_input_focus_reply(connection_->get(),
                                            xcb_get_input_focus(connection_->get()), nullptr));
    }
    grabs_.clear();
    connection_.reset();
}

void X11GlobalShortcut::run(uint64_t generation) {
    pthread_setname_np(pthread_self(), "spulwerk.keys");
    xcb_connection_t* c = connection_->get();
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            XcbReply<xcb_generic_event_t> owned(event);
            if ((event->response_type & 0x7F) != XCB_KEY_PRESS)
                continue;
            auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
            uint16_t state = press->state & uint16_t(~lockModifiers_) & 0xFF;
            if (state != wantedModifiers_ ||
                std::find(keycodes_.begin(), keycodes_.end(), press->detail) == keycodes_.end())
                continue;
            toMain_([this, generation] {
                if (generation_.load() == generation && onPressed_)
                    onPressed_();
            });
        }
        if (connection_->hasError()) {
            Log::write("Capture", "Tastenk\u00fcrzel: " + std::string(kServerLostMessage));
            return;
        }
        pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (fds[1].revents & POLLIN)
            return;
    }
}

} // namespace spulwerk::x11
