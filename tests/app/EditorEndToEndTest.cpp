// The studio editor as a user works with it, on a private Xvfb with openbox: spulwerk opened
// with --open-editor on a demo recording and driven only by XTest (pointer and keys), then
// project.json and the exported movie checked.
//
// The controls are found the way a screen reader finds them: through the accessibility tree
// that Qt publishes over AT-SPI, by role, name and the row they sit in. Positions therefore
// follow the real layout with whatever fonts the machine has. The time is set with the
// editor's own keys (Shift+→), undo with Ctrl+Z.
//
// With SPULWERK_TEST_SHOTS set to a folder, screenshots of the editor are written there
// (editor-e2e-*.png).
#include "demo/DemoRecording.h"
#include "media/FrameGrabber.h"
#include "media/MovieAsset.h"
#include "recording/ProjectSettings.h"
#include "render/Composition.h"
#include "render/PreviewImage.h"
#include "studio/TimelineModel.h"
#include "support/AccessibilityBus.h"
#include "support/PulseServerFixture.h"
#include "support/TestWindow.h"
#include "support/XServerFixture.h"

#include "base/TestFolder.h"

#include <gmock/gmock.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace spulwerk::test {
namespace {

namespace fs = std::filesystem;
using ::testing::DoubleNear;
using ::testing::ElementsAre;

const QString button = QStringLiteral("push button");
const QString toggle = QStringLiteral("check box"); // a segment of a segmented control
const QString slider = QStringLiteral("slider");
const QString comboBox = QStringLiteral("combo box");
const QString label = QStringLiteral("label");

constexpr double fps = 30;
// Generous for a loaded two-core machine; the waits poll and end as soon as the editor shows
// the result.
constexpr double uiTimeout = 30;
constexpr double exportTimeout = 150;

// The spot of the demo desktop that is masked: the bar chart with its labels (fractions of
// the source picture), which the added zoom keeps in view.
constexpr double maskLeft = 0.55, maskTop = 0.28, maskRight = 0.85, maskBottom = 0.46;

// Mean absolute difference of the colour channels over the pixels where `where` is true.
double meanDifference(const BgraImage& a, const BgraImage& b, const std::vector<bool>& where) {
    double sum = 0;
    int64_t count = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uint8_t* rowA = a.data() + static_cast<ptrdiff_t>(y) * a.stride();
        const uint8_t* rowB = b.data() + static_cast<ptrdiff_t>(y) * b.stride();
        for (int x = 0; x < a.width(); ++x) {
            if (!where[static_cast<size_t>(y) * a.width() + x])
                continue;
            for (int c = 0; c < 3; ++c)
                sum += std::abs(int(rowA[4 * x + c]) - int(rowB[4 * x + c]));
            ++count;
        }
    }
    return count ? sum / (3.0 * static_cast<double>(count)) : 0;
}

// The pixels where two pictures differ clearly (more than compression noise).
std::vector<bool> differingPixels(const BgraImage& a, const BgraImage& b, int64_t* count) {
    std::vector<bool> where(static_cast<size_t>(a.width()) * a.height(), false);
    *count = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uint8_t* rowA = a.data() + static_cast<ptrdiff_t>(y) * a.stride();
        const uint8_t* rowB = b.data() + static_cast<ptrdiff_t>(y) * b.stride();
        for (int x = 0; x < a.width(); ++x) {
            int most = 0;
            for (int c = 0; c < 3; ++c)
                most = std::max(most, std::abs(int(rowA[4 * x + c]) - int(rowB[4 * x + c])));
            if (most > 40) {
                where[static_cast<size_t>(y) * a.width() + x] = true;
                ++*count;
            }
        }
    }
    return where;
}

class EditorEndToEndTest : public XServerFixture {
protected:
    // Room for the editor with its webcam card (1320 × 950 and the title bar).
    XServer::Options serverOptions() const override { return {1600, 1040, true}; }

    void SetUp() override {
        std::string why;
        ASSERT_TRUE(pulse.start(&why)) << why; // also points HOME and XDG_* at its folder
        XServerFixture::SetUp();
        input = std::make_unique<TestDisplay>();
        bus = std::make_unique<AccessibilityBus>(); // its sockets in the private folders
    }
    void TearDown() override {
        program.reset();
        bus.reset();
        input.reset();
        XServerFixture::TearDown();
        pulse.stop();
    }

