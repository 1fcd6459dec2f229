// spulwerk-cli export on recording folders whose source.mov or capture.json was damaged after
// the recording: the export either finishes around the damage and names it (exit 3), or fails
// with a German message (exit 1), and never answers "Fertig" for output that lost picture or
// sound.
#include "base/TestFolder.h"
#include "demo/DemoRecording.h"
#include "media/MovieAsset.h"
#include "support/CliRun.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <fstream>
#include <functional>
#include <random>
#include <regex>

namespace spulwerk {
namespace {

namespace fs = std::filesystem;
using test::CliRun;
using test::runCli;

// Long enough for a slow sanitizer build; only a hang gets near it.
constexpr int hangLimitSeconds = 60;

std::string readText(const fs::path& file) {
    return test::TestFolder::read(file);
}

void writeText(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

void replaceInFile(const fs::path& file, const std::string& pattern, const std::string& with) {
    writeText(file, std::regex_replace(readText(file), std::regex(pattern), with));
}

// Byte offset and size of the first packet of the given kind whose time is at or after `from`.
std::pair<int64_t, int> packetAt(const fs::path& movie, AVMediaType type, double from) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, movie.c_str(), nullptr, nullptr) < 0)
        return {-1, 0};
    avformat_find_stream_info(format, nullptr);
    std::pair<int64_t, int> found{-1, 0};
    AVPacket* packet = av_packet_alloc();
    while (found.first < 0 && av_read_frame(format, packet) >= 0) {
        const AVStream* stream = format->streams[packet->stream_index];
        if (stream->codecpar->codec_type == type &&
            static_cast<double>(packet->pts) * av_q2d(stream->time_base) >= from)
            found = {packet->pos, packet->size};
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return found;
}

double trackSeconds(const fs::path& movie, TrackType type) {
    auto asset = MovieAsset::open(movie);
    if (!asset || asset.value().tracks(type).empty())
        return 0;
    return asset.value().tracks(type).front().durationSeconds;
}

struct DamageCase {
    const char* name;
    std::function<void(const fs::path& folder)> damage;
    int status;
    // Matched against standard output (exit 3) or standard error (exit 1).
    const char* text;
};

class DamagedSource : public testing::TestWithParam<DamageCase> {
protected:
    // One 3-second demo, copied for each case.
    static void SetUpTestSuite() {
        pristine = new test::TestFolder();
        DemoOptions options;
        options.seconds = 3;
        options.width = 320;
        options.height = 180;
        Result<void> written = writeDemoRecording(pristine->path() / "recording", options);
        ASSERT_TRUE(written) << written.error().message;
        writeText(pristine->path() / "recording/project.json", R"({"exportHeight": 360})");
    }
    static void TearDownTestSuite() {
        delete pristine;
        pristine = nullptr;
    }
    void SetUp() override {
        folder = scratch.path() / "recording";
        fs::copy(pristine->path() / "recording", folder, fs::copy_options::recursive);
    }

