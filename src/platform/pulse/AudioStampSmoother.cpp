#include "platform/pulse/AudioStampSmoother.h"

#include <algorithm>
#include <cmath>

namespace spulwerk {

namespace {

constexpr double kSlewGain = 1.0 / 8;
constexpr double kSlewLimitSeconds = 0.0005;
constexpr double kResyncSeconds = 0.050;
constexpr int kResyncChunks = 10;

} // namespace

double AudioStampSmoother::stamp(double measured, int frames) {
    double result = measured;
    if (continuous_) {
        double deviation = measured - nextStamp_;
        farOffChunks_ = std::fabs(deviation) > kResyncSeconds ? farOffChunks_ + 1 : 0;
        if (farOffChunks_ < kResyncChunks)
            result = nextStamp_ +
                     std::clamp(deviation * kSlewGain, -kSlewLimitSeconds, kSlewLimitSeconds);
    }
    if (!continuous_ || farOffChunks_ >= kResyncChunks)
        farOffChunks_ = 0;
    continuous_ = true;
    nextStamp_ = result + static_cast<double>(frames) / sampleRate_;
    return result;
}

} // namespace spulwerk
