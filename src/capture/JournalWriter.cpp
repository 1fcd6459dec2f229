// The journal's writer thread: batches of queued files and lines, written with plain write()
// calls, so that a killed process loses nothing that reached the kernel.
#include "capture/JournalWriter.h"

#include "base/AtomicFile.h"
#include "base/Log.h"
#include "base/SystemErrorText.h"
#include "recording/CaptureJournal.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>

namespace spulwerk {

namespace {

// Lines that could not be written (a full disk) are kept for the next try, up to this much.
constexpr size_t kMaxPendingBytes = size_t{64} << 20;

} // namespace

Result<std::unique_ptr<JournalWriter>>
JournalWriter::create(const std::filesystem::path& folder,
                      std::function<std::string()> periodicLine) {
    const std::filesystem::path path = folder / CaptureJournal::fileName;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return Error{systemErrorText(errno)};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        Error error{systemErrorText(errno)};
        ::close(fd);
        return error;
    }
    return std::unique_ptr<JournalWriter>(new JournalWriter(folder, fd, std::move(periodicLine)));
}

JournalWriter::JournalWriter(std::filesystem::path folder, int fd,
                             std::function<std::string()> periodicLine)
    : folder_(std::move(folder)), path_(folder_ / CaptureJournal::fileName),
      periodicLine_(std::move(periodicLine)), fd_(fd) {
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "spulwerk.journ");
        run();
    });
}

JournalWriter::~JournalWriter() {
    stop();
    if (fd_ >= 0)
        ::close(fd_);
}

void JournalWriter::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ && !thread_.joinable())
            return;
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void JournalWriter::append(std::string line) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        if (lines_.size() + line.size() > kMaxPendingBytes)
            return;
        lines_ += line;
        ++queuedBatches_;
    }
}

void JournalWriter::writeFile(std::filesystem::path relative, std::string content) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        // Lines already queued go first, so the order of the folder's files follows the calls.
        files_.emplace_back(std::move(relative), std::move(content));
        ++queuedBatches_;
    }
    wake_.notify_all();
}

void JournalWriter::flush() {
    std::unique_lock lock(mutex_);
    const uint64_t target = queuedBatches_;
    if (stopping_ || writtenBatches_ >= target)
        return;
    flushWanted_ = true;
    wake_.notify_all();
    written_.wait(lock, [&] { return writtenBatches_ >= target || !thread_.joinable(); });
}

void JournalWriter::flushSoon() {
    std::lock_guard lock(mutex_);
    flushWanted_ = true;
    wake_.notify_all();
}

void JournalWriter::remove() {
    stop();
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void JournalWriter::run() {
    const auto interval = std::chrono::duration<double>(flushInterval);
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait_for(lock, interval,
                       [&] { return stopping_ || !files_.empty() || flushWanted_; });
        if (periodicLine_) {
            lock.unlock();
            std::string periodic = periodicLine_();
            lock.lock();
            lines_ += periodic;
        }
        std::vector<std::pair<std::filesystem::path, std::string>> files = std::move(files_);
        files_.clear();
        std::string lines = std::move(lines_);
        lines_.clear();
        const uint64_t batch = queuedBatches_;
        const bool last = stopping_;
        flushWanted_ = false;
        lock.unlock();
        writeBatch(std::move(files), std::move(lines));
        lock.lock();
        writtenBatches_ = batch;
        written_.notify_all();
        if (last)
            return;
    }
}

void JournalWriter::writeBatch(std::vector<std::pair<std::filesystem::path, std::string>> files,
                               std::string lines) {
    auto logFailure = [this](const std::string& what) {
        std::lock_guard lock(mutex_);
        if (failureLogged_)
            return;
        failureLogged_ = true;
        Log::write("Capture", "Journal: " + what);
    };
    for (auto& [relative, content] : files) {
        try {
            const std::filesystem::path target = folder_ / relative;
            std::filesystem::create_directories(target.parent_path());
            writeFileAtomically(target, content);
        } catch (const std::exception& error) {
            logFailure(relative.string() + ": " + error.what());
        }
    }
    size_t done = 0;
    while (done < lines.size()) {
        ssize_t n = ::write(fd_, lines.data() + done, lines.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            logFailure(std::strerror(errno));
            // Kept for the next try (the disk may have room again), in front of newer lines.
            std::lock_guard lock(mutex_);
            lines_.insert(0, lines, done, std::string::npos);
            return;
        }
        done += static_cast<size_t>(n);
    }
}

} // namespace spulwerk
