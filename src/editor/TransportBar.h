// The transport row under the preview: the step buttons around play/pause and the time text.
// It only forwards clicks to the Transport and shows what the Transport reports.
#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

namespace spulwerk {

class Transport;

class TransportBar : public QWidget {
    Q_OBJECT
public:
    TransportBar(Transport& transport, QWidget* parent);

    QToolButton* playButton() const { return playButton_; }
    QLabel* timeLabel() const { return timeLabel_; }

private:
    void showPlaying(bool playing);

    Transport& transport_;
    QToolButton* playButton_ = nullptr;
    QLabel* timeLabel_ = nullptr;
};

} // namespace spulwerk
