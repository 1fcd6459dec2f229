// The stop keys on X11: a passive key grab on the root window, which the server honours
// whichever window has the focus. The grab is made for every state of the lock keys
// (CapsLock, NumLock, ScrollLock), since the server compares the modifier state exactly.
#pragma once

#include "base/Deliver.h"
#include "platform/GlobalShortcut.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace spulwerk::x11 {

class X11Connection;

// GlobalShortcut's contract. The grab is made in registerKeys() on a connection of its own,
// and a thread of its own waits for the presses. Keys another program has grabbed already
// (in any lock state) give a German message and no grab at all. A keyboard mapping changed
// while the keys are registered is not followed.
class X11GlobalShortcut : public GlobalShortcut {
public:
    explicit X11GlobalShortcut(std::string displayName = {});
    ~X11GlobalShortcut() override;

    void registerKeys(const KeyCombination& keys, PressedHandler onPressed,
                      Registered done) override;
    void unregisterKeys() override;

private:
    struct Grab {
        uint16_t modifiers = 0;
        uint8_t keycode = 0;
    };

    Result<std::string> grab(const KeyCombination& keys);
    void run(uint64_t generation);

    const std::string displayName_;
    // Set in registerKeys() before the thread starts and reset after it has ended.
    std::unique_ptr<X11Connection> connection_;
    std::vector<Grab> grabs_;
    uint16_t wantedModifiers_ = 0; // the combination's modifiers, without lock keys
    uint16_t lockModifiers_ = 0;   // the lock keys' modifiers, ignored in a press
    std::vector<uint8_t> keycodes_;
    PressedHandler onPressed_; // main thread only

    // Presses carry the registration they belong to; one that reaches the main thread after
    // its registration has ended is dropped.
    std::atomic<uint64_t> generation_{0};
    int wakeFd_ = -1;
    std::thread thread_;
    DeliveryLifetime lifetime_;
    Deliver toMain_;
};

} // namespace spulwerk::x11
