// The editor's transport without its widgets: the playhead (the time slider's value), play and
// pause, frame-snapped steps, the time text, and seeks coalesced so that at most one runs at a
// time and the picture ends on the last requested time. Lives on the GUI thread; the player's
// callbacks reach it through the Qt event loop.
#pragma once

#include "recording/ProjectSettings.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace spulwerk {

// What the transport needs of a media player.
class TransportPlayer {
public:
    virtual ~TransportPlayer() = default;
    virtual bool isPlaying() const = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    // An exact seek; done runs exactly once, on any thread, whether or not it finished.
    virtual void seek(double time, std::function<void()> done) = 0;
};

class Transport : public QObject {
    Q_OBJECT
public:
    struct Timeline {
        double fps = 60;
        double duration = 0;
        std::function<double()> effectiveStart;      // the trim start in effect
        std::function<std::vector<CutRange>()> cuts; // the cuts in stored order
    };

    Transport(TransportPlayer& player, Timeline timeline, QObject* parent = nullptr);

    // round(t × fps), halves away from zero.
    static long long frameNumber(double t, double fps);
    // t + by kept within 0 ... duration, then on the frame grid.
    static double stepTarget(double t, double by, double fps, double duration);
    // "%.3f s · Bild %d", with " · geschnitten" inside a cut (start ≤ t < end).
    static QString timeText(double t, double fps, const std::vector<CutRange>& cuts);

    double position() const { return position_; }
    bool isPlaying() const { return player_.isPlaying(); }
    bool seekBusy() const { return seekBusy_; }
    std::optional<double> pendingSeekTime() const { return pendingSeekTime_; }
    double fps() const { return timeline_.fps; }

    void togglePlayback();
    // Where playing starts when the play button is pressed at `position`: unset, the position
    // itself (the start of the trim near the end); set ("Ergebnis abspielen"), whatever it
    // answers, and nothing plays when it answers none.
    using PlayStart = std::function<std::optional<double>(double position)>;
    void setPlayStart(PlayStart playStart) { playStart_ = std::move(playStart); }
    // Pauses a playing player and shows the play symbol.
    void pause();
    void step(double by);
    // The user moved the slider to t.
    void timeChanged(double t);
    void playbackEnded();
    // The periodic observer: follows the player only while it plays.
    void playerTimeAdvanced(double playerTime);
    void updateTimeLabel(double t);
    // Puts the playhead (slider, label, picture) on t as it is, as a new editor does.
    void moveTo(double t);
    void seek(double t);
    void runNextSeekIfIdle();
    // Pauses for good: later observer ticks and seek completions change nothing.
    void close();

signals:
    void positionChanged(double t); // the slider follows it
    void timeTextChanged(const QString& text);
    void playingChanged(bool playing);

private:
    void pauseIfPlaying();
    void startSeek(double t);

    TransportPlayer& player_;
    Timeline timeline_;
    double position_ = 0;
    bool seekBusy_ = false;
    std::optional<double> pendingSeekTime_;
    bool closed_ = false;
    PlayStart playStart_;
};

} // namespace spulwerk