    static test::TestFolder* pristine;
    test::TestFolder scratch;
    fs::path folder;
};
test::TestFolder* DamagedSource::pristine = nullptr;

TEST_P(DamagedSource, ExportNamesTheDamageOrFails) {
    const DamageCase& c = GetParam();
    c.damage(folder);
    const CliRun run = runCli("export " + test::quoted(folder), hangLimitSeconds);
    ASSERT_NE(run.status, -1) << "the export hung";
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    const std::string& said = c.status == 3 ? run.out : run.err;
    EXPECT_TRUE(std::regex_search(said, std::regex(c.text))) << said;
    EXPECT_EQ(run.out.find("Fertig"), std::string::npos) << run.out;
    if (run.status == 3) { // what the text claims is what the file holds
        const fs::path movie = folder / "studio-output.mp4";
        const double video = trackSeconds(movie, TrackType::video);
        EXPECT_GT(video, 0.5);
        EXPECT_NEAR(trackSeconds(movie, TrackType::audio), video, 0.1);
    } else {
        EXPECT_FALSE(fs::exists(folder / "studio-output.mp4"));
    }
}

void truncateTo(const fs::path& file, uintmax_t size) {
    fs::resize_file(file, size);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedSource,
    testing::Values(
        // Heavy damage throughout: finished around it, or refused; never "Fertig".
        DamageCase{"HundredRandomBytes",
                   [](const fs::path& folder) {
                       const fs::path movie = folder / "source.mov";
                       std::string bytes = readText(movie);
                       std::mt19937 random(8);
                       std::uniform_int_distribution<size_t> at(0, bytes.size() - 1);
                       for (int i = 0; i < 100; ++i)
                           bytes[at(random)] = static_cast<char>(random());
                       writeText(movie, bytes);
                   },
                   3, "^Exportiert mit Lücken: .*\nKein lesbare"},
        // One frame is no video.
        DamageCase{"OnlyTheFirstVideoPacket",
                   [](const fs::path& folder) {
                       const fs::path movie = folder / "source.mov";
                       auto [pos, size] = packetAt(movie, AVMEDIA_TYPE_VIDEO, 0);
                       ASSERT_GE(pos, 0);
                       truncateTo(movie, static_cast<uintmax_t>(pos + size));
                   },
                   1,
                   "^Export fehlgeschlagen: source.mov enthält kein lesbares Video: höchstens "
                   "ein Bild ließ sich dekodieren.\n$"},
        // The sound goes on behind the damaged packets; only their stretch is silent.
        DamageCase{"ZeroedBlockInTheSound",
                   [](const fs::path& folder) {
                       const fs::path movie = folder / "source.mov";
                       auto [pos, size] = packetAt(movie, AVMEDIA_TYPE_AUDIO, 1.0);
                       ASSERT_GE(pos, 0);
                       std::string bytes = readText(movie);
                       std::fill_n(bytes.begin() + pos, 4096, '\0');
                       writeText(movie, bytes);
                   },
                   3,
                   "^Exportiert mit Lücken: 3.0 s.*\nKein lesbarer Ton \\(Systemton\\) bei 1\\."},
        // The video ends where the picture does, instead of a frozen tail.
        DamageCase{"CutInHalf",
                   [](const fs::path& folder) {
                       const fs::path movie = folder / "source.mov";
                       truncateTo(movie, fs::file_size(movie) / 2);
                   },
                   3, "\nsource.mov enthält Bild nur bis [0-9.]+ s, die Aufnahme ist 3.00 s lang"},
        DamageCase{"PixelWidthZero",
                   [](const fs::path& folder) {
                       replaceInFile(folder / "capture.json", "\"pixelWidth\": 320",
                                     "\"pixelWidth\": 0");
                   },
                   1,
                   "^Export fehlgeschlagen: capture.json nennt eine unbrauchbare Bildgröße \\(0 × "
                   "180\\).\n$"},
        DamageCase{"PointPixelScaleZero",
                   [](const fs::path& folder) {
                       replaceInFile(folder / "capture.json", "\"pointPixelScale\": 1.0",
                                     "\"pointPixelScale\": 0");
                   },
                   1, "^Export fehlgeschlagen: capture.json nennt einen unbrauchbaren Maßstab"},
        // Bounded by what the movie holds, not by the promise (which is read as at most four
        // weeks).
        DamageCase{"DurationOfABillionSeconds",
                   [](const fs::path& folder) {
                       replaceInFile(folder / "capture.json", "\"duration\": 3.0",
                                     "\"duration\": 1e9");
                   },
                   3,
                   "^Exportiert mit Lücken: 3.0 s.*\nsource.mov enthält Bild nur bis 3.00 s, die "
                   "Aufnahme ist 2419200.00 s lang"}),
    [](const testing::TestParamInfo<DamageCase>& param) { return std::string(param.param.name); });

// The check video refuses what the export refuses, with the same reason.
TEST_F(DamagedSource, CheckVideoValidatesCaptureInfoAsTheExportDoes) {
    replaceInFile(folder / "capture.json", "\"pointPixelScale\": 1.0", "\"pointPixelScale\": 0");
    const CliRun exported = runCli("export " + test::quoted(folder), hangLimitSeconds);
    const CliRun checked = runCli("check " + test::quoted(folder), hangLimitSeconds);
    EXPECT_EQ(exported.status, 1);
    EXPECT_EQ(checked.status, 1);
    const std::string reason = exported.err.substr(exported.err.find(": ") + 2);
    EXPECT_EQ(checked.err, "Prüfvideo fehlgeschlagen: " + reason);
}

} // namespace
} // namespace spulwerk
