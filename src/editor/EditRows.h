// The four edit rows under the transport: trim, cuts, zooms and pixelation masks. Each button
// hands the playhead to the edit session; the rows show the session's texts, zoom list and
// drawing state after each of its notices.
#pragma once

#include <QWidget>

#include <functional>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;

namespace spulwerk {

class EditSession;
class Transport;

class EditRows : public QWidget {
    Q_OBJECT
public:
    EditRows(EditSession& session, Transport& transport, QWidget* parent);

    // What the session reported (EditSession::Refresh bits).
    void refresh(unsigned what);

    QPushButton* maskDrawButton() const { return maskDrawButton_; }
    QLabel* maskLabel() const { return maskLabel_; }

signals:
    // The user chose a zoom in the pop-up (the timeline selects it too).
    void zoomChosen(int index);

private:
    QWidget* row(const QString& heading, const std::vector<QWidget*>& items);
    QPushButton* button(const QString& text, std::function<void()> action);
    QLabel* statusLabel();

    EditSession& session_;
    Transport& transport_;
    QLabel* trimLabel_ = nullptr;
    QLabel* cutLabel_ = nullptr;
    QComboBox* zoomPopup_ = nullptr;
    QLabel* zoomModeLabel_ = nullptr;
    QPushButton* maskDrawButton_ = nullptr;
    QLabel* maskLabel_ = nullptr;
};

} // namespace spulwerk
