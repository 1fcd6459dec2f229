// The overlays' buttons: a borderless rounded fill with a white semibold title, which never
// takes the focus.
#pragma once

#include <QColor>
#include <QPushButton>

namespace spulwerk {

class FlatButton : public QPushButton {
    Q_OBJECT
public:
    FlatButton(const QString& title, const QColor& fill, int cornerRadius, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
    int cornerRadius_;
};

} // namespace spulwerk
