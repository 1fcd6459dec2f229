// The editor window on a private X server, on small demo recordings: opening and its error,
// the start position, the layout's cards and sizes, seeking from the slider, the keyboard, and
// closing.
#include "editor/EditorWindow.h"
#include "base/TestFolder.h"
#include "demo/DemoRecording.h"
#include "editor/EditorControls.h"
#include "preview/PreviewPlayer.h"
#include "recording/ProjectSettings.h"
#include "render/Composition.h"
#include "studio/EditSession.h"
#include "studio/Transport.h"
#include "support/TestWindow.h"
#include "support/XServerFixture.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <gmock/gmock.h>

#include <chrono>
#include <thread>

namespace spulwerk::test {
namespace {

namespace fs = std::filesystem;

class EditorWindowTest : public XServerFixture {
protected:
    void SetUp() override {
        setenv("XDG_STATE_HOME", (scratch.path() / "state").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        // No sound server: the player runs on the host clock.
        setenv("PULSE_SERVER", (scratch.path() / "no-pulse").c_str(), 1);
        XServerFixture::SetUp();
        static int argc = 1;
        static char name[] = "editor_tests";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
    }

    void TearDown() override {
        // Editors still open are closed and go before the application object.
        for (const auto& editor : std::vector(EditorWindow::open()))
            editor->window()->close();
        EXPECT_TRUE(spinUntil([] { return EditorWindow::open().empty(); }));
        app.reset();
        XServerFixture::TearDown();
    }

    fs::path demo(const std::string& name, bool webcam = false, double seconds = 3) {
        DemoOptions options;
        options.seconds = seconds;
        options.width = 320;
        options.height = 180;
        options.fps = 30;
        options.webcam = webcam;
        options.encoder = VideoEncoder::libx264;
        options.keyFrameInterval = 30;
        fs::path folder = scratch.path() / name;
        Result<void> written = writeDemoRecording(folder, options);
        EXPECT_TRUE(written) << (written ? "" : written.error().message);
        return folder;
    }

    template <typename Predicate> static bool spinUntil(Predicate done, double seconds = 15) {
        return waitFor(
            [&] {
                QApplication::processEvents();
                return done();
            },
            seconds);
    }

    static bool showsFrame(EditorWindow& editor, int64_t frame) {
        auto latest = editor.player().latestFrame();
        return latest && latest->frameIndex == frame && !editor.transport().seekBusy();
    }

    static void press(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                      const QString& text = {}) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
        QCoreApplication::sendEvent(target, &event);
    }