    fs::path demo() {
        DemoOptions options;
        options.seconds = 8;
        options.width = 1280;
        options.height = 720;
        options.fps = static_cast<int>(fps);
        options.webcam = true;
        options.encoder = VideoEncoder::libx264;
        options.keyFrameInterval = 15;
        fs::path folder = scratch.path() / "Demo";
        Result<void> written = writeDemoRecording(folder, options);
        EXPECT_TRUE(written) << (written ? "" : written.error().message);
        return folder;
    }

    void openEditor(const fs::path& folder) {
        program = std::make_unique<ChildProcess>(
            std::vector<std::string>{SPULWERK_PROGRAM, "--open-editor", folder.string()}, false,
            bus->programEnvironment());
        title = QStringLiteral("Spulwerk \u2013 ") + QString::fromStdString(folder.filename());
    }

    // The editor window's part of the accessibility tree, read now.
    AccessibleSnapshot editor() { return bus->snapshot().window(title); }
    // Reads the editor's tree until `condition` holds; a failure names what was on screen.
    AccessibleSnapshot
    waitForEditor(const std::function<bool(const AccessibleSnapshot&)>& condition,
                  const std::string& what, double seconds = uiTimeout) {
        AccessibleSnapshot last({});
        bool held = false;
        bus->waitFor(
            [&](const AccessibleSnapshot& all) {
                last = all.window(title);
                held = condition(last);
                return held;
            },
            seconds);
        EXPECT_TRUE(held) << "waiting for " << what << "; the editor shows:\n" << last.describe();
        return last;
    }
    AccessibleSnapshot waitForLabel(const QString& prefix, double seconds = uiTimeout) {
        return waitForEditor(
            [&](const AccessibleSnapshot& t) { return t.labelStartingWith(prefix).has_value(); },
            "a label \"" + prefix.toStdString() + "…\"", seconds);
    }

    void click(const AccessibleNode& target) {
        input->click(target.centre().x(), target.centre().y());
    }
    // Clicks the control `find` picks once it is enabled and in the same place in two
    // readings in a row: a row that a changed label re-centred has been laid out again.
    void clickSettled(
        const std::function<std::optional<AccessibleNode>(const AccessibleSnapshot&)>& find,
        const std::string& what) {
        std::optional<QRect> previous;
        std::optional<AccessibleNode> target;
        waitForEditor(
            [&](const AccessibleSnapshot& t) {
                std::optional<AccessibleNode> found = find(t);
                const bool settled = found && found->enabled && previous == found->extents;
                previous = found ? std::optional(found->extents) : std::nullopt;
                target = found;
                return settled;
            },
            what);
        if (target)
            click(*target);
    }
    // Clicks the button `name` of the row headed `row` ("TRIM", "Auflösung", …).
    void clickInRow(const QString& row, const QString& role, const QString& name) {
        clickSettled([&](const AccessibleSnapshot& t) { return t.inRow(row, role, name); },
                     "\"" + name.toStdString() + "\" in the row " + row.toStdString());
    }

    // Clicks the only button named `name`.
    void clickButton(const QString& name) {
        clickSettled([&](const AccessibleSnapshot& t) { return t.find(button, name); },
                     "the button \"" + name.toStdString() + "\"");
    }

