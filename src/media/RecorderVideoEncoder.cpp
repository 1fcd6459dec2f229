// The recorders' video encoder: the hardware HEVC encoder when one opens, otherwise libx264,
// and the real-time track settings that follow from that choice.
#include "media/MovieWriter.h"

#include "base/BandPool.h"
#include "media/FfmpegHandles.h"
#include "media/MediaInit.h"

#include <algorithm>

namespace spulwerk {

const RecorderVideoEncoderChoice& chooseRecorderVideoEncoder() {
    static const RecorderVideoEncoderChoice choice = [] {
        media::initialize();
        RecorderVideoEncoderChoice result;
        result.encoder = VideoEncoder::libx264;
        result.bitRateFactor = 1.5;
        result.logText = "Videokodierer: kein HEVC-Hardwarekodierer, H.264 (libx264 ultrafast) mit "
                         "1,5-facher Bitrate";
        const AVCodec* codec = avcodec_find_encoder_by_name("hevc_vaapi");
        if (!codec)
            return result;
        // Only a device that actually opens an encoder counts.
        auto probe = MovieWriter::create(
            std::filesystem::temp_directory_path() / "spulwerk-probe.mov", FileType::quickTime);
        if (!probe)
            return result;
        VideoSettings settings;
        settings.encoder = VideoEncoder::hevcVaapi;
        settings.width = 256;
        settings.height = 256;
        settings.averageBitRate = 1000000;
        settings.maxKeyFrameInterval = 60;
        if (probe.value()->addVideoInput(settings, DataTiming::realTime)) {
            result.encoder = VideoEncoder::hevcVaapi;
            result.bitRateFactor = 1.0;
            result.logText = "Videokodierer: HEVC-Hardwarekodierer (VAAPI)";
        }
        return result;
    }();
    return choice;
}

VideoSettings recorderVideoSettings(int width, int height, double fps, int64_t hevcBitRate,
                                    int maxKeyFrameInterval) {
    const RecorderVideoEncoderChoice& choice = chooseRecorderVideoEncoder();
    VideoSettings settings;
    settings.encoder = choice.encoder;
    settings.width = width;
    settings.height = height;
    settings.expectedFrameRate = fps;
    settings.averageBitRate =
        static_cast<int64_t>(static_cast<double>(hevcBitRate) * choice.bitRateFactor);
    settings.maxKeyFrameInterval = maxKeyFrameInterval;
    settings.allowFrameReordering = false;
    settings.h264HighProfile = false; // the recorders ask for no profile
    settings.preset = "ultrafast";
    // Frame threads, not zerolatency's sliced threads: a file needs no low latency, and on two
    // cores at 1080p60 sliced encoding left a fifth of the CPU idle while a third of the frames
    // were dropped; frame threads wrote 1081 of 1200 with 2 dropped (bench/capture).
    settings.zeroLatency = false;
    // Each frame thread delays the output by one frame, and idle frames are not written: with
    // a thread per core a killed recording lost seconds of a quiet screen. A thread per core
    // the process may use (taskset, cgroups), at most four, keeps up at 1440p60 and holds back
    // only that many frames; more threads than cores only make the capture thread wait.
    settings.encoderThreads = std::clamp(BandPool::availableCores(), 1, 4);
    return settings;
}

} // namespace spulwerk
