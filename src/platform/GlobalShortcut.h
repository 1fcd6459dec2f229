// A key combination that reaches Spulwerk whichever program has the keyboard: the keys that
// stop a running recording. On X11 a key grab on the root window; on Wayland the desktop's
// GlobalShortcuts portal where it has one.
#pragma once

#include "base/Result.h"

#include <cstdint>
#include <functional>
#include <string>

namespace spulwerk {

struct KeyCombination {
    enum Modifier : uint32_t { control = 1, shift = 2, alt = 4, super = 8 };
    uint32_t modifiers = 0;
    // The key as the X keysym of its unshifted symbol (0x73 for "s"); the X server and the
    // desktops' shortcut services both name keys by keysym.
    uint32_t keysym = 0;
    bool operator==(const KeyCombination&) const = default;
};

// Strg+Umschalt+Alt+S ("S" for "Stopp"): four keys nobody presses by accident, which no
// common desktop binds.
inline constexpr KeyCombination stopRecordingKeys{
    KeyCombination::control | KeyCombination::shift | KeyCombination::alt, 0x73};

// Where the desktop has no shortcut service (Wayland without a GlobalShortcuts portal).
inline constexpr const char* noShortcutServiceMessage =
    "Dieser Desktop bietet keine globalen Tastenk\u00fcrzel an (xdg-desktop-portal mit "
    "GlobalShortcuts): die Aufnahme stoppst du \u00fcber das Symbol in der Leiste oder das "
    "Aufnahmefeld.";

namespace detail {
inline std::string keyName(uint32_t keysym, bool upper) {
    if (keysym >= 'a' && keysym <= 'z')
        return std::string(1, char(upper ? keysym - 'a' + 'A' : keysym));
    if (keysym >= '0' && keysym <= '9')
        return std::string(1, char(keysym));
    if (keysym >= 0xffbe && keysym <= 0xffc9) // F1 to F12
        return "F" + std::to_string(keysym - 0xffbe + 1);
    return "?";
}
} // namespace detail

// As a German keyboard labels the keys: "Strg+Umschalt+Alt+S".
inline std::string keyCombinationText(const KeyCombination& keys) {
    std::string text;
    if (keys.modifiers & KeyCombination::control)
        text += "Strg+";
    if (keys.modifiers & KeyCombination::shift)
        text += "Umschalt+";
    if (keys.modifiers & KeyCombination::alt)
        text += "Alt+";
    if (keys.modifiers & KeyCombination::super)
        text += "Super+";
    return text + detail::keyName(keys.keysym, true);
}

// As the desktops' shortcut services take a preferred trigger: "CTRL+SHIFT+ALT+s".
inline std::string shortcutTrigger(const KeyCombination& keys) {
    std::string text;
    if (keys.modifiers & KeyCombination::control)
        text += "CTRL+";
    if (keys.modifiers & KeyCombination::shift)
        text += "SHIFT+";
    if (keys.modifiers & KeyCombination::alt)
        text += "ALT+";
    if (keys.modifiers & KeyCombination::super)
        text += "LOGO+";
    return text + detail::keyName(keys.keysym, false);
}

// Contract:
// - Every call on the main thread, where a Qt event loop runs.
// - registerKeys(): `done` runs once on the main thread, never inside the call, with the keys
//   as the user presses them (keyCombinationText(), or the desktop's own description when it
//   let the user choose others) or with a German message saying why there are none (keys held
//   by another program, no shortcut service). From then on `onPressed` runs on the main thread
//   at each press, until unregisterKeys(). A second registration replaces the first.
// - unregisterKeys() releases the keys; harmless without a registration. Neither handler of
//   the registration runs after it, even for a press already under way.
class GlobalShortcut {
public:
    using PressedHandler = std::function<void()>;
    using Registered = std::function<void(Result<std::string>)>;

    virtual ~GlobalShortcut() = default;
    virtual void registerKeys(const KeyCombination& keys, PressedHandler onPressed,
                              Registered done) = 0;
    virtual void unregisterKeys() = 0;
};

} // namespace spulwerk
