// One program per user and desktop session: a second start hands its arguments and working folder
// to the running one over a local socket and ends.
#pragma once

#include <QLocalServer>
#include <QObject>

#include <functional>
#include <string>
#include <vector>

namespace spulwerk {

class SingleInstance final : public QObject {
public:
    // arguments: the other start's argument vector; workingFolder: where it was started.
    using Handler = std::function<void(const std::vector<std::string>& arguments,
                                       const std::string& workingFolder)>;

    // The socket's name, from the user and the session's display: $WAYLAND_DISPLAY (in its
    // runtime folder) where set, else $DISPLAY.
    static QString serverName();

    // True when another instance took the arguments (this one should end).
    static bool handOver(const std::vector<std::string>& arguments);

    // Listens for later starts. False when the name cannot be taken.
    bool listen(Handler handler);

private:
    QLocalServer server_;
    Handler handler_;
};

} // namespace spulwerk
