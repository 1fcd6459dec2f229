// Matrix choice: what the stream says, else BT.709 for HD sizes (what players assume).
#include "media/PixelConvert.h"

#include <libyuv.h>

#include <algorithm>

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

bool convertsTiles(const AVFrame* frame) {
    return frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P;
}

void convertTilesToBgra(const AVFrame* frame, BgraImage& out, const TileChanges& tiles) {
    const libyuv::YuvConstants* matrix = matrixFor(frame);
    const int w = frame->width, h = frame->height;
    // Runs of marked tiles in each tile row: the rows and columns start even, so that every
    // pixel meets the chroma sample the whole picture's conversion gives it.
    for (int r = 0; r < tiles.tileRows(); ++r) {
        const int y = r * TileChanges::tileHeight;
        const int rows = std::min(TileChanges::tileHeight, h - y);
        for (int c = 0; c < tiles.tileColumns();) {
            if (!tiles.changed(c, r)) {
                ++c;
                continue;
            }
            int end = c + 1;
            while (end < tiles.tileColumns() && tiles.changed(end, r))
                ++end;
            const int x = c * TileChanges::tileWidth;
            const int columns = std::min(end * TileChanges::tileWidth, w) - x;
            libyuv::I420ToARGBMatrix(
                frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0] + x,
                frame->linesize[0],
                frame->data[1] + static_cast<ptrdiff_t>(y / 2) * frame->linesize[1] + x / 2,
                frame->linesize[1],
                frame->data[2] + static_cast<ptrdiff_t>(y / 2) * frame->linesize[2] + x / 2,
                frame->linesize[2], out.data() + static_cast<ptrdiff_t>(y) * out.stride() + x * 4,
                out.stride(), matrix, columns, rows);
            c = end;
        }
    }
}

} // namespace spulwerk::media
