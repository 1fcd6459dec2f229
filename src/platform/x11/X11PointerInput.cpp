// XInput 2 raw button and motion events, with the pointer's root position queried for each,
// and the moves no raw event announces, found by reading the position between events.
#include "platform/x11/X11PointerInput.h"

#include "base/HostClock.h"
#include "base/SystemErrorText.h"
#include "platform/x11/X11Connection.h"

#include <xcb/xinput.h>

#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace spulwerk::x11 {

namespace {
constexpr int kServerTimeSamples = 5;
// How often the pointer's position is read while no raw event comes. Raw events come only
// from input devices; a warp (xdotool, remote desktops, some virtual machines' pointer
// integration) moves the pointer without one, and so does any device whose moves the server
// does not pass on raw. 16 ms keeps such a path as dense as a 60 Hz picture.
constexpr int kPositionPollMillis = 16;
} // namespace

double serverMillisToHost(uint32_t stamp, uint32_t reference, double referenceHostSeconds) {
    // The signed difference survives a wrap between the two stamps.
    auto delta = static_cast<int32_t>(stamp - reference);
    return referenceHostSeconds + delta / 1000.0;
}

X11PointerInput::X11PointerInput(std::string displayName) : displayName_(std::move(displayName)) {}

X11PointerInput::~X11PointerInput() {
    stop();
}

Result<void> X11PointerInput::start(const std::string& threadName, EventHandler onEvent,
                                    ErrorHandler onError) {
    if (thread_.joinable())
        return Error{"Die Zeigeraufzeichnung läuft bereits."};
    auto connection = X11Connection::open(displayName_);
    if (!connection)
        return connection.error();
    std::unique_ptr<X11Connection> x = std::move(connection).value();
    xcb_connection_t* c = x->get();

    const xcb_query_extension_reply_t* xinput = xcb_get_extension_data(c, &xcb_input_id);
    auto version = xinput && xinput->present ? waitReply(xcb_input_xi_query_version_reply, c,
                                                         xcb_input_xi_query_version(c, 2, 2))
                                             : nullptr;
    // Raw events for master devices need XInput 2.1.
    if (!version || version->major_version < 2 ||
        (version->major_version == 2 && version->minor_version < 1))
        return Error{"Der X-Server bietet kein XInput 2.1; Mausereignisse lassen sich nicht "
                     "aufzeichnen."};
    xinputOpcode_ = xinput->major_opcode;

    // Measured before selecting input, so no pointer event is queued ahead of the stamp. The
    // stamp was taken somewhere within the round trip, so its middle is the best guess, and
    // the shortest of a few round trips the closest (a busy machine stretches some of them).
    std::optional<X11Connection::ServerTimeSample> sample;
    for (int i = 0; i < kServerTimeSamples; ++i) {
        auto next = x->sampleServerTime();
        if (!next)
            return Error{kServerLostMessage};
        if (!sample || next->hostAfter - next->hostBefore < sample->hostAfter - sample->hostBefore)
            sample = next;
    }
    referenceMillis_ = sample->serverMillis;
    referenceHost_ = (sample->hostBefore + sample->hostAfter) / 2;

    struct {
        xcb_input_event_mask_t head;
        uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
           XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE |
               XCB_INPUT_XI_EVENT_MASK_RAW_MOTION};
    if (!succeeded(c, xcb_input_xi_select_events_checked(c, x->root(), 1, &mask.head)))
        return Error{"Mausereignisse lassen sich nicht abonnieren (XInput 2)."};

    // Read here rather than on the thread, so that a move right after start() counts as one.
    startPosition_.reset();
    startButtons_ = 0;
    if (auto pointer = waitReply(xcb_query_pointer_reply, c, xcb_query_pointer(c, x->root()))) {
        startButtons_ = (pointer->mask >> 8) & 7u;
        startPosition_ = Point{double(pointer->root_x), double(pointer->root_y)};
    }

    wakeFd_ = eventfd(0, EFD_CLOEXEC);
    if (wakeFd_ < 0)
        return Error{"Die Zeigeraufzeichnung kann nicht gestartet werden: " +
                     systemErrorText(errno)};
    connection_ = std::move(x);
    onEvent_ = std::move(onEvent);
    onError_ = std::move(onError);
    thread_ = std::thread(&X11PointerInput::run, this, threadName);
    return {};
}

void X11PointerInput::stop() {
    if (!thread_.joinable())
        return;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(wakeFd_, &one, sizeof one);
    thread_.join();
    close(wakeFd_);
    wakeFd_ = -1;
    connection_.reset();
    onEvent_ = nullptr;
    onError_ = nullptr;
}

namespace {

using Kind = PointerInputEvent::Kind;
using Button = PointerInputEvent::Button;

// Buttons 1 to 3 as bits 0 to 2.
std::optional<Button> heldButton(unsigned held) {
    if (held & 1u)
        return Button::left;
    if (held & 4u)
        return Button::right;
    if (held & 2u)
        return Button::other;
    return std::nullopt;
}

} // namespace

