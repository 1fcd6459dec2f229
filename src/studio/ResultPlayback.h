// "Ergebnis abspielen": playback of the result, which skips what the trim and the cuts leave
// out, on top of the transport that plays the whole recording on the source clock. While it
// is on, playing starts in a kept part (the next one, or the first after the end), jumps from
// the end of each kept part to the start of the next one, and stops at the end of the last.
// The jump is timed to the part's end rather than left to the 30 Hz time observer, so that
// no more than a frame of what is cut away shows. Off (the default), nothing changes.
//
// Threads: the main thread, like the transport it drives.
#pragma once

#include "render/EditTimeline.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>
#include <vector>

namespace spulwerk {

class Transport;

class ResultPlayback : public QObject {
    Q_OBJECT
public:
    // keptSegments: the edit timeline's kept parts of the current settings, read at need.
    ResultPlayback(Transport& transport, std::function<std::vector<TimeSegment>()> keptSegments,
                   QObject* parent = nullptr);
    // The transport must outlive it.
    ~ResultPlayback() override;

    bool enabled() const { return enabled_; }
    // On, it tells the transport where playing starts (Transport::setPlayStart).
    void setEnabled(bool on);

signals:
    void enabledChanged(bool on);

private:
    std::optional<double> playStart(double position) const;
    void positionChanged(double t);
    void jumpFrom(double end);
    // The kept part t lies in (with more than a frame to go), or none.
    std::optional<TimeSegment> keptAt(double t, const std::vector<TimeSegment>& kept) const;

    Transport& transport_;
    std::function<std::vector<TimeSegment>()> keptSegments_;
    bool enabled_ = false;
    QTimer jump_;
    double jumpEnd_ = 0; // the end of the kept part the armed jump leaves
};

} // namespace spulwerk
