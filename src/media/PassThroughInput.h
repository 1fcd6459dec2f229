// The writer's pass-through input: packets already encoded (a recording's sound) written as
// they are, only their times moved onto the movie's clock.
#pragma once

#include "media/MovieWriterImpl.h"

namespace spulwerk::media {

class PassThroughInput final : public InputBase {
public:
    PassThroughInput(MovieWriter::Impl& writer, DataTiming timing)
        : InputBase(writer, timing, 64) {}
    ~PassThroughInput() override { joinWorker(); }

    Kind kind() const override { return Kind::passThrough; }

    Result<void> open(AVFormatContext* format, const EncodedFormat& hint);

    bool appendPacket(const EncodedPacket& source) override;

protected:
    void process(Item& item) override;
    void flush() override {}

private:
    AVStream* stream_ = nullptr;
};

} // namespace spulwerk::media
