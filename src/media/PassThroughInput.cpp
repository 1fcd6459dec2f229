// Pass-through for the writer: a packet is referenced, not copied, and only its times change.
#include "media/PassThroughInput.h"

namespace spulwerk::media {

Result<void> PassThroughInput::open(AVFormatContext* format, const EncodedFormat& hint) {
    if (!hint.parameters || hint.parameters->codec_type != AVMEDIA_TYPE_AUDIO)
        return Error{"Die Tonspur hat kein lesbares Format."};
    if (avformat_query_codec(format->oformat, hint.parameters->codec_id, FF_COMPLIANCE_NORMAL) != 1)
        return Error{std::string("Das Tonformat ") + avcodec_get_name(hint.parameters->codec_id) +
                     " passt nicht in diese Filmdatei."};
    stream_ = avformat_new_stream(format, nullptr);
    if (!stream_)
        throw std::bad_alloc();
    int ret = avcodec_parameters_copy(stream_->codecpar, hint.parameters.get());
    if (ret < 0)
        return ff::error(ret);
    stream_->codecpar->codec_tag = 0;
    stream_->time_base = hint.timeBase;
    streamIndex_ = stream_->index;
    return {};
}

bool PassThroughInput::appendPacket(const EncodedPacket& source) {
    if (!source.packet || !writer_.sessionStarted.load())
        return false;
    Item item;
    item.packet = ff::makePacket();
    if (av_packet_ref(item.packet.get(), source.packet.get()) < 0)
        return false;
    item.timeBase = source.timeBase;
    return enqueue(std::move(item), source.presentationTime().seconds());
}

void PassThroughInput::process(Item& item) {
    AVPacket* p = item.packet.get();
    av_packet_rescale_ts(p, item.timeBase, stream_->time_base);
    int64_t offset = toTicks(writer_.sessionStart, stream_->time_base);
    if (p->pts != AV_NOPTS_VALUE)
        p->pts -= offset;
    if (p->dts != AV_NOPTS_VALUE)
        p->dts -= offset;
    if (auto end = writer_.endTime();
        end && p->pts != AV_NOPTS_VALUE && p->pts >= toTicks(*end, stream_->time_base) - offset)
        return;
    p->stream_index = stream_->index;
    p->pos = -1;
    writer_.writePacket(stream_->index, std::move(item.packet), false);
}

} // namespace spulwerk::media
