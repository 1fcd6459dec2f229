// The small controls the editor's cards are made of: a slider over a real range, a
// segmented control, a colour well, and the symbol buttons of the transport.
#pragma once

#include <QButtonGroup>
#include <QColor>
#include <QIcon>
#include <QPushButton>
#include <QSlider>
#include <QStringList>
#include <QWidget>

namespace spulwerk {

// A horizontal slider over minimum ... maximum in `steps` even steps; valueChanged reports
// while it is dragged (and on every setValue, which callers block when they set it). A left
// click beside the handle puts it where the click was (and a drag goes on from there) instead
// of moving it by a page.
class ValueSlider : public QSlider {
    Q_OBJECT
public:
    ValueSlider(double minimum, double maximum, int steps, QWidget* parent = nullptr);
    double minimumValue() const { return minimum_; }
    double maximumValue() const { return maximum_; }
    double realValue() const;
    void setRealValue(double value);

signals:
    void realValueChanged(double value);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    double minimum_, maximum_;
};

// Buttons side by side of which one is selected.
class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    SegmentedControl(const QStringList& labels, QWidget* parent = nullptr);
    int selectedSegment() const;
    void setSelectedSegment(int index);
    int segmentCount() const;
    QString labelOfSegment(int index) const;

signals:
    void selectionChanged(int index);

private:
    QButtonGroup group_;
};

// A swatch of an opaque colour that opens the colour chooser.
class ColorWell : public QPushButton {
    Q_OBJECT
public:
    explicit ColorWell(QWidget* parent = nullptr);
    QColor color() const { return color_; }
    void setColor(const QColor& color);

signals:
    void colorChanged(const QColor& color);

private:
    void choose(const QColor& color);

    QColor color_;
};

enum class TransportSymbol { backSecond, backFrame, play, pause, forwardFrame, forwardSecond };

// The symbol from the desktop's icon theme, or drawn in `tint` when the theme has none.
QIcon transportIcon(TransportSymbol symbol, const QColor& tint, int size);

} // namespace spulwerk
