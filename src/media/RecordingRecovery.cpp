// The completion of an unfinished recording folder: the movie is scanned packet by packet (no
// decoding) for its frames and its end, the journal turned into pointer.json.
#include "media/RecordingRecovery.h"

#include "base/Log.h"
#include "base/NumberFormat.h"
#include "media/MediaInput.h"
#include "recording/CaptureInfo.h"
#include "recording/CaptureJournal.h"
#include "recording/RawPointerData.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace spulwerk {

namespace {

namespace fs = std::filesystem;

constexpr const char* noPictureKept = "In source.mov ist kein einziges Bild erhalten.";

struct MovieFacts {
    int64_t videoFrames = 0;
    // From the first picture to the end of the last, or to the end of a sound track that
    // breaks off up to a fragment before it: the tracks of a movie cut short end a little
    // apart, and a recording lasts as long as every track goes on.
    double duration = 0;
};

// How far apart the tracks of a movie cut short may end: one fragment of the recorder's.
constexpr double tracksEndApart = 2.0;

// The movie's index (its top-level "moov" box) goes out with the first fragment: a recording
// killed before that has left a file with no picture in it, not a damaged one.
bool hasMovieIndex(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0)
        return true; // the reader's own message says why
    struct stat status {};
    const off_t size = ::fstat(fd, &status) == 0 ? status.st_size : 0;
    bool found = false;
    for (off_t at = 0; at + 8 <= size;) {
        std::array<unsigned char, 16> header{};
        if (::pread(fd, header.data(), header.size(), at) < 8)
            break;
        uint64_t boxSize = (uint64_t(header[0]) << 24) | (uint64_t(header[1]) << 16) |
                           (uint64_t(header[2]) << 8) | uint64_t(header[3]);
        if (std::equal(header.begin() + 4, header.begin() + 8, "moov")) {
            found = true;
            break;
        }
        if (boxSize == 1) { // a 64-bit size follows the type
            boxSize = 0;
            for (size_t i = 8; i < 16; ++i)
                boxSize = (boxSize << 8) | header[i];
        }
        if (boxSize < 8) // 0: the box reaches to the end of the file
            break;
        at += static_cast<off_t>(std::min<uint64_t>(boxSize, uint64_t(size)));
    }
    ::close(fd);
    return found;
}

// The last picture of a fragment cut short may carry no duration; like a finished recording,
// the movie lasts at least a frame beyond it.
Result<MovieFacts> scanMovie(const fs::path& path, double frameSeconds) {
    std::error_code error;
    if (!fs::is_regular_file(path, error))
        return Error{"source.mov fehlt im Aufnahmeordner"};
    auto opened = media::openInput(path);
    if (!opened && !hasMovieIndex(path))
        return Error{noPictureKept};
    if (!opened)
        return Error{"source.mov kann nicht gelesen werden (" + opened.error().message + ")"};
    AVFormatContext* format = opened.value().get();
    MovieFacts facts;
    double videoStart = std::numeric_limits<double>::infinity();
    double end = 0;
    std::map<int, double> soundEnds; // by stream
    ff::Packet packet = ff::makePacket();
    // A movie cut short ends with a damaged fragment at worst: what came before it counts.
    while (av_read_frame(format, packet.get()) >= 0) {
        const AVStream* stream = format->streams[packet->stream_index];
        const AVMediaType type = stream->codecpar->codec_type;
        if (packet->pts != AV_NOPTS_VALUE &&
            (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO)) {
            const double base = av_q2d(stream->time_base);
            const double start = static_cast<double>(packet->pts) * base;
            const double length =
                static_cast<double>(std::max<int64_t>(packet->duration, 0)) * base;
            if (type == AVMEDIA_TYPE_VIDEO) {
                ++facts.videoFrames;
                videoStart = std::min(videoStart, start);
                end = std::max(end, start + std::max(length, frameSeconds));
            } else {
                double& soundEnd = soundEnds.try_emplace(packet->stream_index, start).first->second;
                soundEnd = std::max(soundEnd, start + length);
            }
        }
        av_packet_unref(packet.get());
    }
    if (facts.videoFrames == 0)
        return Error{noPictureKept};
    // A sound track that breaks off much earlier is damage the export names; one that ends a
    // little before the picture ends the recording, so that every track of it is whole.
    for (const auto& [stream, soundEnd] : soundEnds)
        if (soundEnd < end && soundEnd > end - tracksEndApart)
            end = std::max(soundEnd, videoStart + frameSeconds);
    facts.duration = std::max(0.0, end - videoStart);
    return facts;
}

