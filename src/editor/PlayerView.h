// The preview's picture: the player's latest frame scaled to fit on black with rounded
// corners. The player composes at the view's pixel size, so drawing scales by about one.
#pragma once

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

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void tellViewSize();

    PreviewPlayer* player_ = nullptr;
    // Set by the player's thread when a repaint is queued; a burst of frames queues one.
    std::shared_ptr<std::atomic<bool>> repaintQueued_ = std::make_shared<std::atomic<bool>>(false);
};

// The transparent layer over the preview on which mask rectangles are drawn.
class MaskDrawView : public QWidget {
    Q_OBJECT
public:
    explicit MaskDrawView(QWidget* parent = nullptr);
    bool isDrawing() const { return drawing_; }
    void setDrawing(bool drawing);

private:
    bool drawing_ = false;
};

} // namespace spulwerk
