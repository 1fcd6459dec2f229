// libpipewire's one-time set-up for the whole process.
#pragma once

namespace spulwerk::pipewire {

// Calls pw_init once; harmless from several threads.
void ensurePipeWire();

} // namespace spulwerk::pipewire
