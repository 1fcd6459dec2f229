// The editor's undo history: earlier and undone states of the project settings. A slider drag
// reports many times; the reports of one drag, less than a second apart, make one step that
// holds the state from before the drag. Main thread only.
#pragma once

#include "recording/ProjectSettings.h"

#include <functional>
#include <optional>
#include <vector>

namespace spulwerk {

class UndoHistory {
public:
    static constexpr size_t limit = 50;
    static constexpr double coalesceSeconds = 1.0;

    // clock: seconds on a monotonic clock.
    explicit UndoHistory(std::function<double()> clock);

    // Records `current` (the state before an edit) as a step and forgets what was undone.
    // coalesce (a control's report): a report less than a second after the previous report of
    // a running drag extends that step instead; any other edit, undo or redo ends the drag.
    void record(const ProjectSettings& current, bool coalesce);
    // The state to restore, with `current` kept for the way back; nothing when there is
    // nothing to undo (or redo).
    std::optional<ProjectSettings> undo(const ProjectSettings& current);
    std::optional<ProjectSettings> redo(const ProjectSettings& current);

    const std::vector<ProjectSettings>& undoStack() const { return undoStack_; }
    const std::vector<ProjectSettings>& redoStack() const { return redoStack_; }

private:
    std::optional<ProjectSettings> move(std::vector<ProjectSettings>& from,
                                        std::vector<ProjectSettings>& to,
                                        const ProjectSettings& current);

    std::function<double()> clock_;
    std::vector<ProjectSettings> undoStack_; // oldest first, at most limit
    std::vector<ProjectSettings> redoStack_; // most recently undone last
    std::optional<double> lastRecord_;       // none: the distant past
    bool dragStepOpen_ = false;              // the last step came from a control report
};

} // namespace spulwerk
