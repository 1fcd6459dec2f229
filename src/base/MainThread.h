// The Qt event loop's thread as a Deliver target: the QtCore implementation of "run this on
// the owner's thread" for owners that live on the main thread.
#pragma once

#include "base/Deliver.h"

namespace spulwerk {

// Queues work to the thread of the QCoreApplication (QMetaObject::invokeMethod with the
// application object as context, Qt::QueuedConnection); even work handed in on the main
// thread runs later, never inside the caller. Without an application object there is no loop
// to deliver to, and work runs at once where it is handed in (tools without an event loop).
Deliver mainThreadDeliver();

// True on the QCoreApplication's thread, and on any thread when no application exists.
bool isMainThread();

} // namespace spulwerk
