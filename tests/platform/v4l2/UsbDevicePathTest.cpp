// The pairing key both backends derive from sysfs paths.
#include "platform/UsbDevicePath.h"

#include <gtest/gtest.h>

namespace spulwerk {
namespace {

struct PathCase {
    const char* path;
    const char* expected;
};
void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.path;
}

class UsbDevicePathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(UsbDevicePathTest, CutsAtTheDeepestUsbDevice) {
    EXPECT_EQ(usbDeviceOfSysfsPath(GetParam().path), GetParam().expected) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, UsbDevicePathTest,
    ::testing::Values(
        // A camera's video node and the same device's sound card meet in one key.
        PathCase{"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0",
                 "/devices/pci0000:00/0000:00:14.0/usb1/1-4"},
        PathCase{"/devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.2/sound/card2",
                 "/devices/pci0000:00/0000:00:14.0/usb1/1-4"},
        // Behind a hub the device, not the hub, is the key.
        PathCase{"/devices/pci0000:00/0000:00:14.0/usb3/3-1/3-1.2/3-1.2:1.0/video4linux/video2",
                 "/devices/pci0000:00/0000:00:14.0/usb3/3-1/3-1.2"},
        PathCase{"/devices/pci0000:00/0000:00:1f.3/sound/card0", ""},
        PathCase{"/devices/virtual/video4linux/video0", ""}, PathCase{"", ""}));

} // namespace
} // namespace spulwerk
