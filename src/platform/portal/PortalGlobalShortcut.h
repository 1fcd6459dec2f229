// The stop keys on Wayland: the desktop's GlobalShortcuts portal, where the desktop binds the
// keys (and may let the user choose others) and tells when they are pressed.
#pragma once

#include "platform/GlobalShortcut.h"

#include <memory>

namespace spulwerk::portal {

// GlobalShortcut's contract, over the portal: the version property says whether the desktop
// has the service (none: noShortcutServiceMessage), then CreateSession and BindShortcuts with
// the keys as preferred trigger; the answer carries the desktop's description of the keys it
// bound. Activated signals of the session become presses; unregisterKeys() closes the session.
// Every call asynchronous, on the thread whose event loop delivers D-Bus messages (main), on
// the session bus.
std::unique_ptr<GlobalShortcut> openPortalGlobalShortcut();

} // namespace spulwerk::portal
