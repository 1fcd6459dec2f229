// The process's threads for work that blocks for long (the export, the check video), like the
// platform's global queue: each piece of work gets a thread of the pool, which is kept for the
// next piece. Nobody joins or detaches a thread of its own for such work, so that an owner on
// the main thread can drop its job at any time without waiting for it.
#pragma once

#include <functional>

namespace spulwerk {

// Any thread. The work runs on a pool thread (started when none is idle) as soon as possible;
// several pieces run at the same time. At the process's exit the pool waits for the work that
// still runs: owners cancel their jobs before that.
void runInBackground(std::function<void()> work);

} // namespace spulwerk
