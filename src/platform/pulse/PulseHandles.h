// Owning handles for the libpulse objects this backend keeps.
#pragma once

#include <pulse/pulseaudio.h>

#include <memory>

namespace spulwerk::pulse {

struct OperationUnref {
    void operator()(pa_operation* o) const { pa_operation_unref(o); }
};
struct StreamUnref {
    void operator()(pa_stream* s) const { pa_stream_unref(s); }
};
struct ContextUnref {
    void operator()(pa_context* c) const { pa_context_unref(c); }
};
struct MainloopFree {
    void operator()(pa_threaded_mainloop* m) const { pa_threaded_mainloop_free(m); }
};
struct ProplistFree {
    void operator()(pa_proplist* p) const { pa_proplist_free(p); }
};

using OperationPtr = std::unique_ptr<pa_operation, OperationUnref>;
using StreamPtr = std::unique_ptr<pa_stream, StreamUnref>;
using ContextPtr = std::unique_ptr<pa_context, ContextUnref>;
using MainloopPtr = std::unique_ptr<pa_threaded_mainloop, MainloopFree>;
using ProplistPtr = std::unique_ptr<pa_proplist, ProplistFree>;

} // namespace spulwerk::pulse
