// The kernel's input devices (/dev/input/event*) that can tell this user's clicks: those the
// user may already read. Spulwerk never asks for more rights and never changes a device's
// permissions; a device it may not read is simply not used.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace spulwerk::evdev {

// An open descriptor, closed when dropped.
class DeviceFd {
public:
    DeviceFd() = default;
    explicit DeviceFd(int fd) : fd_(fd) {}
    ~DeviceFd() { reset(); }
    DeviceFd(DeviceFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    DeviceFd& operator=(DeviceFd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset();

private:
    int fd_ = -1;
};

struct PointerDevice {
    std::string name; // the node's file name, "event3"
    DeviceFd fd;      // read-only, non-blocking, stamps on CLOCK_MONOTONIC
};

struct EvdevScan {
    // Readable devices with pointer buttons or a wheel, in the order of their node numbers.
    std::vector<PointerDevice> pointers;
    int nodes = 0;      // event* entries looked at
    int unreadable = 0; // entries this user may not open for reading
    bool clicksReadable() const { return !pointers.empty(); }
};

// Opens every "event*" entry of `folder` read-only and non-blocking and keeps the character
// devices that report a left, right or other mouse button or a wheel. Left out are devices
// that also report letter keys (keyboards, including combined receivers), so that a
// recording never reads what the user types. The kept devices are switched to monotonic time
// stamps (EVIOCSCLOCKID) where the kernel allows it. A node the user may not read (EACCES,
// EPERM) only counts in `unreadable`; a missing folder gives an empty scan.
// Threads: any; blocks briefly on the file system.
EvdevScan scanPointerDevices(const std::filesystem::path& folder = "/dev/input");

// For the log: "3 Eingabegeräte, davon 1 für Klicks lesbar (2 ohne Leserecht)".
std::string describeScan(const EvdevScan& scan);

} // namespace spulwerk::evdev
