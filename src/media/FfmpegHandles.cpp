// FFmpeg allocation helpers and error texts.
#include "media/FfmpegHandles.h"

#include "base/Log.h"
#include "base/SystemErrorText.h"

#include <cstdio>
#include <new>

namespace spulwerk {

namespace ff {

Frame makeFrame() {
    Frame frame(av_frame_alloc());
    if (!frame)
        throw std::bad_alloc();
    return frame;
}

Packet makePacket() {
    Packet packet(av_packet_alloc());
    if (!packet)
        throw std::bad_alloc();
    return packet;
}

CodecParameters copyParameters(const AVCodecParameters* source) {
    if (!source)
        return nullptr;
    CodecParameters copy(avcodec_parameters_alloc());
    if (!copy || avcodec_parameters_copy(copy.get(), source) < 0)
        throw std::bad_alloc();
    return copy;
}

std::string errorText(int code) {
    char original[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, original, sizeof original) < 0)
        std::snprintf(original, sizeof original, "error %d", code);
    Log::write("FFmpeg", std::string(original) + " (" + std::to_string(code) + ")");
    // AVERROR(e) is -e for the system's error numbers; FFmpeg's own codes are tags far below.
    if (code < 0 && code > -4096)
        return systemErrorText(-code);
    switch (code) {
    case AVERROR_INVALIDDATA:
    case AVERROR_BUG:
    case AVERROR_BUG2:
        return "Die Daten sind beschädigt";
    case AVERROR_EOF:
        return "Die Datei endet unerwartet";
    case AVERROR_DECODER_NOT_FOUND:
    case AVERROR_DEMUXER_NOT_FOUND:
    case AVERROR_ENCODER_NOT_FOUND:
    case AVERROR_MUXER_NOT_FOUND:
    case AVERROR_PROTOCOL_NOT_FOUND:
    case AVERROR_FILTER_NOT_FOUND:
    case AVERROR_OPTION_NOT_FOUND:
    case AVERROR_STREAM_NOT_FOUND:
    case AVERROR_PATCHWELCOME:
        return "Dieses Format wird nicht unterstützt";
    case AVERROR_EXTERNAL:
        return "Eine Bibliothek hat einen Fehler gemeldet";
    default:
        return "Die Mediendaten lassen sich nicht verarbeiten (Fehler " + std::to_string(code) +
               ")";
    }
}

} // namespace ff

} // namespace spulwerk
