// The region picker's window.
//
// On X11 the window bypasses the window manager (override-redirect): such a window is stacked
// above every managed one, docks and panels included, and no window manager gives it the focus.
// A full-screen managed window would do neither under openbox, which lifts a full-screen
// window over the docks only while it is focused. The keyboard comes through a grab instead,
// so Escape works while the user's application keeps the focus.
//
// On Wayland the window asks to be full screen on its screen instead, and the compositor gives
// it the keyboard. Qt cannot take a picture of a Wayland screen, and a compositor may show
// black instead of the desktop beneath a clear full-screen window (sway does): the backdrop
// is a plain grey there, dimmed around the selection, so that the selection stands out
// instead of a black screen.
#include "app/overlays/PickerView.h"

#include "app/overlays/OverlayLayout.h"
#include "app/overlays/OverlayWindow.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace spulwerk {

namespace {

QString hintText() {
    return QStringLiteral("Ausschnitt mit der Maus aufziehen \u2013 Esc bricht ab");
}

// The screen as the plain backdrop stands for it: undimmed inside the selection, dimmed
// around it.
const QColor plainScreen(88, 92, 100);

QFont labelFont(int pixelSize) {
    QFont font = QGuiApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::DemiBold);
    return font;
}

} // namespace

PickerView::PickerView(QScreen* screen, std::function<void(std::optional<QRectF>)> onFinish)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint |
                           Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      selection_(screen->geometry().size()), onFinish_(std::move(onFinish)) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose, false);
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        backdrop_ = Backdrop::plain;
    else if (desktopComposites())
        backdrop_ = Backdrop::desktop;
    else
        backdrop_ = Backdrop::picture;
    if (backdrop_ == Backdrop::desktop)
        setAttribute(Qt::WA_TranslucentBackground);
    else if (backdrop_ == Backdrop::picture)
        background_ = screen->grabWindow(0);
    setCursor(Qt::CrossCursor);
    setMouseTracking(false);
    setGeometry(screen->geometry());
    screen_ = screen;
}

void PickerView::present() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        // A Wayland client cannot place its windows: only a full-screen window is known to
        // lie on the screen with its top-left corner at the screen's, which the selection's
        // coordinates count from. No client may grab the keyboard there; the compositor
        // gives it to the new full-screen window, which must therefore accept the focus.
        setWindowFlag(Qt::WindowDoesNotAcceptFocus, false);
        setAttribute(Qt::WA_ShowWithoutActivating, false);
        winId();
        if (windowHandle())
            windowHandle()->setScreen(screen_);
        showFullScreen();
        return;
    }
    show();
    raise();
    grabKeyboard();
    grabAttempts_ = 0;
    retryKeyboardGrab();
}

void PickerView::retryKeyboardGrab() {
    // The grab fails while the window is not yet viewable or another client holds the
    // keyboard (a menu that is closing); it is asked again for a second.
    if (!isVisible() || !windowHandle() || windowHandle()->setKeyboardGrabEnabled(true))
        return;
    if (++grabAttempts_ < 50)
        QTimer::singleShot(20, this, &PickerView::retryKeyboardGrab);
}

void PickerView::dismiss() {
    releaseKeyboard();
    hide();
}

void PickerView::finish(std::optional<QRectF> rectangle) {
    if (!onFinish_)
        return;
    auto onFinish = std::move(onFinish_);
    onFinish_ = nullptr;
    onFinish(rectangle);
}

void PickerView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    QRect before = drawnArea();
    selection_.press(event->position());
    update(QRegion(before) | drawnArea());
}

void PickerView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton))
        return;
    // Only what the selection covered and covers now is drawn again: a whole screen each
    // time would cost a tenth of a core while the mouse moves.
    QRect before = drawnArea();
    selection_.move(event->position());
    update(QRegion(before) | drawnArea());
}

QRect PickerView::drawnArea() const {
    if (!selection_.showsSelection())
        return labelBox(hintText(), 20, rect().center()).toAlignedRect().adjusted(-1, -1, 1, 1);
    QRectF frame = selection_.rectangle()->adjusted(-2, -2, 2, 2);
    QRectF label = labelBox(selection_.sizeLabel(), 13, selection_.sizeLabelCentre());
    return frame.united(label).toAlignedRect().adjusted(-1, -1, 1, 1);
}

void PickerView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    finish(selection_.release(event->position()));
}

void PickerView::keyPressEvent(QKeyEvent* event) {
    // Every other key is swallowed: the picker has the keyboard to itself.
    if (event->key() == Qt::Key_Escape)
        finish(std::nullopt);
}

void PickerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF all = rect();
    switch (backdrop_) {
    case Backdrop::desktop:
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(all, Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        break;
    case Backdrop::picture:
        painter.drawPixmap(0, 0, background_);
        break;
    case Backdrop::plain:
        painter.fillRect(all, plainScreen);
        break;
    }
    painter.fillRect(all, QColor::fromRgbF(0, 0, 0, 0.35f));

    if (!selection_.showsSelection()) {
        drawCenteredText(painter, hintText(), 20, all.center());
        return;
    }
    QRectF hole = *selection_.rectangle();
    switch (backdrop_) {
    case Backdrop::desktop:
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(hole, Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        break;
    case Backdrop::picture:
        painter.drawPixmap(hole, background_, hole);
        break;
    case Backdrop::plain:
        painter.fillRect(hole, plainScreen);
        break;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(OverlayLayout::orange(), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(hole);
    drawCenteredText(painter, selection_.sizeLabel(), 13, selection_.sizeLabelCentre());
}

QRectF PickerView::labelBox(const QString& text, int pixelSize, QPointF centre) {
    QFontMetricsF metrics(labelFont(pixelSize));
    double w = metrics.horizontalAdvance(text), h = metrics.height();
    return QRectF(centre.x() - w / 2 - 8, centre.y() - h / 2 - 4, w + 16, h + 8);
}

void PickerView::drawCenteredText(QPainter& painter, const QString& text, int pixelSize,
                                  QPointF centre) {
    QRectF box = labelBox(text, pixelSize, centre);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.7f));
    painter.drawRoundedRect(box, 6, 6);
    painter.setFont(labelFont(pixelSize));
    painter.setPen(Qt::white);
    painter.drawText(box.adjusted(8, 4, -8, -4), Qt::AlignCenter, text);
}

} // namespace spulwerk
