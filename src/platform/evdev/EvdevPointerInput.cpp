// Reading input_event records from the pointer devices on one thread.
#include "platform/evdev/EvdevPointerInput.h"

#include "base/HostClock.h"
#include "base/Log.h"
#include "base/SystemErrorText.h"
#include "platform/evdev/MergedPointerInput.h"

#include <linux/input.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace spulwerk::evdev {

namespace {

using Kind = PointerInputEvent::Kind;
using Button = PointerInputEvent::Button;

constexpr const char* noDeviceMessage =
    "Kein lesbares Eingabeger\u00e4t mit Maustasten gefunden: Klicks lassen sich nicht "
    "aufzeichnen.";

constexpr int maxNotchesPerReport = 16;

bool isMouseButton(unsigned code) {
    return code >= BTN_MOUSE && code < BTN_JOYSTICK;
}

Button buttonOf(unsigned code) {
    return code == BTN_LEFT ? Button::left : code == BTN_RIGHT ? Button::right : Button::other;
}

double stampSeconds(const input_event& event) {
    return double(event.input_event_sec) + double(event.input_event_usec) / 1e6;
}

// One device's reading state.
struct Reader {
    PointerDevice device;
    std::vector<char> carry;        // a record split across reads (only pipes do that)
    std::vector<input_event> frame; // the records up to the next SYN_REPORT
    bool dropping = false;          // after SYN_DROPPED, until the next SYN_REPORT
    std::vector<unsigned> held;     // mouse buttons down
};

} // namespace

EvdevPointerInput::EvdevPointerInput(PositionProvider positions, std::filesystem::path folder)
    : positions_(std::move(positions)), folder_(std::move(folder)) {}

EvdevPointerInput::EvdevPointerInput(PositionProvider positions, std::vector<PointerDevice> devices)
    : positions_(std::move(positions)), devices_(std::move(devices)) {}

EvdevPointerInput::~EvdevPointerInput() {
    stop();
}

Result<void> EvdevPointerInput::start(const std::string& threadName, EventHandler onEvent,
                                      ErrorHandler) {
    if (thread_.joinable())
        return Error{"Die Zeigeraufzeichnung l\u00e4uft bereits."};
    if (!folder_.empty()) {
        EvdevScan scan = scanPointerDevices(folder_);
        devices_ = std::move(scan.pointers);
    }
    if (devices_.empty())
        return Error{noDeviceMessage};
    wakeFd_ = eventfd(0, EFD_CLOEXEC);
    if (wakeFd_ < 0)
        return Error{"Die Zeigeraufzeichnung kann nicht gestartet werden: " +
                     systemErrorText(errno)};
    onEvent_ = std::move(onEvent);
    droppedWithoutPosition_ = 0;
    thread_ = std::thread(&EvdevPointerInput::run, this, threadName);
    return {};
}

void EvdevPointerInput::stop() {
    if (!thread_.joinable())
        return;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(wakeFd_, &one, sizeof one);
    thread_.join();
    close(wakeFd_);
    wakeFd_ = -1;
    onEvent_ = nullptr;
    devices_.clear();
}

