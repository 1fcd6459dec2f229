// Opening a movie for demuxing and decoding one of its streams, shared by the asset and the
// readers (internal to src/media).
#pragma once

#include "base/Result.h"
#include "media/FfmpegHandles.h"

#include <filesystem>
#include <functional>

namespace spulwerk::media {

Result<ff::InputFormat> openInput(const std::filesystem::path& path);

// The stream's index for `wanted` (-1: the first stream of that media type), or an Error.
Result<int> findStream(AVFormatContext* format, int wanted, AVMediaType type);

// One stream of an opened movie, the other streams discarded by the demuxer.
struct SelectedStream {
    ff::InputFormat format;
    int streamIndex = -1;
    AVStream* stream = nullptr;

    // The next packet of this stream, other streams' packets skipped: 0, AVERROR_EOF at the
    // end of the file, or an error code.
    int readPacket(AVPacket* packet);
};
Result<SelectedStream> openStream(const std::filesystem::path& path, int wanted, AVMediaType type);

// A selected stream with its opened decoder and the loop that feeds the one to the other.
struct DecodingStream : SelectedStream {
    ff::CodecContext decoder;
    ff::Packet packet = ff::makePacket();
    bool drained = false; // the decoder got its flush packet

    // The next decoded frame in presentation order: 0, AVERROR_EOF once the decoder has given
    // its last frame, or an error code.
    int receiveFrame(AVFrame* out);
    // av_seek_frame on this stream; when it succeeds the decoder forgets what it holds, so
    // that the next frame comes from the new position.
    int seek(int64_t timestamp, int flags);
};
// `configure` may set threading and error options before the decoder opens.
Result<DecodingStream>
openDecodingStream(const std::filesystem::path& path, int wanted, AVMediaType type,
                   const std::function<void(AVCodecContext&)>& configure = nullptr);

// A decoded frame's presentation time in its stream's time base (the demuxer's best guess
// where the decoder gave none); 0 when it has no time at all.
int64_t presentationTicks(const AVFrame* frame);

} // namespace spulwerk::media
