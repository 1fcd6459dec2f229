// The region picker's lifetime: the one picker on screen keeps itself and its window alive
// until it has finished.
#include "app/overlays/RegionPicker.h"

#include "app/overlays/PickerView.h"
#include "base/Log.h"

#include <QScreen>

#include <cmath>

namespace spulwerk {

namespace {

std::unique_ptr<RegionPicker>& active() {
    static std::unique_ptr<RegionPicker> picker;
    return picker;
}

std::string flag(bool value) {
    return value ? "true" : "false";
}

} // namespace

RegionPicker::~RegionPicker() = default;

void RegionPicker::pick(QScreen* screen, std::function<void(std::optional<QRect>)> completion) {
    cancel();
    std::unique_ptr<RegionPicker> picker(new RegionPicker());
    RegionPicker* self = picker.get();
    self->completion_ = std::move(completion);
    self->window_ = std::make_unique<PickerView>(
        screen, [self](std::optional<QRectF> rectangle) { self->finish(rectangle); });
    active() = std::move(picker);
    self->window_->present();

    QSize size = screen->geometry().size();
    Log::write("Region", "Overlay angezeigt: sichtbar=" + flag(self->window_->isVisible()) +
                             ", Schirm=" + std::to_string(size.width()) + "\u00d7" +
                             std::to_string(size.height()));
}

bool RegionPicker::isActive() {
    return active() != nullptr;
}

void RegionPicker::cancel() {
    if (active())
        active()->finish(std::nullopt);
}

void RegionPicker::finish(std::optional<QRectF> rectangle) {
    // Called from inside the window's own event handler: the window is hidden now and
    // deleted once that handler has returned.
    window_->dismiss();
    window_.release()->deleteLater();
    auto completion = std::move(completion_);
    std::unique_ptr<RegionPicker> keep = std::move(active());
    if (!completion)
        return;
    if (rectangle)
        completion(RegionSelection::rounded(*rectangle));
    else
        completion(std::nullopt);
}

} // namespace spulwerk
