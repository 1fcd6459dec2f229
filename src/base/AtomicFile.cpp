#include "base/AtomicFile.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace spulwerk {

namespace {

[[noreturn]] void fail(const std::filesystem::path& path) {
    throw std::system_error(errno, std::generic_category(), path.string());
}

} // namespace

void writeFileAtomically(const std::filesystem::path& path, std::string_view data) {
    std::string temporary = path.string() + ".tmp-XXXXXX";
    int fd = mkstemp(temporary.data());
    if (fd < 0)
        fail(path);
    auto cleanUp = [&] {
        int saved = errno;
        close(fd);
        unlink(temporary.c_str());
        errno = saved;
    };
    const char* cursor = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t written = ::write(fd, cursor, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            cleanUp();
            fail(path);
        }
        cursor += written;
        left -= static_cast<size_t>(written);
    }
    // mkstemp makes the file 0600; recording files are ordinary user documents.
    if (fchmod(fd, 0644) != 0 || fsync(fd) != 0) {
        cleanUp();
        fail(path);
    }
    if (close(fd) != 0) {
        unlink(temporary.c_str());
        fail(path);
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        int saved = errno;
        unlink(temporary.c_str());
        errno = saved;
        fail(path);
    }
}

} // namespace spulwerk
