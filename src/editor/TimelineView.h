// The timeline under the editor's preview: the ruler and playhead, the strip of pictures,
// the waveforms at their volumes, the trim's handles with the outside shaded, the cuts and
// the zoom row. It only paints what its model and the background makers report and hands the
// pointer and the wheel to the model.
#pragma once

#include "studio/TimelineModel.h"

#include <QWidget>

namespace spulwerk {

class EditSession;
class TimelineMedia;

class TimelineView : public QWidget {
    Q_OBJECT
public:
    // media may be null (nothing made yet: the strip and waveforms stay empty); the model,
    // session and media must outlive the view or be detached first.
    TimelineView(TimelineModel& model, const EditSession& session, QWidget* parent = nullptr);
    void setMedia(const TimelineMedia* media);

    TimelineModel& model() const { return model_; }
    // The time drawn at a widget x, and back (for tests that press the mouse on a time).
    QPoint pointAt(double t, double y) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void paintStrip(class QPainter& painter, double from, double to) const;
    void paintWave(QPainter& painter, const TimelineBand& band, bool system, double volume,
                   double from, double to) const;

    TimelineModel& model_;
    const EditSession& session_;
    const TimelineMedia* media_ = nullptr;
};

} // namespace spulwerk
