// Matrix choice: what the stream says, else BT.709 for HD sizes (what players assume).
#include "media/PixelConvert.h"

#include <libyuv.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace spulwerk::media {

namespace {

const libyuv::YuvConstants* matrixFor(const AVFrame* frame) {
    bool full = frame->color_range == AVCOL_RANGE_JPEG || frame->format == AV_PIX_FMT_YUVJ420P;
    bool hd = frame->colorspace == AVCOL_SPC_BT709 ||
              (frame->colorspace == AVCOL_SPC_UNSPECIFIED && frame->height >= 720);
    if (hd)
        return full ? &libyuv::kYuvF709Constants : &libyuv::kYuvH709Constants;
    return full ? &libyuv::kYuvJPEGConstants : &libyuv::kYuvI601Constants;
}

} // namespace

Result<void> convertToBgra(const AVFrame* frame, BgraImage& out, ff::Sws& sws) {
    const int w = frame->width;
    const int h = frame->height;
    switch (frame->format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
        libyuv::I420ToARGBMatrix(frame->data[0], frame->linesize[0], frame->data[1],
                                 frame->linesize[1], frame->data[2], frame->linesize[2], out.data(),
                                 out.stride(), matrixFor(frame), w, h);
        return {};
    case AV_PIX_FMT_NV12:
        libyuv::NV12ToARGBMatrix(frame->data[0], frame->linesize[0], frame->data[1],
                                 frame->linesize[1], out.data(), out.stride(), matrixFor(frame), w,
                                 h);
        return {};
    case AV_PIX_FMT_BGRA:
        libyuv::ARGBCopy(frame->data[0], frame->linesize[0], out.data(), out.stride(), w, h);
        return {};
    default:
        break;
    }
    sws.reset(sws_getCachedContext(sws.release(), w, h, static_cast<AVPixelFormat>(frame->format),
                                   w, h, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!sws)
        return Error{"Das Bildformat " +
                     std::string(av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format))) +
                     " lässt sich nicht umwandeln."};
    uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {out.stride(), 0, 0, 0};
    int ret = sws_scale(sws.get(), frame->data, frame->linesize, 0, h, dst, dstStride);
    if (ret < 0)
        return ff::error(ret);
    return {};
}

} // namespace spulwerk::media