void EvdevPointerInput::run(std::string threadName) {
    pthread_setname_np(pthread_self(), threadName.substr(0, 15).c_str());
    std::vector<Reader> readers;
    for (PointerDevice& device : devices_)
        readers.push_back(Reader{std::move(device), {}, {}, false, {}});
    devices_.clear();

    auto emit = [this](PointerInputEvent event) {
        std::optional<Point> position = positions_ ? positions_() : std::nullopt;
        if (!position) {
            ++droppedWithoutPosition_;
            return;
        }
        event.position = *position;
        onEvent_(event);
    };
    auto handleFrame = [&](Reader& reader, double stamp) {
        double arrival = hostClockSeconds();
        double time = stamp <= arrival && stamp > arrival - 1.0 ? stamp : arrival;
        for (const input_event& record : reader.frame) {
            PointerInputEvent event;
            event.hostTime = time;
            if (record.type == EV_KEY && isMouseButton(record.code) &&
                (record.value == 0 || record.value == 1)) {
                auto at = std::find(reader.held.begin(), reader.held.end(), record.code);
                if (record.value == 1 && at == reader.held.end())
                    reader.held.push_back(record.code);
                else if (record.value == 0 && at != reader.held.end())
                    reader.held.erase(at);
                event.kind = record.value == 1 ? Kind::down : Kind::up;
                event.button = buttonOf(record.code);
                emit(event);
            } else if (record.type == EV_REL &&
                       (record.code == REL_WHEEL || record.code == REL_HWHEEL)) {
                // The high-resolution codes come beside these and are left alone.
                event.kind = Kind::scroll;
                double step = record.value > 0 ? 1 : -1;
                // A wheel turns a few notches per report; a broken device's huge count would
                // flood the recording.
                int notches = record.value > 0 ? std::min(record.value, maxNotchesPerReport)
                              : record.value < -maxNotchesPerReport ? maxNotchesPerReport
                                                                    : -record.value;
                for (int notch = 0; notch < notches; ++notch) {
                    event.dy = record.code == REL_WHEEL ? step : 0;
                    event.dx = record.code == REL_HWHEEL ? -step : 0; // right is positive
                    emit(event);
                }
            }
        }
        reader.frame.clear();
    };
    // After lost records the buttons' state comes from the kernel: a release that was lost
    // is given now, so that no button stays held for the rest of the recording.
    auto resynchronise = [&](Reader& reader, double stamp) {
        unsigned long keys[(KEY_CNT + sizeof(unsigned long) * CHAR_BIT - 1) /
                           (sizeof(unsigned long) * CHAR_BIT)] = {};
        if (ioctl(reader.device.fd.get(), EVIOCGKEY(sizeof keys), keys) < 0)
            return;
        auto down = [&](unsigned code) {
            constexpr size_t bits = sizeof(unsigned long) * CHAR_BIT;
            return (keys[code / bits] >> (code % bits) & 1ul) != 0;
        };
        for (unsigned code : std::vector<unsigned>(reader.held))
            if (!down(code)) {
                input_event release{};
                release.type = EV_KEY;
                release.code = static_cast<uint16_t>(code);
                release.value = 0;
                reader.frame.push_back(release);
            }
        handleFrame(reader, stamp);
        for (unsigned code = BTN_MOUSE; code < BTN_JOYSTICK; ++code)
            if (down(code) &&
                std::find(reader.held.begin(), reader.held.end(), code) == reader.held.end())
                reader.held.push_back(code); // its press was lost: no click is made up
    };

    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back({wakeFd_, POLLIN, 0});
        for (const Reader& reader : readers)
            fds.push_back({reader.device.fd.get(), POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents & POLLIN)
            return;
        for (size_t i = readers.size(); i-- > 0;) {
            short revents = fds[i + 1].revents;
            if (revents == 0)
                continue;
            Reader& reader = readers[i];
            bool gone = false;
            char buffer[64 * sizeof(input_event)];
            for (;;) {
                ssize_t got = read(reader.device.fd.get(), buffer, sizeof buffer);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    break;
                if (got <= 0) {
                    gone = true; // ENODEV when unplugged; the end of a pipe
                    break;
                }
                reader.carry.insert(reader.carry.end(), buffer, buffer + got);
                size_t whole = reader.carry.size() / sizeof(input_event);
                for (size_t k = 0; k < whole; ++k) {
                    input_event record;
                    std::memcpy(&record, reader.carry.data() + k * sizeof record, sizeof record);
                    if (record.type == EV_SYN && record.code == SYN_DROPPED) {
                        reader.dropping = true;
                        reader.frame.clear();
                    } else if (record.type == EV_SYN && record.code == SYN_REPORT) {
                        if (reader.dropping) {
                            reader.dropping = false;
                            resynchronise(reader, stampSeconds(record));
                        } else {
                            handleFrame(reader, stampSeconds(record));
                        }
                    } else if (!reader.dropping) {
                        reader.frame.push_back(record);
                    }
                }
                reader.carry.erase(reader.carry.begin(),
                                   reader.carry.begin() + long(whole * sizeof(input_event)));
            }
            if (gone || (revents & (POLLHUP | POLLERR | POLLNVAL) && !(revents & POLLIN))) {
                Log::write("Pointer", "Eingabeger\u00e4t " + reader.device.name + " ist weg");
                readers.erase(readers.begin() + long(i));
            }
        }
    }
}

std::unique_ptr<PointerInput> withEvdevClicks(std::unique_ptr<PointerInput> moves,
                                              const std::filesystem::path& folder) {
    if (!moves)
        return nullptr;
    EvdevScan scan = scanPointerDevices(folder);
    Log::write("Pointer", "Klicks aus " + folder.string() + ": " + describeScan(scan));
    if (!scan.clicksReadable())
        return moves;
    auto latest = std::make_shared<LatestPointerPosition>();
    auto clicks = std::make_unique<EvdevPointerInput>(latest->provider(), std::move(scan.pointers));
    return std::make_unique<MergedPointerInput>(std::move(moves), std::move(clicks), latest);
}

} // namespace spulwerk::evdev