    // Keys through XTest to the focused window, as xdotool types them ("shift+Right").
    void key(const std::string& keys) {
        std::string command = "DISPLAY=" + display() + " xdotool key " + keys;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    // Shift+→ until the playhead is at `seconds` (whole seconds ahead of it).
    void stepTo(int seconds) {
        for (;;) {
            AccessibleSnapshot tree =
                waitForEditor([](const AccessibleSnapshot& t) { return timeShown(t).has_value(); },
                              "the time label");
            std::optional<double> now = timeShown(tree);
            if (!now || *now >= seconds - 0.001)
                break;
            const double next = std::round(*now) + 1;
            key("shift+Right");
            waitForLabel(QString::asprintf("%.3f s", next));
        }
        waitForLabel(QString::asprintf("%.3f s \u00b7 Bild %d", double(seconds),
                                       int(std::lround(seconds * fps))));
    }
    // The playhead as the time label shows it ("3.000 s · Bild 90").
    static std::optional<double> timeShown(const AccessibleSnapshot& tree) {
        for (const AccessibleNode& node : tree.all(label)) {
            QString text = node.name;
            if (!text.contains(QStringLiteral(" s \u00b7 Bild ")))
                continue;
            bool ok = false;
            double t = text.section(QLatin1Char(' '), 0, 0).toDouble(&ok);
            if (ok)
                return t;
        }
        return std::nullopt;
    }

    // The preview: the largest plain area of the editor above the transport row.
    static std::optional<QRect> previewBounds(const AccessibleSnapshot& tree) {
        auto play = tree.find(button, QStringLiteral("Abspielen"));
        if (!play)
            return std::nullopt;
        std::optional<QRect> best;
        for (const AccessibleNode& node : tree.all(QStringLiteral("filler"))) {
            const QRect& r = node.extents;
            if (r.bottom() >= play->extents.top() || r.isEmpty())
                continue;
            if (!best || r.width() * r.height() > best->width() * best->height())
                best = r;
        }
        return best;
    }

    std::optional<ProjectSettings> saved(const fs::path& folder) const {
        std::ifstream in(folder / ProjectSettings::fileName);
        if (!in)
            return std::nullopt;
        std::stringstream text;
        text << in.rdbuf();
        return ProjectSettings::decode(text.str());
    }
    // Waits until project.json holds what `condition` asks for (the delayed save).
    ProjectSettings waitForSaved(const fs::path& folder,
                                 const std::function<bool(const ProjectSettings&)>& condition,
                                 const std::string& what) {
        std::optional<ProjectSettings> last;
        bool held = waitFor(
            [&] {
                last = saved(folder);
                return last && condition(*last);
            },
            uiTimeout);
        EXPECT_TRUE(held) << "project.json never showed " << what << ":\n"
                          << (last ? last->encode() : std::string("(none)"));
        return last.value_or(ProjectSettings{});
    }

    void screenshot(const std::string& name) {
        const char* folder = std::getenv("SPULWERK_TEST_SHOTS");
        if (!folder || !*folder)
            return;
        std::string command = "DISPLAY=" + display() + " import -window root '" +
                              std::string(folder) + "/editor-e2e-" + name + ".png'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }

    PulseServer pulse;
    TestFolder scratch;
    std::unique_ptr<AccessibilityBus> bus;
    std::unique_ptr<TestDisplay> input;
    std::unique_ptr<ChildProcess> program;
    QString title;
};

TEST_F(EditorEndToEndTest, TrimCutMaskZoomUndoAndExportAsAUserDoesThem) {
    const fs::path folder = demo();
    openEditor(folder);
    waitForEditor(
        [](const AccessibleSnapshot& t) {
            return t.find(button, QStringLiteral("Video rendern")) &&
                   t.labelStartingWith(QStringLiteral("0.000 s"));
        },
        "the editor", 60);
    // Keys go to the focused window: the editor, opened last, has the focus.
    waitForEditor(
        [&](const AccessibleSnapshot& t) {
            for (const AccessibleNode& node : t.nodes())
                if (node.name == title && node.active)
                    return true;
            return false;
        },
        "the editor window to be active");
    screenshot("editor-opened");

    // 1080p export, so that the export stays short.
    clickInRow(QStringLiteral("Aufl\u00f6sung"), toggle, QStringLiteral("1080p"));
    waitForSaved(
        folder, [](const ProjectSettings& s) { return s.exportHeight == 1080; }, "1080p");

    // The automatic zoom goes: the stored list is empty, the zooms are edited by hand.
    clickInRow(QStringLiteral("ZOOMS"), button, QStringLiteral("L\u00f6schen"));
    waitForEditor(
        [](const AccessibleSnapshot& t) {
            return t.find(comboBox, QStringLiteral("keine")) &&
                   t.find(label, QStringLiteral("von Hand bearbeitet"));
        },
        "no zooms, edited by hand");

    // Trim start at 1 s.
    stepTo(1);
    clickInRow(QStringLiteral("TRIM"), button, QStringLiteral("Anfang = hier"));
    waitForLabel(QStringLiteral("Bereich: 1.000 \u2013 8.000 s (Bild 30 \u2013 240)"));

    // A cut from 2 s to 3 s.
    stepTo(2);
    clickInRow(QStringLiteral("SCHNITT"), button, QStringLiteral("Von hier"));
    waitForLabel(QStringLiteral("Anfang bei 2.00 s gesetzt"));
    stepTo(3);
    clickInRow(QStringLiteral("SCHNITT"), button, QStringLiteral("Bis hier"));
    waitForLabel(QStringLiteral("Geschnitten: 2.00\u20133.00 s"));

    // A mask over the chart, drawn on the preview at zoom 1 (no zooms in effect).
    clickInRow(QStringLiteral("VERPIXELN"), button, QStringLiteral("Bereich aufziehen"));
    AccessibleSnapshot drawing =
        waitForLabel(QStringLiteral("Rechteck in der Vorschau aufziehen (Esc bricht ab)"));
    std::optional<QRect> preview = previewBounds(drawing);
    ASSERT_TRUE(preview) << drawing.describe();
    {
        // The picture is fitted into the preview (16:9 canvas); the screen fills the canvas
        // inside the padding on every side.
        const double scale = std::min(preview->width() / 16.0, preview->height() / 9.0);
        const double pictureWidth = 16 * scale, pictureHeight = 9 * scale;
        const double left = preview->left() + (preview->width() - pictureWidth) / 2;
        const double top = preview->top() + (preview->height() - pictureHeight) / 2;
        const double padding = ProjectSettings{}.padding;
        auto at = [&](double fx, double fy) {
            return QPoint(static_cast<int>(std::lround(left + (padding + fx * (1 - 2 * padding)) *
                                                                  pictureWidth)),
                          static_cast<int>(std::lround(top + (padding + fy * (1 - 2 * padding)) *
                                                                 pictureHeight)));
        };
        const QPoint from = at(maskLeft, maskTop), to = at(maskRight, maskBottom);
        input->movePointer(from.x(), from.y());
        input->button(1, true);
        for (int step = 1; step <= 12; ++step)
            input->movePointer(from.x() + (to.x() - from.x()) * step / 12,
                               from.y() + (to.y() - from.y()) * step / 12);
        screenshot("mask-drawing");
        input->button(1, false);
    }
    waitForLabel(QStringLiteral("1 Bereich, gilt f\u00fcrs ganze Video"));

    // A zoom at 4 s; the playhead moves one second into it.
    stepTo(4);
    clickInRow(QStringLiteral("ZOOMS"), button, QStringLiteral("Hier hinzuf\u00fcgen"));
    waitForEditor(
        [](const AccessibleSnapshot& t) {
            return t.find(comboBox, QStringLiteral("Zoom 1: 4.0 \u2013 6.5 s")) &&
                   t.labelStartingWith(QStringLiteral("5.000 s"));
        },
        "the added zoom");

    // Trim end at 7 s.
    stepTo(7);
    clickInRow(QStringLiteral("TRIM"), button, QStringLiteral("Ende = hier"));
    waitForLabel(QStringLiteral("Bereich: 1.000 \u2013 7.000 s (Bild 30 \u2013 210)"));
    screenshot("zoom-row-by-hand");

    // The padding slider dragged to the right by its handle, then undone with one Ctrl+Z.
    const ProjectSettings before = waitForSaved(
        folder, [](const ProjectSettings& s) { return s.trimEnd == 7.0; }, "the trim end");
    {
        AccessibleSnapshot tree = editor();
        std::optional<AccessibleNode> padding = tree.inRow(QStringLiteral("Rand"), slider);
        ASSERT_TRUE(padding) << tree.describe();
        const QRect& r = padding->extents;
        // The handle sits at the value's share of the groove; it is about as wide as high.
        const double share = before.padding / 0.14;
        const int handle = r.height();
        const int x =
            r.left() + handle / 2 + static_cast<int>(std::lround(share * (r.width() - handle)));
        const int y = r.center().y();
        input->movePointer(x, y);
        input->button(1, true);
        for (int step = 1; step <= 10; ++step)
            input->movePointer(x + 3 * step, y);
        input->button(1, false);
    }
    const ProjectSettings dragged = waitForSaved(
        folder, [&](const ProjectSettings& s) { return s.padding > before.padding + 1e-6; },
        "a wider padding");
    key("ctrl+z");
    const ProjectSettings undone = waitForSaved(
        folder, [&](const ProjectSettings& s) { return s.padding == before.padding; },
        "the padding undone");
    EXPECT_EQ(undone, before) << "one Ctrl+Z takes back the whole drag and nothing else";

    // Export.
    clickButton(QStringLiteral("Video rendern"));
    // Running, or already done on a fast machine.
    waitForEditor(
        [](const AccessibleSnapshot& t) {
            return t.labelStartingWith(QStringLiteral("Rendere in 1920\u00d71080 \u2026")) ||
                   t.labelStartingWith(QStringLiteral("Fertig: "));
        },
        "the export to start");
    screenshot("export-running");
    AccessibleSnapshot done = waitForLabel(QStringLiteral("Fertig: "), exportTimeout);
    screenshot("export-finished");
    std::optional<AccessibleNode> result = done.labelStartingWith(QStringLiteral("Fertig: "));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->name.toStdString(), "Fertig: 5.0 s, 1 Zooms \u2013 studio-output.mp4");
    EXPECT_TRUE(done.find(button, QStringLiteral("Im Dateimanager zeigen")));

    // project.json: everything done, the slider's change undone.
    const ProjectSettings final = saved(folder).value_or(ProjectSettings{});
    EXPECT_EQ(final, undone);
    EXPECT_DOUBLE_EQ(final.trimStart, 1.0);
    EXPECT_DOUBLE_EQ(final.trimEnd, 7.0);
    EXPECT_THAT(final.cuts, ElementsAre(CutRange{2.0, 3.0}));
    EXPECT_EQ(final.exportHeight, 1080);
    EXPECT_EQ(final.padding, ProjectSettings{}.padding);
    EXPECT_GT(dragged.padding, final.padding);
    ASSERT_EQ(final.masks.size(), 1u);
    const MaskRect& mask = final.masks[0];
    // Where it was drawn, within a few preview pixels.
    EXPECT_THAT(mask.x, DoubleNear(maskLeft, 0.01));
    EXPECT_THAT(mask.y, DoubleNear(maskTop, 0.015));
    EXPECT_THAT(mask.x + mask.width, DoubleNear(maskRight, 0.01));
    EXPECT_THAT(mask.y + mask.height, DoubleNear(maskBottom, 0.015));
    ASSERT_TRUE(final.zooms);
    ASSERT_EQ(final.zooms->size(), 1u);
    const ZoomSpec& zoom = final.zooms->front();
    EXPECT_DOUBLE_EQ(zoom.start, 4.0);
    EXPECT_DOUBLE_EQ(zoom.end, 6.5);
    EXPECT_DOUBLE_EQ(zoom.scale, 1.6); // the zoom strength, above the least of 1.4
    ASSERT_EQ(zoom.focus.size(), 1u);
    EXPECT_DOUBLE_EQ(zoom.focus[0].t, 4.7);

    // The movie: the kept segments 1–2 s and 3–7 s.
    const fs::path movie = folder / "studio-output.mp4";
    Result<MovieAsset> asset = MovieAsset::open(movie);
    ASSERT_TRUE(asset) << asset.error().message;
    std::vector<TrackInfo> video = asset.value().tracks(TrackType::video);
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0].width, 1920);
    EXPECT_EQ(video[0].height, 1080);
    EXPECT_THAT(video[0].durationSeconds, DoubleNear(5.0, 1.5 / fps));

    // Frames of the movie against the studio's stills of the same source time: with the
    // settings saved, without the mask, without the zoom. At 3.2 s (movie 1.2 s) the camera
    // rests; at 5.5 s (movie 3.5 s) the added zoom has arrived, the chart still in view.
    Composition stills(folder, 1920, 1080);
    FrameGrabber frames(movie);
    struct Check {
        double source, movie;
    };
    for (Check check : {Check{3.2, 1.2}, Check{5.5, 3.5}}) {
        SCOPED_TRACE("source time " + std::to_string(check.source));
        auto stillWith = [&](ProjectSettings s) {
            stills.setSettings(std::move(s));
            std::optional<BgraImage> image =
                previewImage(stills, check.source, PreviewWebcam::shown);
            EXPECT_TRUE(image);
            return image ? std::move(*image) : BgraImage(1920, 1080);
        };
        ProjectSettings withoutMask = final, withoutZoom = final;
        withoutMask.masks.clear();
        withoutZoom.zooms->clear();
        const BgraImage expected = stillWith(final);
        const BgraImage unmasked = stillWith(withoutMask);
        const BgraImage unzoomed = stillWith(withoutZoom);
        Result<VideoFrame> frame = frames.grab(check.movie + 0.25 / fps);
        ASSERT_TRUE(frame) << frame.error().message;
        const BgraImage& exported = *frame.value().image;
        ASSERT_EQ(exported.width(), 1920);
        ASSERT_EQ(exported.height(), 1080);

        int64_t maskPixels = 0, zoomPixels = 0;
        const std::vector<bool> masked = differingPixels(expected, unmasked, &maskPixels);
        const std::vector<bool> zoomed = differingPixels(expected, unzoomed, &zoomPixels);
        // The chart's edges and labels: 0.3 × 0.18 of the screen picture, more when zoomed.
        EXPECT_GT(maskPixels, 5000) << "the mask changes the picture";
        if (check.source < zoom.start)
            EXPECT_EQ(zoomPixels, 0) << "no zoom yet";
        else
            EXPECT_GT(zoomPixels, 1920 * 1080 / 4) << "the zoom changes the picture";
        // The movie is the saved project's picture, in the mask's area and in the zoom's.
        for (auto [where, other, what] :
             {std::tuple{&masked, &unmasked, "mask"}, std::tuple{&zoomed, &unzoomed, "zoom"}}) {
            if (std::count(where->begin(), where->end(), true) == 0)
                continue;
            const double toExpected = meanDifference(exported, expected, *where);
            const double toOther = meanDifference(exported, *other, *where);
            EXPECT_LT(toExpected, 0.25 * toOther)
                << what << ": the movie differs by " << toExpected
                << " from the saved project's picture and by " << toOther << " from it without";
        }
    }
}

