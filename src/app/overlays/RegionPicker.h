// Lets the user drag out a rectangle on one screen. The result is in points relative to the
// screen's top-left corner, whole numbers, as a region recording takes it.
#pragma once

#include <QRect>

#include <functional>
#include <memory>
#include <optional>

class QScreen;

namespace spulwerk {

class PickerView;

class RegionPicker {
public:
    // Covers `screen` (only that one) with the dimmed overlay and returns at once. Must be
    // called on the main thread. `completion` runs exactly once on the main thread, after
    // the overlay has been hidden: with the rectangle, or with none after Escape, a click
    // without a drag or a selection smaller than 60 × 60 points. A picker still open is
    // ended first (its completion receives none).
    static void pick(QScreen* screen, std::function<void(std::optional<QRect>)> completion);

    // The picker on screen, if any (for tests and for quitting while it is open).
    static bool isActive();
    // Ends the picker on screen as if Escape had been pressed.
    static void cancel();

    ~RegionPicker();

private:
    RegionPicker() = default;
    void finish(std::optional<QRectF> rectangle);

    std::unique_ptr<PickerView> window_;
    std::function<void(std::optional<QRect>)> completion_;
};

} // namespace spulwerk
