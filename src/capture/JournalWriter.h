// Appends a running recording's journal (recording.journal) and writes its cursor images as
// they are first seen, so that a recording cut short keeps what it had learnt. The file is
// locked while it is written: a tool that opens the folder meanwhile sees that the recording
// is still running and leaves it alone.
#pragma once

#include "base/Result.h"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace spulwerk {

// Threads: append() and writeFile() from any thread; they only queue under the lock and never
// wait for the disk. A thread of its own ("spulwerk.journal") writes what was queued at least
// every flushInterval, the files before the lines queued after them. close() and remove() on
// the owner's thread.
class JournalWriter {
public:
    static constexpr double flushInterval = 0.5; // seconds; well within a movie fragment

    // Creates <folder>/recording.journal (an old one is replaced) and locks it. Fails with
    // the system's message.
    // `periodicLine`, when given, runs on the journal's thread before each write and gives a
    // line that is appended then (the recorder's counters).
    static Result<std::unique_ptr<JournalWriter>>
    create(const std::filesystem::path& folder, std::function<std::string()> periodicLine = {});
    // Writes what is queued and closes the journal, which stays (the recording was not
    // finished).
    ~JournalWriter();
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    // One complete line (CaptureJournal's line functions).
    void append(std::string line);
    // A file of the folder (a cursor image), written whole, before any line appended later.
    void writeFile(std::filesystem::path relative, std::string content);
    // Blocks until everything queued so far is written (or failed to be).
    void flush();
    // Has everything queued so far written now rather than at the next interval; returns at once.
    void flushSoon();
    // The recording has been finished: writes nothing more, closes and removes the journal.
    void remove();

    const std::filesystem::path& path() const { return path_; }

private:
    JournalWriter(std::filesystem::path folder, int fd, std::function<std::string()> periodicLine);
    void run();
    void writeBatch(std::vector<std::pair<std::filesystem::path, std::string>> files,
                    std::string lines);
    void stop();

    const std::filesystem::path folder_;
    const std::filesystem::path path_;
    const std::function<std::string()> periodicLine_;
    int fd_ = -1; // the journal thread only, then the owner after stop()

    std::mutex mutex_; // guards the fields below
    std::condition_variable wake_;
    std::condition_variable written_;
    std::string lines_;
    std::vector<std::pair<std::filesystem::path, std::string>> files_;
    uint64_t queuedBatches_ = 0;  // raised by every append and writeFile
    uint64_t writtenBatches_ = 0; // what the journal thread has handled
    bool flushWanted_ = false;
    bool stopping_ = false;
    bool failureLogged_ = false;

    std::thread thread_;
};

} // namespace spulwerk
