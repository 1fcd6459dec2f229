// Scanning the video nodes and answering the permission question by trying to open them.
#include "platform/v4l2/V4l2CameraDevices.h"

#include "platform/UsbDevicePath.h"
#include "platform/v4l2/V4l2Camera.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace spulwerk {

namespace {

// "video12" → 12; anything else → -1.
int videoNodeNumber(const std::string& name) {
    if (!name.starts_with("video") || name.size() == 5 || name.size() > 9)
        return -1;
    for (size_t i = 5; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9')
            return -1;
    return std::atoi(name.c_str() + 5);
}

struct Node {
    int number = 0;
    std::filesystem::path path;
};

std::vector<Node> videoNodes(const std::filesystem::path& dir) {
    std::vector<Node> nodes;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        int number = videoNodeNumber(entry.path().filename().string());
        if (number >= 0)
            nodes.push_back({number, entry.path()});
    }
    std::sort(nodes.begin(), nodes.end(),
              [](const Node& a, const Node& b) { return a.number < b.number; });
    return nodes;
}

} // namespace

V4l2CameraDevices::V4l2CameraDevices(std::filesystem::path deviceDir,
                                     std::filesystem::path sysfsClassDir)
    : deviceDir_(std::move(deviceDir)), sysfsClassDir_(std::move(sysfsClassDir)) {}

std::vector<CameraDeviceInfo> V4l2CameraDevices::list() {
    std::vector<CameraDeviceInfo> cameras;
    for (const Node& node : videoNodes(deviceDir_)) {
        // A plain open suffices for the query; libv4l2 is needed only for streaming.
        int fd = ::open(node.path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        v4l2_capability cap{};
        int r = ioctl(fd, VIDIOC_QUERYCAP, &cap);
        ::close(fd);
        if (r < 0)
            continue;
        uint32_t caps =
            (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
        // Metadata and output nodes of the same camera have no video capture bit.
        if (!(caps & V4L2_CAP_VIDEO_CAPTURE))
            continue;
        CameraDeviceInfo info;
        info.path = node.path.string();
        info.name = reinterpret_cast<const char*>(cap.card);
        info.busInfo = reinterpret_cast<const char*>(cap.bus_info);
        info.capabilities = caps;
        std::error_code ec;
        auto device =
            std::filesystem::canonical(sysfsClassDir_ / node.path.filename() / "device", ec);
        if (!ec)
            info.usbDevice = usbDeviceOfSysfsPath(device.string());
        cameras.push_back(std::move(info));
    }
    return cameras;
}

std::optional<CameraDeviceInfo> V4l2CameraDevices::defaultCamera() {
    std::vector<CameraDeviceInfo> cameras = list();
    if (cameras.empty())
        return std::nullopt;
    return cameras.front();
}

CameraAuthorization V4l2CameraDevices::authorization() {
    if (!list().empty())
        return CameraAuthorization::granted;
    return refusedCamera() ? CameraAuthorization::denied : CameraAuthorization::granted;
}

// Nodes that exist but refuse us are the closest thing to a refused permission; the node's
// group is the one whose members may open it (on Debian "video").
std::optional<RefusedCamera> V4l2CameraDevices::refusedCamera() {
    for (const Node& node : videoNodes(deviceDir_)) {
        int fd = ::open(node.path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            continue;
        }
        if (errno != EACCES && errno != EPERM && errno != EBUSY)
            continue;
        RefusedCamera refused{node.path.string(), {}, errno == EBUSY};
        struct stat st {};
        if (::stat(node.path.c_str(), &st) == 0) {
            std::vector<char> buffer(16384);
            group grp{};
            group* found = nullptr;
            if (::getgrgid_r(st.st_gid, &grp, buffer.data(), buffer.size(), &found) == 0 && found)
                refused.group = found->gr_name;
        }
        return refused;
    }
    return std::nullopt;
}

Result<std::unique_ptr<Camera>> V4l2CameraDevices::open(const std::string& path,
                                                        CameraSizeRule rule) {
    return V4l2Camera::open(path, rule);
}

} // namespace spulwerk
