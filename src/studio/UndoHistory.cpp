#include "studio/UndoHistory.h"

#include <utility>

namespace spulwerk {

UndoHistory::UndoHistory(std::function<double()> clock) : clock_(std::move(clock)) {}

void UndoHistory::record(const ProjectSettings& current, bool coalesce) {
    const double now = clock_();
    // Only a running drag is extended: a report right after another kind of edit, or after
    // an undo or redo, starts a step of its own, so that the state before it stays reachable.
    if (coalesce && dragStepOpen_ && lastRecord_ && now - *lastRecord_ < coalesceSeconds) {
        lastRecord_ = now;
        return;
    }
    lastRecord_ = now;
    dragStepOpen_ = coalesce;
    if (undoStack_.size() >= limit)
        undoStack_.erase(undoStack_.begin());
    undoStack_.push_back(current);
    redoStack_.clear();
}

std::optional<ProjectSettings> UndoHistory::move(std::vector<ProjectSettings>& from,
                                                 std::vector<ProjectSettings>& to,
                                                 const ProjectSettings& current) {
    if (from.empty())
        return std::nullopt;
    ProjectSettings entry = std::move(from.back());
    from.pop_back();
    dragStepOpen_ = false;
    to.push_back(current);
    return entry;
}

std::optional<ProjectSettings> UndoHistory::undo(const ProjectSettings& current) {
    return move(undoStack_, redoStack_, current);
}

std::optional<ProjectSettings> UndoHistory::redo(const ProjectSettings& current) {
    return move(redoStack_, undoStack_, current);
}

} // namespace spulwerk
