// Demuxer set-up: open, probe, pick a stream.
#include "media/MediaInput.h"
#include "media/MediaInit.h"

namespace spulwerk::media {

Result<ff::InputFormat> openInput(const std::filesystem::path& path) {
    initialize();
    AVFormatContext* raw = nullptr;
    std::string file = path.string();
    int ret = avformat_open_input(&raw, file.c_str(), nullptr, nullptr);
    if (ret < 0)
        return ff::error(ret);
    ff::InputFormat format(raw);
    if ((ret = avformat_find_stream_info(format.get(), nullptr)) < 0)
        return ff::error(ret);
    return format;
}

Result<int> findStream(AVFormatContext* format, int wanted, AVMediaType type) {
    if (wanted >= 0) {
        if (wanted < static_cast<int>(format->nb_streams) &&
            format->streams[wanted]->codecpar->codec_type == type)
            return wanted;
        return Error{"Die Spur " + std::to_string(wanted) + " gibt es in dieser Datei nicht."};
    }
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (format->streams[i]->codecpar->codec_type == type)
            return static_cast<int>(i);
    return Error{type == AVMEDIA_TYPE_VIDEO ? "Die Datei hat keine Videospur."
                                            : "Die Datei hat keine Tonspur."};
}

} // namespace spulwerk::media
