// Demuxing one video track for its packets' times.
#include "media/StoredFrames.h"

#include "media/MediaInput.h"

#include <algorithm>

namespace spulwerk {

Result<StoredFrames> storedFrames(const std::filesystem::path& path, int streamIndex) {
    auto opened = media::openStream(path, streamIndex, AVMEDIA_TYPE_VIDEO);
    if (!opened)
        return opened.error();
    media::SelectedStream stream = std::move(opened).value();
    const double tick = av_q2d(stream.stream->time_base);
    StoredFrames stored;
    ff::Packet packet = ff::makePacket();
    // Any read error ends the scan: what follows a break is as unreadable for the decoder.
    while (stream.readPacket(packet.get()) >= 0) {
        const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (pts != AV_NOPTS_VALUE) {
            const double start = static_cast<double>(pts) * tick;
            stored.times.push_back(start);
            stored.endSeconds = std::max(
                stored.endSeconds,
                start + static_cast<double>(std::max<int64_t>(packet->duration, 0)) * tick);
        }
        av_packet_unref(packet.get());
    }
    std::sort(stored.times.begin(), stored.times.end());
    return stored;
}

} // namespace spulwerk
