// A connection to the sound server on a threaded main loop of its own; the base of both the
// source queries and the captures.
#pragma once

#include "base/Result.h"
#include "platform/pulse/PulseHandles.h"

#include <functional>
#include <memory>
#include <string>

namespace spulwerk::pulse {

// Every libpulse call on context() and on streams of it must be made with the loop locked
// (Lock), except from callbacks, which run on the loop thread with the lock already held.
class PulseConnection {
public:
    // Starts the loop thread (named threadName) and connects, never spawning a server.
    // Fails with "Der Tonserver (PulseAudio) ist nicht erreichbar: …" after at most a few
    // seconds.
    static Result<std::unique_ptr<PulseConnection>> open(const std::string& threadName);

    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    pa_threaded_mainloop* loop() const { return loop_.get(); }
    pa_context* context() const { return context_.get(); }

    // Lock held: waits until the operation has ended (done, or cancelled because the
    // connection broke) and releases it.
    void wait(pa_operation* operation);
    // Lock held: wakes wait() and any other waiter on the loop.
    void signal() const { pa_threaded_mainloop_signal(loop_.get(), 0); }
    // Lock held: the connection still stands.
    bool isReady() const;
    // The library's text for the context's last error.
    std::string lastError() const;

    // Lock held: called on the loop thread, once, when the connection breaks after open().
    void setLostHandler(std::function<void()> onLost) { onLost_ = std::move(onLost); }

    // Stops the loop thread; afterwards no callback runs. Not from the loop thread.
    void stopLoop();

    class Lock {
    public:
        explicit Lock(const PulseConnection& c) : loop_(c.loop()) {
            pa_threaded_mainloop_lock(loop_);
        }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

private:
    PulseConnection() = default;
    static void contextStateChanged(pa_context* context, void* self);

    MainloopPtr loop_;
    ContextPtr context_;
    bool loopRunning_ = false;
    // Touched only on the loop thread or with the lock held.
    bool connected_ = false;
    std::function<void()> onLost_;
};

} // namespace spulwerk::pulse
