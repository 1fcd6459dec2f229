// Opening a movie for demuxing, shared by the asset and the readers (internal to src/media).
#pragma once

#include "base/Result.h"
#include "media/FfmpegHandles.h"

#include <filesystem>

namespace spulwerk::media {

Result<ff::InputFormat> openInput(const std::filesystem::path& path);

// The stream's index for `wanted` (-1: the first stream of that media type), or an Error.
Result<int> findStream(AVFormatContext* format, int wanted, AVMediaType type);

// One stream of an opened movie, the other streams discarded by the demuxer.
struct SelectedStream {
    ff::InputFormat format;
    int streamIndex = -1;
    AVStream* stream = nullptr;
};
Result<SelectedStream> openStream(const std::filesystem::path& path, int wanted, AVMediaType type);

// A decoder for the stream with its parameters and packet time base set, not yet opened, so
// the caller can set threading and error options before avcodec_open2.
Result<ff::CodecContext> prepareDecoder(const AVStream* stream);

} // namespace spulwerk::media
