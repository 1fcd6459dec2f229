#include "studio/Transport.h"

#include "base/NumberFormat.h"

#include <algorithm>
#include <cmath>

namespace spulwerk {

Transport::Transport(TransportPlayer& player, Timeline timeline, QObject* parent)
    : QObject(parent), player_(player), timeline_(std::move(timeline)) {}

long long Transport::frameNumber(double t, double fps) {
    return std::llround(t * fps);
}

double Transport::stepTarget(double t, double by, double fps, double duration) {
    double target = std::clamp(t + by, 0.0, std::max(0.0, duration));
    if (fps <= 0)
        return target;
    return static_cast<double>(frameNumber(target, fps)) * (1.0 / fps);
}

QString Transport::timeText(double t, double fps, const std::vector<CutRange>& cuts) {
    std::string text = fixedDecimal(t, 3) + " s \u00b7 Bild " + std::to_string(frameNumber(t, fps));
    auto inside = [t](const CutRange& cut) {
        return cut.start <= t && t < cut.end;
    };
    if (std::any_of(cuts.begin(), cuts.end(), inside))
        text += " \u00b7 geschnitten";
    return QString::fromStdString(text);
}

void Transport::pauseIfPlaying() {
    if (!player_.isPlaying())
        return;
    player_.pause();
    emit playingChanged(false);
}

void Transport::pause() {
    pauseIfPlaying();
}

void Transport::togglePlayback() {
    if (closed_)
        return;
    if (player_.isPlaying()) {
        player_.pause();
        emit playingChanged(false);
        return;
    }
    if (playStart_) {
        const std::optional<double> start = playStart_(position_);
        if (!start)
            return;
        if (*start != position_)
            moveTo(*start);
    } else if (position_ >= timeline_.duration - 0.05) {
        seek(timeline_.effectiveStart ? timeline_.effectiveStart() : 0.0);
    }
    player_.play();
    emit playingChanged(true);
}

void Transport::step(double by) {
    if (closed_)
        return;
    pauseIfPlaying();
    moveTo(stepTarget(position_, by, timeline_.fps, timeline_.duration));
}

void Transport::moveTo(double t) {
    position_ = t;
    emit positionChanged(t);
    updateTimeLabel(t);
    seek(t);
}

void Transport::timeChanged(double t) {
    if (closed_)
        return;
    pauseIfPlaying();
    position_ = t;
    updateTimeLabel(t);
    seek(t);
}

void Transport::playbackEnded() {
    emit playingChanged(false);
}

void Transport::playerTimeAdvanced(double playerTime) {
    if (closed_ || !player_.isPlaying())
        return;
    position_ = playerTime;
    emit positionChanged(playerTime);
    updateTimeLabel(playerTime);
}

void Transport::updateTimeLabel(double t) {
    std::vector<CutRange> cuts = timeline_.cuts ? timeline_.cuts() : std::vector<CutRange>{};
    emit timeTextChanged(timeText(t, timeline_.fps, cuts));
}

void Transport::seek(double t) {
    pendingSeekTime_ = t;
    if (seekBusy_)
        return;
    pendingSeekTime_.reset();
    startSeek(t);
}

void Transport::runNextSeekIfIdle() {
    if (seekBusy_ || !pendingSeekTime_)
        return;
    double t = *pendingSeekTime_;
    pendingSeekTime_.reset();
    startSeek(t);
}

void Transport::startSeek(double t) {
    if (closed_)
        return;
    seekBusy_ = true;
    // The player outlives no transport (the editor drops the player first), and a queued call
    // whose context object is gone is dropped by Qt.
    player_.seek(t, [this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                seekBusy_ = false;
                runNextSeekIfIdle();
            },
            Qt::QueuedConnection);
    });
}

void Transport::close() {
    if (closed_)
        return;
    player_.pause();
    closed_ = true;
    pendingSeekTime_.reset();
}

} // namespace spulwerk