// The timeline under the preview, driven by the pointer: a zoom block's right edge and the
// trim's start handle dragged, a cut selected and removed with Delete, the removal undone,
// then the export, whose length is the kept parts.
TEST_F(EditorEndToEndTest, TimelineDragsDeleteAndUndoAsAUserDoesThem) {
    const fs::path folder = scratch.path() / "Timeline";
    {
        DemoOptions options;
        options.seconds = 8;
        options.width = 1280;
        options.height = 720;
        options.fps = static_cast<int>(fps);
        options.encoder = VideoEncoder::libx264;
        options.keyFrameInterval = 15;
        Result<void> written = writeDemoRecording(folder, options);
        ASSERT_TRUE(written) << written.error().message;
        ProjectSettings s;
        s.exportHeight = 1080;
        s.cuts = {{2, 3}, {5, 6}};
        s.zooms = std::vector<ZoomSpec>{{0.5, 1.5, 1.8, {{1.2, 0.3, 0.3}}},
                                        {3.5, 4.5, 1.6, {{4.2, 0.6, 0.5}}}};
        ASSERT_TRUE(s.save(folder));
    }
    openEditor(folder);
    AccessibleSnapshot tree = waitForEditor(
        [&](const AccessibleSnapshot& t) {
            bool active = false, timeline = false;
            for (const AccessibleNode& node : t.nodes()) {
                active = active || (node.name == title && node.active);
                timeline = timeline || (node.name == QStringLiteral("Zeitleiste") && node.showing);
            }
            return active && timeline && t.labelStartingWith(QStringLiteral("0.000 s"));
        },
        "the editor with its timeline", 60);
    QRect timeline;
    for (const AccessibleNode& node : tree.nodes())
        if (node.name == QStringLiteral("Zeitleiste"))
            timeline = node.extents;
    ASSERT_FALSE(timeline.isEmpty()) << tree.describe();

    // The timeline's own geometry: the whole recording between insets of 12 pixels; the ruler,
    // the picture strip, the two waveforms and the zoom row under each other.
    const TimelineModel::Metrics m;
    const double duration = 8;
    auto xAt = [&](double t) {
        return static_cast<int>(std::lround(timeline.left() + m.inset +
                                            t * (timeline.width() - 2 * m.inset) / duration));
    };
    const int stripY = timeline.top() + static_cast<int>(m.ruler + m.gap + m.strip / 2);
    const int zoomY =
        timeline.top() + static_cast<int>(m.ruler + m.strip + 2 * m.wave + 4 * m.gap + m.zoom / 2);
    auto drag = [&](int fromX, int y, int toX) {
        input->movePointer(fromX, y);
        input->button(1, true);
        for (int step = 1; step <= 12; ++step)
            input->movePointer(fromX + (toX - fromX) * step / 12, y);
        input->button(1, false);
    };
    auto onFrame = [](double t) {
        return std::abs(t * fps - std::round(t * fps)) < 1e-6;
    };

    // The second zoom's right edge from 4.5 s to 6.5 s.
    drag(xAt(4.5) - 1, zoomY, xAt(6.5) - 1);
    ProjectSettings step = waitForSaved(
        folder, [](const ProjectSettings& s) { return s.zooms && (*s.zooms)[1].end > 6.3; },
        "the second zoom ending later");
    ASSERT_EQ(step.zooms->size(), 2u);
    EXPECT_THAT((*step.zooms)[1].end, DoubleNear(6.5, 2 / fps));
    EXPECT_TRUE(onFrame((*step.zooms)[1].end));
    EXPECT_DOUBLE_EQ((*step.zooms)[1].start, 3.5);
    screenshot("timeline-zoom-dragged");

    // The trim's start handle, drawn left of the kept part, from 0 s to 1 s.
    drag(xAt(0) - 3, stripY, xAt(1) - 3);
    step = waitForSaved(
        folder, [](const ProjectSettings& s) { return s.trimStart > 0.8; }, "a trim start");
    EXPECT_THAT(step.trimStart, DoubleNear(1, 2 / fps));
    EXPECT_TRUE(onFrame(step.trimStart));
    waitForLabel(QString::asprintf("Bereich: %.3f", step.trimStart));

    // The second cut selected by a click and removed with Delete, then Ctrl+Z once.
    input->click(xAt(5.5), stripY);
    // The click seeks there as well.
    waitForEditor(
        [](const AccessibleSnapshot& t) {
            const std::optional<double> now = timeShown(t);
            return now && std::abs(*now - 5.5) < 0.05;
        },
        "the playhead at the click");
    key("Delete");
    waitForLabel(QStringLiteral("Geschnitten: 2.00–3.00 s"));
    step = waitForSaved(
        folder, [](const ProjectSettings& s) { return s.cuts.size() == 1; }, "one cut left");
    key("ctrl+z");
    waitForLabel(QStringLiteral("Geschnitten: 2.00–3.00, 5.00–6.00 s"));
    const ProjectSettings final = waitForSaved(
        folder, [](const ProjectSettings& s) { return s.cuts.size() == 2; }, "the cut back");
    screenshot("timeline-undone");
    EXPECT_THAT(final.cuts, ElementsAre(CutRange{2, 3}, CutRange{5, 6}));
    EXPECT_EQ(final.trimStart, step.trimStart);
    EXPECT_EQ(final.zooms, step.zooms);

    // The export: the kept parts trimStart–2, 3–5 and 6–8 back to back.
    clickButton(QStringLiteral("Video rendern"));
    screenshot("timeline-export");
    waitForLabel(QStringLiteral("Fertig: "), exportTimeout);
    const double kept = (2 - final.trimStart) + 2 + 2;
    Result<MovieAsset> asset = MovieAsset::open(folder / "studio-output.mp4");
    ASSERT_TRUE(asset) << asset.error().message;
    std::vector<TrackInfo> video = asset.value().tracks(TrackType::video);
    ASSERT_EQ(video.size(), 1u);
    EXPECT_THAT(video[0].durationSeconds, DoubleNear(kept, 1.5 / fps));
    EXPECT_THAT(kept, DoubleNear(5, 2 / fps));
}

} // namespace
} // namespace spulwerk::test