void X11PointerInput::run(std::string threadName) {
    pthread_setname_np(pthread_self(), threadName.substr(0, 15).c_str());
    xcb_connection_t* c = connection_->get();
    const xcb_window_t root = connection_->root();

    struct Raw {
        uint16_t type;
        uint32_t time;
        uint32_t detail;
    };
    std::vector<Raw> batch;
    // Which of buttons 1 to 3 are down, followed through the raw events themselves: the
    // pointer's button mask is read later than the event and may already be past a release.
    unsigned held = startButtons_;
    // Where the last delivered event put the pointer: a read position that differs from it
    // without a raw event is a move no device reported.
    std::optional<Point> lastPosition = startPosition_;
    for (;;) {
        pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(&fds[1], 1, 0) > 0)
            return;
        batch.clear();
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            XcbReply<xcb_generic_event_t> owned(event);
            if ((event->response_type & 0x7F) != XCB_GE_GENERIC)
                continue;
            auto* generic = reinterpret_cast<xcb_ge_generic_event_t*>(event);
            if (generic->extension != xinputOpcode_)
                continue;
            // Raw button and motion events share their leading fields.
            auto* raw = reinterpret_cast<xcb_input_raw_button_press_event_t*>(event);
            uint16_t type = generic->event_type;
            // Consecutive motions collapse into one: the position is read once for them.
            if (type == XCB_INPUT_RAW_MOTION && !batch.empty() &&
                batch.back().type == XCB_INPUT_RAW_MOTION)
                batch.back() = Raw{type, raw->time, raw->detail};
            else if (type == XCB_INPUT_RAW_MOTION || type == XCB_INPUT_RAW_BUTTON_PRESS ||
                     type == XCB_INPUT_RAW_BUTTON_RELEASE)
                batch.push_back(Raw{type, raw->time, raw->detail});
        }
        if (connection_->hasError()) {
            if (onError_)
                onError_(Error{kServerLostMessage});
            return;
        }
        if (batch.empty()) {
            // Only when xcb holds nothing: events read during the position queries wait in
            // its queue, not on the socket.
            const int ready = ::poll(fds, 2, kPositionPollMillis);
            if (ready < 0 && errno != EINTR)
                return;
            if (ready == 0)
                reportUnannouncedMove(held, lastPosition);
            continue;
        }
        for (const Raw& raw : batch) {
            auto pointer = waitReply(xcb_query_pointer_reply, c, xcb_query_pointer(c, root));
            if (!pointer)
                break; // the server is gone; reported at the top of the loop
            double arrival = hostClockSeconds();
            double stamped = serverMillisToHost(raw.time, referenceMillis_, referenceHost_);
            PointerInputEvent out;
            // A stamp from the future or far in the past means the server's clock is not the
            // one we measured against; then the arrival is the better time.
            out.hostTime = stamped <= arrival && stamped > arrival - 1.0 ? stamped : arrival;
            // Raw events carry no screen position, so it is read when the event is handled:
            // under a burst of input a press may get the position of a few milliseconds later.
            out.position = Point{double(pointer->root_x), double(pointer->root_y)};
            if (raw.type == XCB_INPUT_RAW_MOTION) {
                out.button = heldButton(held);
                out.kind = out.button ? Kind::drag : Kind::move;
            } else if (raw.detail >= 4 && raw.detail <= 7) {
                if (raw.type == XCB_INPUT_RAW_BUTTON_RELEASE)
                    continue; // a wheel notch is a press and a release; one scroll step
                out.kind = Kind::scroll;
                out.dy = raw.detail == 4 ? 1 : raw.detail == 5 ? -1 : 0;
                out.dx = raw.detail == 6 ? 1 : raw.detail == 7 ? -1 : 0;
            } else {
                bool press = raw.type == XCB_INPUT_RAW_BUTTON_PRESS;
                if (raw.detail >= 1 && raw.detail <= 3)
                    held =
                        press ? held | (1u << (raw.detail - 1)) : held & ~(1u << (raw.detail - 1));
                out.kind = press ? Kind::down : Kind::up;
                out.button = raw.detail == 1   ? Button::left
                             : raw.detail == 3 ? Button::right
                                               : Button::other;
            }
            lastPosition = out.position;
            if (onEvent_)
                onEvent_(out);
        }
    }
}

void X11PointerInput::reportUnannouncedMove(unsigned held, std::optional<Point>& lastPosition) {
    xcb_connection_t* c = connection_->get();
    const double before = hostClockSeconds();
    auto pointer = waitReply(xcb_query_pointer_reply, c, xcb_query_pointer(c, connection_->root()));
    if (!pointer)
        return; // the server is gone; reported at the top of the loop
    const Point position{double(pointer->root_x), double(pointer->root_y)};
    if (lastPosition == position)
        return;
    lastPosition = position;
    PointerInputEvent out;
    // The move happened within the last poll interval; the read is the nearest known moment.
    out.hostTime = (before + hostClockSeconds()) / 2;
    out.position = position;
    out.button = heldButton(held);
    out.kind = out.button ? Kind::drag : Kind::move;
    if (onEvent_)
        onEvent_(out);
}

} // namespace spulwerk::x11
