// Connecting to the sound server, with a deadline so that a hanging server fails the start
// instead of blocking the recorder forever.
#include "platform/pulse/PulseConnection.h"

#include <pulse/rtclock.h>

namespace spulwerk::pulse {

namespace {

constexpr pa_usec_t kConnectTimeoutUsec = 5 * PA_USEC_PER_SEC;

struct ConnectWait {
    PulseConnection* connection = nullptr;
    bool timedOut = false;
};

void connectTimedOut(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* wait = static_cast<ConnectWait*>(userdata);
    wait->timedOut = true;
    wait->connection->signal();
}

} // namespace

Result<std::unique_ptr<PulseConnection>> PulseConnection::open(const std::string& threadName) {
    std::unique_ptr<PulseConnection> c(new PulseConnection());
    c->loop_.reset(pa_threaded_mainloop_new());
    if (!c->loop_)
        return Error{"Der Tonserver (PulseAudio) ist nicht erreichbar: keine Ereignisschleife"};
    pa_threaded_mainloop_set_name(c->loop_.get(), threadName.c_str());
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(c->loop_.get());

    c->context_.reset(pa_context_new(api, "Spulwerk"));
    if (!c->context_)
        return Error{"Der Tonserver (PulseAudio) ist nicht erreichbar: kein Kontext"};
    pa_context_set_state_callback(c->context_.get(), &PulseConnection::contextStateChanged,
                                  c.get());

    if (pa_threaded_mainloop_start(c->loop_.get()) < 0)
        return Error{"Der Tonserver (PulseAudio) ist nicht erreichbar: Thread startet nicht"};
    c->loopRunning_ = true;

    Lock lock(*c);
    // No autospawn: a recorder reports a missing server instead of starting one behind the
    // user's back (which would also record from a server nobody plays into).
    if (pa_context_connect(c->context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return Error{"Der Tonserver (PulseAudio) ist nicht erreichbar: " + c->lastError()};

    ConnectWait wait{c.get(), false};
    pa_time_event* deadline = pa_context_rttime_new(
        c->context_.get(), pa_rtclock_now() + kConnectTimeoutUsec, &connectTimedOut, &wait);
    pa_context_state_t state = pa_context_get_state(c->context_.get());
    while (state != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state) && !wait.timedOut) {
        pa_threaded_mainloop_wait(c->loop_.get());
        state = pa_context_get_state(c->context_.get());
    }
    if (deadline)
        api->time_free(deadline);
    if (state != PA_CONTEXT_READY) {
        std::string reason = wait.timedOut ? std::string("Zeitüberschreitung") : c->lastError();
        return Error{"Der Tonserver (PulseAudio) ist nicht erreichbar: " + reason};
    }
    c->connected_ = true;
    return c;
}

PulseConnection::~PulseConnection() {
    stopLoop();
    if (context_) {
        pa_context_set_state_callback(context_.get(), nullptr, nullptr);
        pa_context_disconnect(context_.get());
    }
}

void PulseConnection::stopLoop() {
    if (!loopRunning_)
        return;
    pa_threaded_mainloop_stop(loop_.get());
    loopRunning_ = false;
}

void PulseConnection::wait(pa_operation* operation) {
    if (!operation)
        return;
    OperationPtr owned(operation);
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_threaded_mainloop_wait(loop_.get());
}

bool PulseConnection::isReady() const {
    return pa_context_get_state(context_.get()) == PA_CONTEXT_READY;
}

std::string PulseConnection::lastError() const {
    return pa_strerror(pa_context_errno(context_.get()));
}

void PulseConnection::contextStateChanged(pa_context* context, void* userdata) {
    auto* self = static_cast<PulseConnection*>(userdata);
    pa_context_state_t state = pa_context_get_state(context);
    if (!PA_CONTEXT_IS_GOOD(state) && self->connected_) {
        self->connected_ = false;
        if (self->onLost_)
            self->onLost_();
    }
    self->signal();
}

} // namespace spulwerk::pulse
