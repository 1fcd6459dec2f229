#include "base/OutputFile.h"

#include "base/Log.h"
#include "base/SystemErrorText.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace spulwerk {

namespace {

// The user reads the reason in German; the system's own words stay in the log.
Error systemError(const std::filesystem::path& target, int code) {
    Log::write("Files",
               target.string() + ": " + std::error_code(code, std::generic_category()).message());
    return Error{target.filename().string() + ": " + systemErrorText(code)};
}

bool sameFile(int fd, const std::string& path) {
    struct stat open {};
    struct stat named {};
    return fstat(fd, &open) == 0 && lstat(path.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Removes "<target>.tmp-XXXXXX" files whose writer is gone: a living writer holds the flock,
// which the system releases when a process ends in any way, kill -9 included.
void removeAbandonedTemporaries(const std::filesystem::path& target) {
    const std::string prefix = target.filename().string() + ".tmp-";
    std::error_code error;
    std::filesystem::directory_iterator entries(target.parent_path(), error);
    if (error)
        return;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0 ||
            !entry.is_regular_file(error) || entry.is_symlink(error))
            continue;
        const std::string path = entry.path().string();
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && sameFile(fd, path))
            unlink(path.c_str());
        close(fd);
    }
}

} // namespace

Result<OutputFile> OutputFile::create(const std::filesystem::path& target) {
    removeAbandonedTemporaries(target);
    for (;;) {
        std::string temporary = target.string() + ".tmp-XXXXXX";
        const int fd = mkstemp(temporary.data());
        if (fd < 0)
            return systemError(target, errno);
        // mkstemp makes the file 0600; outputs are ordinary user documents.
        if (fchmod(fd, 0644) != 0 || flock(fd, LOCK_EX) != 0) {
            const int code = errno;
            close(fd);
            unlink(temporary.c_str());
            return systemError(target, code);
        }
        // A second run's sweep may have taken the file between mkstemp and flock.
        if (sameFile(fd, temporary))
            return OutputFile(target, temporary, fd);
        close(fd);
    }
}

OutputFile::OutputFile(std::filesystem::path target, std::filesystem::path temporary, int lockFd)
    : target_(std::move(target)), temporary_(std::move(temporary)), lockFd_(lockFd) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : target_(std::move(other.target_)), temporary_(std::move(other.temporary_)),
      lockFd_(other.lockFd_) {
    other.temporary_.clear();
    other.lockFd_ = -1;
}

void OutputFile::releaseLock() {
    if (lockFd_ >= 0)
        close(lockFd_);
    lockFd_ = -1;
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        discard();
        target_ = std::move(other.target_);
        temporary_ = std::move(other.temporary_);
        lockFd_ = other.lockFd_;
        other.temporary_.clear();
        other.lockFd_ = -1;
    }
    return *this;
}

OutputFile::~OutputFile() {
    discard();
}

void OutputFile::discard() {
    if (!temporary_.empty())
        unlink(temporary_.c_str());
    temporary_.clear();
    releaseLock();
}

Result<void> OutputFile::commit() {
    if (temporary_.empty())
        return systemError(target_, ENOENT);
    // The data reach the disk before the name does: after a crash the target is the old file
    // or the new one, never an empty one.
    const int fd = open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) {
        const int code = errno;
        if (fd >= 0)
            close(fd);
        discard();
        return systemError(target_, code);
    }
    close(fd);
    if (rename(temporary_.c_str(), target_.c_str()) != 0) {
        const int code = errno;
        discard();
        return systemError(target_, code);
    }
    temporary_.clear();
    releaseLock();
    return {};
}

} // namespace spulwerk
