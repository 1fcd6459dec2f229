// An output file written beside its final name and put in place whole: the data go to a
// temporary file in the same folder (the same file system, so that the rename is atomic),
// which replaces the target only in commit(); every other way out removes it. Neither a
// reader, nor a second run at the same time, nor an interruption sees half a file under the
// target's name, and an earlier good file stays until the new one is complete.
#pragma once

#include "base/Result.h"

#include <filesystem>

namespace spulwerk {

class OutputFile {
public:
    // Creates the empty temporary file "<target>.tmp-XXXXXX" (mode 0644) and holds a lock on
    // it while it is in use. Temporary files of the same target that nobody holds any more
    // (left by a run that was killed) are removed first. Fails with the target's name and the
    // system's message.
    static Result<OutputFile> create(const std::filesystem::path& target);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Removes the temporary file unless commit() put it in place.
    ~OutputFile();

    const std::filesystem::path& target() const { return target_; }
    // Where the writer writes.
    const std::filesystem::path& temporary() const { return temporary_; }

    // Flushes the temporary file to disk and renames it over the target (a symbolic link at
    // the target is replaced, never written through). On failure the temporary file is
    // removed and the target is left as it was.
    Result<void> commit();
    // Removes the temporary file now.
    void discard();

private:
    OutputFile(std::filesystem::path target, std::filesystem::path temporary, int lockFd);
    void releaseLock();

    std::filesystem::path target_;
    std::filesystem::path temporary_; // empty once committed or discarded
    int lockFd_ = -1;                 // open on the temporary file, holding its flock
};

} // namespace spulwerk
