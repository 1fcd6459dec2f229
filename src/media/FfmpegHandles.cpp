// FFmpeg allocation helpers and error texts.
#include "media/FfmpegHandles.h"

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
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, buffer, sizeof buffer) < 0)
        return "FFmpeg-Fehler " + std::to_string(code);
    return buffer;
}

} // namespace ff

} // namespace spulwerk
