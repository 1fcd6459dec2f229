// The editor's entry until the studio editor exists: it reads the folder as the editor will
// (so a broken folder is reported the same way) and shows a small window naming the folder.
#pragma once

#include "flow/FlowPorts.h"

#include <QWidget>

#include <memory>
#include <vector>

namespace spulwerk {

class PlaceholderEditor final : public EditorOpener {
public:
    Result<void> show(const std::filesystem::path& folder) override;

private:
    std::vector<std::unique_ptr<QWidget>> windows_;
};

} // namespace spulwerk
