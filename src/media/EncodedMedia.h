// Already-encoded media as it travels from a reader to a pass-through writer input,
// untouched: the track's codec parameters and its packets with their own time base.
#pragma once

#include "media/FfmpegHandles.h"
#include "media/MediaTime.h"

#include <memory>

namespace spulwerk {

// The format hint of a pass-through input: what the source track's stream header says.
struct EncodedFormat {
    std::shared_ptr<const AVCodecParameters> parameters;
    AVRational timeBase{1, 48000};
};

struct EncodedPacket {
    ff::Packet packet; // pts, dts and duration in timeBase; data refcounted
    AVRational timeBase{1, 48000};

    MediaTime presentationTime() const { return {packet->pts * timeBase.num, timeBase.den}; }
};

} // namespace spulwerk
