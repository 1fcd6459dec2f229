// The preview's picture: the player's latest frame scaled to fit on black with rounded
// corners. The player composes at the view's pixel size, so drawing scales by about one.
#pragma once

#include "base/Rect.h"

#include <QString>
#include <QWidget>

#include <atomic>
#include <memory>

namespace spulwerk {

class PreviewPlayer;

class PlayerView : public QWidget {
    Q_OBJECT
public:
    explicit PlayerView(QWidget* parent = nullptr);
    // The player must outlive its attachment: detach (null) before it is destroyed.
    void setPlayer(PreviewPlayer* player);
    // The size of the picture the player composes (its canvas). Frames may come smaller, at
    // the view's size or from before a resize; each is shown over the whole picture bounds, so
    // that the bounds do not follow the rounding of a frame's size.
    void setPictureSize(int width, int height);
    // Where the picture is shown, in this view's coordinates (y downwards): the picture fitted
    // into the view, centred, with bars beside or above it. Without a picture size, the latest
    // frame's size; empty when there is neither.
    Rect pictureBounds() const;
    // A text shown over the picture's place instead of a black screen when the player could not
    // make a picture; the next picture the player makes takes its place again.
    void setMessage(const QString& message);
    QString message() const { return message_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void tellViewSize();
    Rect fittedBounds(int pictureWidth, int pictureHeight) const;

    PreviewPlayer* player_ = nullptr;
    QString message_;
    int pictureWidth_ = 0;
    int pictureHeight_ = 0;
    // Set by the player's thread when a repaint is queued; a burst of frames queues one.
    std::shared_ptr<std::atomic<bool>> repaintQueued_ = std::make_shared<std::atomic<bool>>(false);
};

} // namespace spulwerk
