// The export's controls: "Video rendern" and the reveal button under the setting cards, the
// progress bar and the status text under the edit rows. The window places the four widgets;
// this object wires them to the edit session and shows its export state.
#pragma once

#include <QObject>

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace spulwerk {

class EditSession;

class ExportControls : public QObject {
    Q_OBJECT
public:
    // The widgets are children of parent.
    ExportControls(EditSession& session, QWidget* parent);

    // After the session's notice of a changed export state.
    void refresh();

    QPushButton* renderButton() const { return renderButton_; }
    QPushButton* revealButton() const { return revealButton_; }
    QProgressBar* progressBar() const { return progressBar_; }
    QLabel* statusLabel() const { return statusLabel_; }

private:
    EditSession& session_;
    QPushButton* renderButton_ = nullptr;
    QPushButton* revealButton_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QLabel* statusLabel_ = nullptr;
};

} // namespace spulwerk