// The journal's lock: the recorder holds it while it runs; a completion holds it so that a
// second one waits for nothing and finds the folder finished.
class JournalLock {
public:
    explicit JournalLock(const fs::path& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW)) {}
    ~JournalLock() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    JournalLock(const JournalLock&) = delete;
    JournalLock& operator=(const JournalLock&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

} // namespace

Result<std::optional<RecoveredRecording>> completeUnfinishedRecording(const fs::path& folder) {
    const fs::path journalPath = folder / CaptureJournal::fileName;
    struct stat status {};
    if (::lstat(journalPath.c_str(), &status) != 0)
        return std::optional<RecoveredRecording>{};
    if (!S_ISREG(status.st_mode))
        return Error{std::string(CaptureJournal::fileName) + " ist keine gewöhnliche Datei."};
    JournalLock lock(journalPath);
    if (lock.fd() < 0)
        return Error{std::string(CaptureJournal::fileName) + " kann nicht gelesen werden."};
    if (::flock(lock.fd(), LOCK_EX | LOCK_NB) != 0)
        return Error{"Die Aufnahme in diesem Ordner läuft noch."};
    // Another tool may have completed the folder while this one waited to open it.
    if (::lstat(journalPath.c_str(), &status) != 0)
        return std::optional<RecoveredRecording>{};

    CaptureInfo info;
    CaptureJournal journal;
    try {
        info = CaptureInfo::load(folder);
        journal = CaptureJournal::load(folder);
    } catch (const std::exception& error) {
        return Error{error.what()};
    }
    if (!journal.timeBase)
        return Error{"Die abgebrochene Aufnahme hat kein einziges Bild aufgenommen."};
    Result<MovieFacts> movie =
        scanMovie(folder / "source.mov", info.fps > 0 ? 1.0 / static_cast<double>(info.fps) : 0);
    if (!movie)
        return movie.error();

    const double t0 = journal.timeBase->t0HostClock;
    const Geometry geometry(
        Rect{info.displayX, info.displayY, info.displayWidth, info.displayHeight},
        Rect{info.contentX, info.contentY, info.contentWidth, info.contentHeight},
        info.pointPixelScale, Size{double(info.pixelWidth), double(info.pixelHeight)});
    std::optional<std::vector<RawWindowFrame>> windowFrames;
    if (info.sourceKind == "window")
        windowFrames = journal.windowFrames;
    const PointerTrack track = makePointerTrack(journal.events, journal.cursorChanges,
                                                journal.cursorImages, windowFrames, t0, geometry);

    info.createdAt = CaptureInfo::createdAtNow();
    info.t0HostClock = t0;
    info.t0MediaTime = journal.timeBase->t0MediaTime;
    info.duration = movie.value().duration;
    info.framesWritten = movie.value().videoFrames;
    info.framesSkippedIdle = journal.counts.framesSkippedIdle;
    info.framesDroppedBackpressure = journal.counts.framesDroppedBackpressure;
    info.cursorPollsWithoutCursor = journal.counts.cursorPollsWithoutCursor;
    info.pointerEvents = static_cast<int64_t>(track.events.size());
    try {
        track.save(folder);
        info.save(folder);
    } catch (const std::exception& error) {
        return Error{error.what()};
    }
    std::error_code ignored;
    fs::remove(journalPath, ignored);

    const std::string text =
        "Aufnahme nach einem Abbruch wiederhergestellt: " + fixedDecimal(info.duration, 1) +
        " s, " + std::to_string(info.framesWritten) + " Bilder, " +
        std::to_string(info.pointerEvents) + " Zeigerereignisse, " +
        std::to_string(journal.damagedLines) + " beschädigte Journalzeilen";
    Log::write(info.sourceKind == "device" ? "Device" : "Capture", text);
    return std::optional<RecoveredRecording>{
        RecoveredRecording{info.duration, info.framesWritten, info.pointerEvents}};
}

} // namespace spulwerk
