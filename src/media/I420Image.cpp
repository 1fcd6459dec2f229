// libyuv's ARGB → I420 (BT.601, limited range), row pair by row pair.
#include "media/I420Image.h"

#include "base/PictureMemory.h"

#include <libyuv.h>

#include <stdexcept>

namespace spulwerk {

namespace {

int paddedStride(int bytes) {
    return (bytes + 63) / 64 * 64;
}

} // namespace

I420Image::I420Image(int width, int height) : width_(width), height_(height) {
    if (width <= 0 || height <= 0)
        throw std::invalid_argument("I420Image: empty size");
    strides_[0] = paddedStride(width);
    strides_[1] = strides_[2] = paddedStride(chromaWidth());
    const size_t luma = static_cast<size_t>(strides_[0]) * static_cast<size_t>(height);
    const size_t chroma = static_cast<size_t>(strides_[1]) * static_cast<size_t>(chromaHeight());
    memory_.reset(allocatePicture(luma + 2 * chroma));
    planes_[0] = memory_.get();
    planes_[1] = planes_[0] + luma;
    planes_[2] = planes_[1] + chroma;
}

void convertBgraToI420(BgraConstView source, I420Image& out, int firstRow, int rowCount) {
    if (source.width != out.width() || source.height != out.height() || firstRow < 0 ||
        rowCount < 0 || firstRow + rowCount > out.height())
        throw std::invalid_argument("convertBgraToI420: rows outside the picture");
    if (rowCount == 0)
        return;
    convertBgraRowsToI420(
        BgraConstView(source.row(firstRow), source.width, rowCount, source.stride), out, firstRow);
}

void convertBgraRowsToI420(BgraConstView rows, I420Image& out, int firstRow) {
    const int rowCount = rows.height;
    if (rows.width != out.width() || firstRow < 0 || rowCount < 0 ||
        firstRow + rowCount > out.height() || firstRow % 2 ||
        (rowCount % 2 && firstRow + rowCount != out.height()))
        throw std::invalid_argument("convertBgraToI420: rows outside the picture or not paired");
    if (rowCount == 0)
        return;
    const int chromaRow = firstRow / 2;
    libyuv::ARGBToI420(
        rows.data, rows.stride, out.plane(0) + static_cast<ptrdiff_t>(firstRow) * out.stride(0),
        out.stride(0), out.plane(1) + static_cast<ptrdiff_t>(chromaRow) * out.stride(1),
        out.stride(1), out.plane(2) + static_cast<ptrdiff_t>(chromaRow) * out.stride(2),
        out.stride(2), rows.width, rowCount);
}

void convertBgraSpanToI420(BgraConstView rows, I420Image& out, int firstRow, int firstColumn) {
    const int rowCount = rows.height;
    if (firstColumn < 0 || firstColumn % 2 || rows.width < 0 ||
        firstColumn + rows.width > out.width() ||
        (rows.width % 2 && firstColumn + rows.width != out.width()) || firstRow < 0 ||
        rowCount < 0 || firstRow + rowCount > out.height() || firstRow % 2 ||
        (rowCount % 2 && firstRow + rowCount != out.height()))
        throw std::invalid_argument("convertBgraToI420: span outside the picture or not paired");
    if (rowCount == 0 || rows.width == 0)
        return;
    const int chromaRow = firstRow / 2, chromaColumn = firstColumn / 2;
    libyuv::ARGBToI420(
        rows.data, rows.stride,
        out.plane(0) + static_cast<ptrdiff_t>(firstRow) * out.stride(0) + firstColumn,
        out.stride(0),
        out.plane(1) + static_cast<ptrdiff_t>(chromaRow) * out.stride(1) + chromaColumn,
        out.stride(1),
        out.plane(2) + static_cast<ptrdiff_t>(chromaRow) * out.stride(2) + chromaColumn,
        out.stride(2), rows.width, rowCount);
}

} // namespace spulwerk
