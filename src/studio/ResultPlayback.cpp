#include "studio/ResultPlayback.h"

#include "studio/Transport.h"

#include <algorithm>
#include <cmath>

namespace spulwerk {

namespace {

// A jump is timed once the end is this close: within two ticks of the time observer.
constexpr double armWithin = 0.1;

} // namespace

ResultPlayback::ResultPlayback(Transport& transport,
                               std::function<std::vector<TimeSegment>()> keptSegments,
                               QObject* parent)
    : QObject(parent), transport_(transport), keptSegments_(std::move(keptSegments)) {
    jump_.setSingleShot(true);
    jump_.setTimerType(Qt::PreciseTimer);
    connect(&jump_, &QTimer::timeout, this, [this] { jumpFrom(jumpEnd_); });
    connect(&transport_, &Transport::positionChanged, this, &ResultPlayback::positionChanged);
    connect(&transport_, &Transport::playingChanged, this, [this](bool playing) {
        if (!playing)
            jump_.stop();
    });
}

ResultPlayback::~ResultPlayback() {
    if (enabled_)
        transport_.setPlayStart({});
}

void ResultPlayback::setEnabled(bool on) {
    if (on == enabled_)
        return;
    enabled_ = on;
    jump_.stop();
    if (on)
        transport_.setPlayStart([this](double position) { return playStart(position); });
    else
        transport_.setPlayStart({});
    if (on && transport_.isPlaying())
        positionChanged(transport_.position());
    emit enabledChanged(on);
}

std::optional<TimeSegment> ResultPlayback::keptAt(double t,
                                                  const std::vector<TimeSegment>& kept) const {
    const double frame = transport_.fps() > 0 ? 1 / transport_.fps() : 0;
    for (const TimeSegment& segment : kept)
        if (segment.start - 1e-9 <= t && t < segment.end - frame / 2)
            return segment;
    return std::nullopt;
}

std::optional<double> ResultPlayback::playStart(double t) const {
    const std::vector<TimeSegment> kept = keptSegments_();
    if (kept.empty())
        return std::nullopt; // the result is empty: nothing to play
    if (keptAt(t, kept))
        return t;
    // In a cut or outside the trim: from the next kept part on, or from the beginning.
    auto next =
        std::find_if(kept.begin(), kept.end(), [t](const TimeSegment& s) { return s.start > t; });
    return next != kept.end() ? next->start : kept.front().start;
}

void ResultPlayback::positionChanged(double t) {
    if (!enabled_ || !transport_.isPlaying())
        return;
    const std::vector<TimeSegment> kept = keptSegments_();
    if (const std::optional<TimeSegment> segment = keptAt(t, kept)) {
        const double remaining = segment->end - t;
        if (remaining < armWithin && !(jump_.isActive() && jumpEnd_ == segment->end)) {
            jumpEnd_ = segment->end;
            jump_.start(std::max(0, static_cast<int>(std::floor(remaining * 1000))));
        }
        return;
    }
    jump_.stop();
    jumpFrom(t);
}

void ResultPlayback::jumpFrom(double end) {
    if (!enabled_ || !transport_.isPlaying())
        return;
    const std::vector<TimeSegment> kept = keptSegments_();
    auto next = std::find_if(kept.begin(), kept.end(),
                             [end](const TimeSegment& s) { return s.start >= end - 1e-9; });
    if (next != kept.end() && keptAt(end, kept))
        return; // moved into a kept part meanwhile (a seek, an edit)
    if (next == kept.end()) {
        // The result is over: stop at its end.
        transport_.pause();
        transport_.moveTo(kept.empty() ? end : kept.back().end);
        return;
    }
    transport_.moveTo(next->start);
}

} // namespace spulwerk
