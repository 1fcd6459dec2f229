#include "base/OutputFile.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace spulwerk {

namespace {

Error systemError(const std::filesystem::path& target, int code) {
    return Error{target.filename().string() + ": " +
                 std::error_code(code, std::generic_category()).message()};
}

} // namespace

Result<OutputFile> OutputFile::create(const std::filesystem::path& target) {
    std::string temporary = target.string() + ".tmp-XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        return systemError(target, errno);
    // mkstemp makes the file 0600; outputs are ordinary user documents.
    const int modeResult = fchmod(fd, 0644);
    const int modeError = errno;
    close(fd);
    if (modeResult != 0) {
        unlink(temporary.c_str());
        return systemError(target, modeError);
    }
    return OutputFile(target, temporary);
}

OutputFile::OutputFile(std::filesystem::path target, std::filesystem::path temporary)
    : target_(std::move(target)), temporary_(std::move(temporary)) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : target_(std::move(other.target_)), temporary_(std::move(other.temporary_)) {
    other.temporary_.clear();
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        discard();
        target_ = std::move(other.target_);
        temporary_ = std::move(other.temporary_);
        other.temporary_.clear();
    }
    return *this;
}

OutputFile::~OutputFile() {
    discard();
}

void OutputFile::discard() {
    if (temporary_.empty())
        return;
    unlink(temporary_.c_str());
    temporary_.clear();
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
    return {};
}

} // namespace spulwerk
