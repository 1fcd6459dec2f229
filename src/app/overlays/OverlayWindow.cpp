// Window flags and drawing shared by the overlays.
//
// Qt::Tool with WindowStaysOnTopHint gives a utility window with _NET_WM_STATE_ABOVE;
// WindowDoesNotAcceptFocus clears the input hint and WA_ShowWithoutActivating sets a user time
// of 0, so openbox neither focuses it when it appears nor when it is clicked. A window that
// lets clicks through also bypasses the window manager: an empty input shape on a managed
// window leaves the manager's frame around it, which takes the clicks instead. Without a
// compositing manager the corners are cut with a shape mask instead of being drawn clear; a
// Wayland compositor knows no shape masks but always blends, so the corners are drawn clear.
#include "app/overlays/OverlayWindow.h"

#include "app/overlays/OverlayLayout.h"
#include "app/overlays/X11WindowHints.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWindow>

namespace spulwerk {

bool desktopComposites() {
    return QGuiApplication::platformName() != QLatin1String("xcb") ||
           X11WindowHints::compositingActive();
}

QColor opaqueWithoutCompositing(const QColor& colour, bool compositing) {
    if (compositing)
        return colour;
    QColor opaque = colour;
    opaque.setAlphaF(1);
    return opaque;
}

OverlayWindow::OverlayWindow(QSize size, int cornerRadius, double fillAlpha, Input input)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus |
                           (input == Input::passThrough
                                ? Qt::WindowTransparentForInput | Qt::X11BypassWindowManagerHint
                                : Qt::WindowFlags())),
      cornerRadius_(cornerRadius), translucent_(desktopComposites()) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(size);
    fill_ = opaqueWithoutCompositing(OverlayLayout::darkFill(fillAlpha), translucent_);
    if (translucent_) {
        setAttribute(Qt::WA_TranslucentBackground);
    } else {
        QBitmap mask(size);
        mask.fill(Qt::color0);
        QPainter painter(&mask);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::color1);
        painter.drawRoundedRect(QRect(QPoint(0, 0), size), cornerRadius, cornerRadius);
        painter.end();
        setMask(mask);
    }
}

void OverlayWindow::present(QScreen* screen, QPoint position) {
    winId(); // the native window, so that its properties are in place before it is mapped
    if (screen && windowHandle())
        windowHandle()->setScreen(screen);
    move(position);
    X11WindowHints::stickBeforeShow(this);
    show();
    raise();
    X11WindowHints::stickAfterShow(this);
}

void OverlayWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, translucent_);
    if (translucent_) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill_);
    painter.drawRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
}

} // namespace spulwerk
