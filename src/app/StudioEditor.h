// The shell's way into the studio editor: opens an editor window on a recording folder and
// hands a folder's error back to the flow, which shows it in the status line.
#pragma once

#include "flow/FlowPorts.h"

namespace spulwerk {

class StudioEditor final : public EditorOpener {
public:
    Result<void> show(const std::filesystem::path& folder) override;
};

} // namespace spulwerk
