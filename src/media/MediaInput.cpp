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

Result<SelectedStream> openStream(const std::filesystem::path& path, int wanted, AVMediaType type) {
    auto opened = openInput(path);
    if (!opened)
        return opened.error();
    SelectedStream selected;
    selected.format = std::move(opened).value();
    auto index = findStream(selected.format.get(), wanted, type);
    if (!index)
        return index.error();
    selected.streamIndex = index.value();
    selected.stream = selected.format->streams[selected.streamIndex];
    for (unsigned i = 0; i < selected.format->nb_streams; ++i)
        if (static_cast<int>(i) != selected.streamIndex)
            selected.format->streams[i]->discard = AVDISCARD_ALL;
    return selected;
}

Result<ff::CodecContext> prepareDecoder(const AVStream* stream) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        return Error{std::string("Kein Dekodierer für ") +
                     avcodec_get_name(stream->codecpar->codec_id) + "."};
    ff::CodecContext decoder(avcodec_alloc_context3(codec));
    if (!decoder)
        throw std::bad_alloc();
    int ret = avcodec_parameters_to_context(decoder.get(), stream->codecpar);
    if (ret < 0)
        return ff::error(ret);
    decoder->pkt_timebase = stream->time_base;
    return decoder;
}

} // namespace spulwerk::media
