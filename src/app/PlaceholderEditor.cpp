#include "app/PlaceholderEditor.h"

#include "base/Log.h"
#include "flow/RecordingFlow.h"

#include <QLabel>
#include <QVBoxLayout>

namespace spulwerk {

Result<void> PlaceholderEditor::show(const std::filesystem::path& folder) {
    if (Result<void> readable = readRecordingFolder(folder); !readable)
        return readable;
    Log::write("Editor", "Editor ge\u00f6ffnet: " + folder.string());
    auto window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("Spulwerk \u2013 ") +
                           QString::fromStdString(folder.filename().string()));
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(20, 20, 20, 20);
    auto* text = new QLabel(QStringLiteral("Der Studio-Editor ist noch in Arbeit.\n\n"
                                           "Aufnahmeordner:\n") +
                                QString::fromStdString(folder.string()),
                            window.get());
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(text);
    window->resize(520, 160);
    window->show();
    windows_.push_back(std::move(window));
    return {};
}

} // namespace spulwerk
