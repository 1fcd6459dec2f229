// MovieAsset: stream headers, with durations scanned from the packets when the index has none
// (a fragmented movie whose writer never finished).
#include "media/MovieAsset.h"
#include "media/MediaInput.h"

#include <algorithm>
#include <map>

namespace spulwerk {

namespace {

double streamDuration(const AVStream* stream) {
    if (stream->duration > 0 && stream->duration != AV_NOPTS_VALUE)
        return static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    return 0;
}

// End of the last packet per stream, by demuxing the whole file (no decoding).
std::map<int, double> scanDurations(AVFormatContext* format) {
    std::map<int, double> ends;
    ff::Packet packet = ff::makePacket();
    while (av_read_frame(format, packet.get()) >= 0) {
        const AVStream* stream = format->streams[packet->stream_index];
        if (packet->pts != AV_NOPTS_VALUE) {
            int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
            double end =
                static_cast<double>(packet->pts - start + std::max<int64_t>(packet->duration, 0)) *
                av_q2d(stream->time_base);
            double& slot = ends[packet->stream_index];
            slot = std::max(slot, end);
        }
        av_packet_unref(packet.get());
    }
    return ends;
}

} // namespace

Error MovieAsset::openFailure(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    std::error_code ignored;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ignored)))
        return Error{name + " fehlt im Aufnahmeordner"};
    return Error{name + " lässt sich nicht öffnen."};
}

Result<MovieAsset> MovieAsset::open(const std::filesystem::path& path) {
    auto opened = media::openInput(path);
    if (!opened)
        return opened.error();
    AVFormatContext* format = opened.value().get();
    MovieAsset asset;
    asset.path_ = path;
    bool needScan = false;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        const AVCodecParameters* par = stream->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC)
            continue;
        TrackInfo info;
        info.streamIndex = static_cast<int>(i);
        info.type = par->codec_type == AVMEDIA_TYPE_VIDEO ? TrackType::video : TrackType::audio;
        info.codecName = avcodec_get_name(par->codec_id);
        info.durationSeconds = streamDuration(stream);
        needScan = needScan || info.durationSeconds <= 0;
        info.width = par->width;
        info.height = par->height;
        AVRational rate =
            stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
        info.nominalFrameRate = rate.den > 0 ? av_q2d(rate) : 0;
        info.sampleRate = par->sample_rate;
        info.channels = par->ch_layout.nb_channels;
        info.format.parameters = std::shared_ptr<const AVCodecParameters>(
            ff::copyParameters(par).release(), ff::CodecParametersDeleter{});
        info.format.timeBase = stream->time_base;
        asset.tracks_.push_back(std::move(info));
    }
    if (needScan) {
        auto ends = scanDurations(format);
        for (auto& track : asset.tracks_)
            if (track.durationSeconds <= 0)
                track.durationSeconds = ends[track.streamIndex];
    }
    for (const auto& track : asset.tracks_)
        asset.durationSeconds_ = std::max(asset.durationSeconds_, track.durationSeconds);
    if (asset.durationSeconds_ <= 0 && format->duration > 0)
        asset.durationSeconds_ = static_cast<double>(format->duration) / AV_TIME_BASE;
    return asset;
}

std::vector<TrackInfo> MovieAsset::tracks(TrackType type) const {
    std::vector<TrackInfo> result;
    for (const auto& track : tracks_)
        if (track.type == type)
            result.push_back(track);
    return result;
}

} // namespace spulwerk
