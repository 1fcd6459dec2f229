// Finding the readable pointer devices among the kernel's input nodes.
#include "platform/evdev/EvdevDevices.h"

#include <linux/input.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace spulwerk::evdev {

void DeviceFd::reset() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

namespace {

namespace fs = std::filesystem;

constexpr size_t bitsPerLong = sizeof(unsigned long) * CHAR_BIT;

template <size_t Bits> struct BitSet {
    unsigned long words[(Bits + bitsPerLong - 1) / bitsPerLong] = {};
    bool has(unsigned bit) const { return words[bit / bitsPerLong] >> (bit % bitsPerLong) & 1ul; }
};

// Which codes of an event type the device reports; all clear when it does not answer.
template <size_t Bits> BitSet<Bits> capabilities(int fd, unsigned type) {
    BitSet<Bits> bits;
    if (ioctl(fd, EVIOCGBIT(type, sizeof bits.words), bits.words) < 0)
        return {};
    return bits;
}

bool isPointer(int fd) {
    auto keys = capabilities<KEY_CNT>(fd, EV_KEY);
    auto relative = capabilities<REL_CNT>(fd, EV_REL);
    bool buttons = false;
    for (unsigned code = BTN_MOUSE; code < BTN_JOYSTICK; ++code)
        buttons = buttons || keys.has(code);
    bool wheel = relative.has(REL_WHEEL) || relative.has(REL_HWHEEL);
    return (buttons || wheel) && !keys.has(KEY_A);
}

// "event12" → 12, for ordering; anything else sorts last.
long nodeNumber(const std::string& name) {
    char* end = nullptr;
    long number = std::strtol(name.c_str() + 5, &end, 10);
    return end && *end == '\0' && end != name.c_str() + 5 ? number : LONG_MAX;
}

} // namespace

EvdevScan scanPointerDevices(const fs::path& folder) {
    EvdevScan scan;
    std::error_code error;
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with("event"))
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return std::pair(nodeNumber(a), a) < std::pair(nodeNumber(b), b);
    });
    for (const std::string& name : names) {
        ++scan.nodes;
        DeviceFd fd(::open((folder / name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (!fd) {
            if (errno == EACCES || errno == EPERM)
                ++scan.unreadable;
            continue; // also a device unplugged just now
        }
        struct stat status {};
        if (fstat(fd.get(), &status) != 0 || !S_ISCHR(status.st_mode) || !isPointer(fd.get()))
            continue;
        // Without it the stamps are wall-clock times; the reader then takes arrival times.
        int clock = CLOCK_MONOTONIC;
        (void)ioctl(fd.get(), EVIOCSCLOCKID, &clock);
        scan.pointers.push_back(PointerDevice{name, std::move(fd)});
    }
    return scan;
}

std::string describeScan(const EvdevScan& scan) {
    std::string text = std::to_string(scan.nodes) + " Eingabeger\u00e4te, davon " +
                       std::to_string(scan.pointers.size()) + " f\u00fcr Klicks lesbar";
    if (scan.unreadable > 0)
        text += " (" + std::to_string(scan.unreadable) + " ohne Leserecht)";
    return text;
}

} // namespace spulwerk::evdev
