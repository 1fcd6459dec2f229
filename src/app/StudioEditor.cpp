#include "app/StudioEditor.h"

#include "app/DesktopAdapter.h"
#include "base/Log.h"
#include "editor/EditorWindow.h"

#include <exception>

namespace spulwerk {

Result<void> StudioEditor::show(const std::filesystem::path& folder) {
    // The exported movie is shown selected in the file manager, as the shell shows recordings.
    EditorWindow::setFileRevealer(
        [](const std::filesystem::path& file) { DesktopAdapter([] {}).revealFile(file); });
    try {
        EditorWindow::show(folder);
    } catch (const std::exception& error) {
        return Error{error.what()};
    }
    Log::write("Editor", "Editor ge\u00f6ffnet: " + folder.string());
    return {};
}

} // namespace spulwerk
