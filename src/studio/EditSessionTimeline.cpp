// The edit session's operations for the timeline: drags that become one undo step and one
// save, removing a cut by its place, and selecting a zoom without a jump of the playhead.
#include "studio/EditSession.h"

#include "render/Composition.h"
#include "studio/DelayedSave.h"

#include <utility>

namespace spulwerk {

void EditSession::beginDrag() {
    dragOpen_ = true;
    dragPushed_ = false;
    // The delayed save of an edit just before is made with the drag's own, at its end.
    saveDeferred_ = save_->cancel();
}

void EditSession::dragTo(ProjectSettings s) {
    if (!dragOpen_ || s == settings())
        return;
    EditStep step;
    // The step is recorded at the first change, so that a click that moved nothing neither
    // records one nor empties the redo list.
    step.undo = dragPushed_ ? UndoStep::none : UndoStep::separate;
    step.labels = trimLabel | cutLabel | zoomLabels;
    step.preview = s.zooms != settings().zooms ? PreviewRefresh::video : PreviewRefresh::none;
    step.notice = refreshLabels | refreshZooms;
    step.save = false;
    dragPushed_ = true;
    edit(step, [&s](ProjectSettings& current) { current = std::move(s); });
}

void EditSession::endDrag() {
    if (!dragOpen_)
        return;
    if (dragPushed_ || saveDeferred_)
        save_->schedule();
    dragOpen_ = dragPushed_ = saveDeferred_ = false;
}

void EditSession::removeCut(size_t index) {
    if (index >= settings().cuts.size())
        return;
    pendingCutStart_.reset();
    edit({UndoStep::separate, cutLabel}, [index](ProjectSettings& s) {
        s.cuts.erase(s.cuts.begin() + static_cast<std::ptrdiff_t>(index));
    });
}

void EditSession::selectZoom(int index) {
    zoomList_.selected = index;
    const std::optional<int> selected = selectedZoom();
    if (!selected) {
        notify(refreshZooms);
        return;
    }
    controls_.zoom = composition_->zoomSpecs()[static_cast<size_t>(*selected)].scale;
    updateValueLabels();
    notify(refreshControls | refreshLabels | refreshZooms);
}

} // namespace spulwerk
