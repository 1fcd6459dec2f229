#include "base/Log.h"

#include "base/SerialQueue.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

namespace spulwerk::Log {

namespace {

std::filesystem::path homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/tmp";
}

std::filesystem::path stateDirectory() {
    // The XDG base directory rules ignore relative values.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/')
        return state;
    return homeDirectory() / ".local" / "state";
}

SerialQueue& queue() {
    // Lives for the whole process, like the file it writes to.
    static SerialQueue* instance = new SerialQueue("spulwerk.log");
    return *instance;
}

std::string stamp() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min,
                  local.tm_sec, now.tv_nsec / 1000000);
    return text;
}

void append(const std::string& entry) {
    int fd = ::open(url().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return; // the entry is lost; the log never reports its own failures
    const char* cursor = entry.data();
    size_t left = entry.size();
    while (left > 0) {
        ssize_t written = ::write(fd, cursor, left);
        if (written <= 0)
            break;
        cursor += written;
        left -= static_cast<size_t>(written);
    }
    ::close(fd);
}

} // namespace

const std::filesystem::path& url() {
    // Never destroyed, like the queue: entries still reach the file while the process runs its
    // exit handlers, instead of going to whatever a destroyed path's memory then holds.
    static const std::filesystem::path* path = [] {
        std::filesystem::path folder = stateDirectory() / "Spulwerk";
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        return new std::filesystem::path(folder / "Spulwerk.log");
    }();
    return *path;
}

void write(std::string category, std::string message) {
    queue().async([category = std::move(category), message = std::move(message)] {
        append(stamp() + " [" + category + "] " + message + "\n");
    });
}

void flush() {
    queue().sync([] {});
}

} // namespace spulwerk::Log
