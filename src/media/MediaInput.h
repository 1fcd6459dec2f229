// Opening a movie for demuxing, shared by the asset and the readers (internal to src/media).
#pragma once

#include "base/Result.h"
#include "media/FfmpegHandles.h"

#include <filesystem>

namespace spulwerk::media {

Result<ff::InputFormat> openInput(const std::filesystem::path& path);

// The stream's index for `wanted` (-1: the first stream of that media type), or an Error.
Result<int> findStream(AVFormatContext* format, int wanted, AVMediaType type);

} // namespace spulwerk::media
