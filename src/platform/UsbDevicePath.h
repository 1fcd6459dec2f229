// The key that pairs an external capture device with its sound: the sysfs path of the USB
// device both hang off, as the camera and the sound backends each derive it.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace spulwerk {

// From any sysfs path below a USB device ("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-4/
// 1-4:1.0/video4linux/video0", with or without the leading "/sys") to that device's path
// without "/sys" ("/devices/pci0000:00/0000:00:14.0/usb1/1-4"). The USB device is the
// deepest component of the form "<bus>-<port>[.<port>...]"; interfaces carry a ':' and are
// left out. Empty when the path runs through no USB device.
inline std::string usbDeviceOfSysfsPath(std::string_view path) {
    auto isUsbDeviceName = [](std::string_view name) {
        size_t dash = name.find('-');
        if (dash == 0 || dash == std::string_view::npos || dash + 1 == name.size())
            return false;
        for (size_t i = 0; i < name.size(); ++i) {
            char c = name[i];
            bool ok = std::isdigit(static_cast<unsigned char>(c)) || (i == dash) ||
                      (c == '.' && i > dash + 1 && name[i - 1] != '.');
            if (!ok)
                return false;
        }
        return name.back() != '.';
    };
    if (path.starts_with("/sys/"))
        path.remove_prefix(4);
    size_t end = std::string_view::npos;
    size_t start = 0;
    while (start < path.size()) {
        size_t slash = path.find('/', start);
        size_t stop = slash == std::string_view::npos ? path.size() : slash;
        if (isUsbDeviceName(path.substr(start, stop - start)))
            end = stop;
        start = stop + 1;
    }
    if (end == std::string_view::npos)
        return {};
    return std::string(path.substr(0, end));
}

} // namespace spulwerk
