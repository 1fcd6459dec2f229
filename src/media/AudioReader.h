// Audio track readers: packets as stored (for pass-through writer inputs), or decoded PCM
// resampled to 48 kHz stereo 32-bit float, interleaved (for mixing).
//
// Threads: one reader is used from one thread at a time; different readers are independent.
// Failure: status() failed with FFmpeg's message in error(); reads then deliver nothing.
#pragma once

#include "base/Result.h"
#include "media/EncodedMedia.h"
#include "media/VideoReader.h" // ReaderState

#include <filesystem>
#include <memory>
#include <optional>

namespace spulwerk {

class AudioPacketReader : public ReaderState {
public:
    // streamIndex -1: the file's first audio track.
    static Result<std::unique_ptr<AudioPacketReader>> open(const std::filesystem::path& path,
                                                           int streamIndex = -1);
    ~AudioPacketReader();

    // The hint for MovieWriter::addPassThroughInput.
    const EncodedFormat& format() const;
    // The next packet, unchanged; empty at the end or after a failure.
    std::optional<EncodedPacket> copyNextPacket();

    struct Impl;

private:
    explicit AudioPacketReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

class AudioPcmReader : public ReaderState {
public:
    static constexpr int sampleRate = 48000;
    static constexpr int channels = 2;

    // Reading starts exactly at startSeconds (sample-accurate, on the track's own clock).
    static Result<std::unique_ptr<AudioPcmReader>>
    open(const std::filesystem::path& path, int streamIndex = -1, double startSeconds = 0);
    ~AudioPcmReader();

    // Fills up to `frames` stereo frames (2 floats each) and returns how many it wrote; fewer
    // only at the end of the track or after a failure.
    int read(float* interleaved, int frames);
    // Track time of the next frame read() delivers.
    double positionSeconds() const;

    struct Impl;

private:
    explicit AudioPcmReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace spulwerk
