// The desktop's folder chooser and file browser, and ending the program.
#pragma once

#include "flow/FlowPorts.h"

#include <functional>

namespace spulwerk {

class DesktopAdapter final : public DesktopPort {
public:
    // terminate: ends the event loop (set by the program's delegate).
    explicit DesktopAdapter(std::function<void()> terminate) : terminate_(std::move(terminate)) {}

    std::optional<std::filesystem::path> chooseFolder(const std::string& message,
                                                      const std::filesystem::path& start) override;
    // The file browser's D-Bus service (org.freedesktop.FileManager1) when one answers,
    // otherwise the desktop's handler for the folder.
    Result<void> revealFile(const std::filesystem::path& file) override;
    Result<void> openFolder(const std::filesystem::path& folder) override;
    void terminate() override { terminate_(); }

private:
    std::function<void()> terminate_;
};

} // namespace spulwerk