    TestFolder scratch;
    std::unique_ptr<QApplication> app;
};

TEST_F(EditorWindowTest, AFolderWithoutCaptureJsonThrowsAndOpensNothing) {
    fs::path empty = scratch.path() / "empty";
    fs::create_directories(empty);
    EXPECT_THAT([&] { EditorWindow::show(empty); },
                ::testing::ThrowsMessage<std::exception>(
                    ::testing::HasSubstr("capture.json fehlt im Aufnahmeordner")));
    EXPECT_TRUE(EditorWindow::open().empty());
    for (QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_FALSE(widget->isVisible()) << widget->windowTitle().toStdString();
}

TEST_F(EditorWindowTest, ANewEditorShowsTheTrimStartPaused) {
    fs::path folder = demo("trimmed");
    ProjectSettings settings;
    settings.trimStart = 1.5;
    settings.cuts = {{1.4, 1.6}};
    ASSERT_TRUE(settings.save(folder));
    EditorWindow& editor = EditorWindow::show(folder);
    EXPECT_EQ(EditorWindow::open().size(), 1u);
    EXPECT_EQ(editor.window()->windowTitle().toStdString(), "Spulwerk \u2013 trimmed");
    EXPECT_EQ(editor.timeLabel()->text().toStdString(),
              "1.500 s \u00b7 Bild 45 \u00b7 geschnitten");
    EXPECT_DOUBLE_EQ(editor.timeSlider()->realValue(), 1.5);
    EXPECT_TRUE(spinUntil([&] { return showsFrame(editor, 45); }));
    EXPECT_EQ(editor.player().rate(), 0);
    EXPECT_EQ(editor.playButton()->accessibleName().toStdString(), "Abspielen");
}

TEST_F(EditorWindowTest, CardsAndSizesFollowTheWebcam) {
    struct Case {
        bool webcam;
        QStringList cards;
        QSize size, minimum;
    };
    const Case cases[] = {
        {false,
         {"Kamera", "Cursor", "Look", "Zuschnitt", "Ton", "Export"},
         {1320, 820},
         {1180, 800}},
        {true,
         {"Kamera", "Cursor", "Facecam", "Look", "Zuschnitt", "Ton", "Export"},
         {1320, 950},
         {1180, 930}},
    };
    for (const Case& c : cases) {
        EditorWindow& editor = EditorWindow::show(demo(c.webcam ? "webcam" : "plain", c.webcam, 2));
        ASSERT_TRUE(spinUntil([&] { return editor.window()->isVisible(); }));
        EXPECT_EQ(editor.cardTitles(), c.cards);
        EXPECT_EQ(editor.window()->size(), c.size);
        EXPECT_EQ(editor.window()->minimumSize(), c.minimum);
        EXPECT_TRUE(editor.renderButton()->isVisible());
        EXPECT_EQ(editor.renderButton()->text().toStdString(), "Video rendern");
        EXPECT_FALSE(editor.revealRenderButton()->isVisible());
        EXPECT_EQ(editor.revealRenderButton()->text().toStdString(), "Im Finder zeigen");
    }
}

TEST_F(EditorWindowTest, DraggingTheSliderSettlesOnItsLastValue) {
    EditorWindow& editor = EditorWindow::show(demo("drag"));
    ASSERT_TRUE(spinUntil([&] { return showsFrame(editor, 0); }));
    for (int i = 0; i < 60; ++i) {
        editor.timeSlider()->setRealValue(0.05 * i);
        QApplication::processEvents();
    }
    double last = editor.timeSlider()->realValue();
    int64_t frame = Transport::frameNumber(last, 30);
    EXPECT_TRUE(spinUntil([&] { return showsFrame(editor, frame); })) << last;
    EXPECT_FALSE(editor.transport().pendingSeekTime());
}

TEST_F(EditorWindowTest, KeysStepAndPlayUnlessATextFieldHasTheFocus) {
    EditorWindow& editor = EditorWindow::show(demo("keys"));
    QWidget* window = editor.window();
    auto* field = new QLineEdit(window);
    window->layout()->addWidget(field);
    ASSERT_TRUE(spinUntil([&] { return window->isVisible(); }));

    editor.timeSlider()->setFocus();
    press(editor.timeSlider(), Qt::Key_Right);
    EXPECT_EQ(editor.timeLabel()->text().toStdString(), "0.033 s \u00b7 Bild 1");
    press(editor.timeSlider(), Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(editor.timeLabel()->text().toStdString(), "1.033 s \u00b7 Bild 31");
    press(editor.timeSlider(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    EXPECT_NE(editor.player().rate(), 0);
    press(editor.timeSlider(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    EXPECT_EQ(editor.player().rate(), 0);
    double position = editor.transport().position();

    field->setFocus();
    press(field, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    press(field, Qt::Key_Left);
    EXPECT_EQ(editor.player().rate(), 0);
    EXPECT_EQ(editor.transport().position(), position);
    EXPECT_EQ(field->text().toStdString(), " ");
}

TEST_F(EditorWindowTest, ClosingSavesAtOnceAndTheEditorLivesOneSecondMore) {
    fs::path folder = demo("closing");
    fs::remove(ProjectSettings::fileURL(folder));
    EditorWindow& editor = EditorWindow::show(folder);
    ASSERT_TRUE(spinUntil([&] { return editor.window()->isVisible(); }));
    editor.session().settingChanged(SettingControl::padding, 0.1);
    ASSERT_TRUE(editor.session().savePending());
    auto start = std::chrono::steady_clock::now();
    editor.window()->close();
    ASSERT_TRUE(fs::exists(ProjectSettings::fileURL(folder)));
    EXPECT_DOUBLE_EQ(ProjectSettings::load(folder).padding, 0.1);
    EXPECT_FALSE(editor.session().savePending());
    EXPECT_EQ(ProjectSettings::load(folder), editor.composition().settings());
    ASSERT_EQ(EditorWindow::open().size(), 1u);
    EXPECT_TRUE(spinUntil([] { return EditorWindow::open().empty(); }, 10));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

} // namespace
} // namespace spulwerk::test
