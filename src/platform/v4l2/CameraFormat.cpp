// Size rule and pixel conversion for V4L2 cameras.
#include "platform/v4l2/CameraFormat.h"

namespace spulwerk::v4l2 {

PixelSize chooseCameraSize(CameraSizeRule rule, PixelSize current,
                           const std::function<bool(int, int)>& canDeliver) {
    if (rule == CameraSizeRule::preferHd) {
        for (PixelSize hd : {PixelSize{1920, 1080}, PixelSize{1280, 720}})
            if (canDeliver(hd.width, hd.height))
                return hd;
    }
    return current;
}

void bgr24ToBgra(const uint8_t* src, int srcStride, BgraView dst) {
    for (int y = 0; y < dst.height; ++y) {
        const uint8_t* in = src + static_cast<ptrdiff_t>(y) * srcStride;
        uint8_t* out = dst.row(y);
        for (int x = 0; x < dst.width; ++x) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            out[3] = 0xff;
            in += 3;
            out += 4;
        }
    }
}

} // namespace spulwerk::v4l2
