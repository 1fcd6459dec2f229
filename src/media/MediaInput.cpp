// Demuxer and decoder set-up: open, probe, pick a stream, decode it.
#include "media/MediaInput.h"
#include "media/MediaInit.h"

#include "base/SystemErrorText.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace spulwerk::media {

Result<ff::InputFormat> openInput(const std::filesystem::path& path) {
    initialize();
    // A movie comes from a recording folder someone may have planted a FIFO or a device in:
    // opened non-blocking and checked before FFmpeg sees it, and FFmpeg then opens that very
    // file through the descriptor, so that nothing can be swapped in between.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return Error{systemErrorText(errno)};
    struct stat status {};
    const bool regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    if (!regular) {
        ::close(fd);
        return Error{S_ISDIR(status.st_mode) ? systemErrorText(EISDIR)
                                             : "Das ist keine gewöhnliche Datei"};
    }
    AVFormatContext* raw = nullptr;
    static const bool haveProc = ::access("/proc/self/fd", F_OK) == 0;
    const std::string file = haveProc ? "/proc/self/fd/" + std::to_string(fd) : path.string();
    int ret = avformat_open_input(&raw, file.c_str(), nullptr, nullptr);
    ::close(fd);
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

int SelectedStream::readPacket(AVPacket* packet) {
    for (;;) {
        int ret = av_read_frame(format.get(), packet);
        if (ret < 0 || packet->stream_index == streamIndex)
            return ret;
        av_packet_unref(packet);
    }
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

int DecodingStream::receiveFrame(AVFrame* out) {
    for (;;) {
        int ret = avcodec_receive_frame(decoder.get(), out);
        if (ret != AVERROR(EAGAIN))
            return ret;
        if (drained)
            return AVERROR_EOF;
        ret = readPacket(packet.get());
        if (ret == AVERROR_EOF) {
            drained = true;
            ret = avcodec_send_packet(decoder.get(), nullptr);
            if (ret < 0 && ret != AVERROR_EOF)
                return ret;
            continue;
        }
        if (ret < 0)
            return ret;
        ret = avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        if (ret < 0 && ret != AVERROR(EAGAIN))
            return ret;
    }
}

int DecodingStream::seek(int64_t timestamp, int flags) {
    int ret = av_seek_frame(format.get(), streamIndex, timestamp, flags);
    if (ret >= 0) {
        avcodec_flush_buffers(decoder.get());
        drained = false;
    }
    return ret;
}

Result<DecodingStream> openDecodingStream(const std::filesystem::path& path, int wanted,
                                          AVMediaType type,
                                          const std::function<void(AVCodecContext&)>& configure) {
    auto selected = openStream(path, wanted, type);
    if (!selected)
        return selected.error();
    DecodingStream decoding;
    static_cast<SelectedStream&>(decoding) = std::move(selected).value();
    const AVCodecParameters* parameters = decoding.stream->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec)
        return Error{std::string("Kein Dekodierer für ") + avcodec_get_name(parameters->codec_id) +
                     "."};
    decoding.decoder.reset(avcodec_alloc_context3(codec));
    if (!decoding.decoder)
        throw std::bad_alloc();
    int ret = avcodec_parameters_to_context(decoding.decoder.get(), parameters);
    if (ret < 0)
        return ff::error(ret);
    decoding.decoder->pkt_timebase = decoding.stream->time_base;
    if (configure)
        configure(*decoding.decoder);
    if ((ret = avcodec_open2(decoding.decoder.get(), nullptr, nullptr)) < 0)
        return ff::error(ret);
    return decoding;
}

int64_t presentationTicks(const AVFrame* frame) {
    int64_t pts =
        frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
    return pts == AV_NOPTS_VALUE ? 0 : pts;
}

} // namespace spulwerk::media
