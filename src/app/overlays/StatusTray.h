// The tray item standing in for a menu-bar item while a recording runs: its title (the record
// symbol and the elapsed time, "⏺ 1:05") is drawn into the icon and repeated in the tooltip;
// a click, or its one menu item "Aufnahme stoppen", asks to stop.
#pragma once

#include <QImage>
#include <QObject>
#include <QString>

#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace spulwerk {

class StatusTray : public QObject {
    Q_OBJECT
public:
    explicit StatusTray(QObject* parent = nullptr);
    ~StatusTray() override;

    // Whether the desktop shows tray items at all; without one the recording panel is the
    // only stop control.
    static bool isAvailable();

    // Shows the item with the title "⏺ 0:00". Harmless when already installed.
    void install();
    // Removes the item; harmless when none is installed.
    void remove();
    bool isInstalled() const;
    // The whole title, "⏺ " followed by the time text.
    void setTitle(const QString& title);
    QString title() const { return title_; }
    // "⏺ 0:05", a line feed, "Aufnahme stoppen" with the stop keys in brackets when set.
    QString toolTip() const;
    // The keys that stop the recording from any program; empty for none.
    void setStopKeys(const QString& keys);

    // The icon for a title: the record symbol in red above the time in white, on a dark
    // rounded square that reads on light and dark panels alike.
    static QImage iconImage(const QString& title, int side = 64);

signals:
    void stopRequested();

private:
    void update();

    std::unique_ptr<QSystemTrayIcon> icon_;
    std::unique_ptr<QMenu> menu_;
    QString title_ = QStringLiteral("\u23fa 0:00");
    QString stopKeys_;
};

} // namespace spulwerk
