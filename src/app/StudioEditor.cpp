#include "app/StudioEditor.h"

#include "base/Log.h"
#include "editor/EditorWindow.h"

#include <exception>

namespace spulwerk {

Result<void> StudioEditor::show(const std::filesystem::path& folder) {
    try {
        EditorWindow::show(folder);
    } catch (const std::exception& error) {
        return Error{error.what()};
    }
    Log::write("Editor", "Editor ge\u00f6ffnet: " + folder.string());
    return {};
}

} // namespace spulwerk
