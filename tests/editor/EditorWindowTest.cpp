// The editor window on a private X server, on small demo recordings: opening and its error,
// the start position, the layout's cards and sizes, seeking on the timeline, the keyboard,
// drawing a mask on the preview, and closing.
#include "editor/EditorWindow.h"
#include "base/TestFolder.h"
#include "demo/DemoRecording.h"
#include "editor/EditorControls.h"
#include "editor/MaskDrawView.h"
#include "editor/TimelineView.h"
#include "editor/WindowStyle.h"
#include "preview/PreviewPlayer.h"
#include "recording/ProjectSettings.h"
#include "render/Composition.h"
#include "studio/EditSession.h"
#include "studio/TimelineModel.h"
#include "studio/Transport.h"
#include "support/TestWindow.h"
#include "support/XServerFixture.h"

#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <gmock/gmock.h>

#include <chrono>
#include <cmath>
#include <cstring>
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
        // Editors still open go before the application object, as when the program quits.
        EditorWindow::closeAll();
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
    EXPECT_DOUBLE_EQ(editor.timelineModel().playhead(), 1.5);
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
        EXPECT_EQ(editor.revealRenderButton()->text().toStdString(), "Im Dateimanager zeigen");
    }
}

TEST_F(EditorWindowTest, DraggingOnTheTimelineSettlesOnItsLastPosition) {
    EditorWindow& editor = EditorWindow::show(demo("drag"));
    ASSERT_TRUE(spinUntil([&] { return showsFrame(editor, 0); }));
    TimelineView* timeline = editor.timeline();
    const double rulerY = editor.timelineModel().rulerBand().top + 5;
    auto mouse = [&](QEvent::Type type, double t, Qt::MouseButtons buttons) {
        const QPointF at = timeline->pointAt(t, rulerY);
        QMouseEvent event(type, at, timeline->mapToGlobal(at), Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(timeline, &event);
    };
    mouse(QEvent::MouseButtonPress, 0.1, Qt::LeftButton);
    for (int i = 2; i < 60; ++i) {
        mouse(QEvent::MouseMove, 0.05 * i, Qt::LeftButton);
        QApplication::processEvents();
    }
    mouse(QEvent::MouseButtonRelease, 0.05 * 59, Qt::NoButton);
    double last = editor.transport().position();
    EXPECT_NEAR(last, 2.95, 1.0 / 30);
    EXPECT_DOUBLE_EQ(editor.timelineModel().playhead(), last);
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

    editor.timeline()->setFocus();
    press(editor.timeline(), Qt::Key_Right);
    EXPECT_EQ(editor.timeLabel()->text().toStdString(), "0.033 s \u00b7 Bild 1");
    press(editor.timeline(), Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(editor.timeLabel()->text().toStdString(), "1.033 s \u00b7 Bild 31");
    press(editor.timeline(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    EXPECT_NE(editor.player().rate(), 0);
    press(editor.timeline(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    EXPECT_EQ(editor.player().rate(), 0);
    double position = editor.transport().position();

    field->setFocus();
    press(field, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    press(field, Qt::Key_Left);
    EXPECT_EQ(editor.player().rate(), 0);
    EXPECT_EQ(editor.transport().position(), position);
    EXPECT_EQ(field->text().toStdString(), " ");
}

TEST_F(EditorWindowTest, AClickOnASliderOrTheTimelinePutsItWhereTheClickWas) {
    EditorWindow& editor = EditorWindow::show(demo("click", false, 4));
    ASSERT_TRUE(spinUntil([&] { return showsFrame(editor, 0); }));
    // The padding slider (0 … 0.14), three quarters along the groove: a page step would have
    // moved it by a tenth of its range.
    ValueSlider* slider = nullptr;
    for (ValueSlider* candidate : editor.window()->findChildren<ValueSlider*>())
        if (candidate->maximumValue() == 0.14)
            slider = candidate;
    ASSERT_TRUE(slider);
    QTest::mouseClick(slider, Qt::LeftButton, {},
                      QPoint(slider->width() * 3 / 4, slider->height() / 2));
    const double handleShare = 20.0 / std::max(1, slider->width());
    EXPECT_NEAR(editor.session().settings().padding, 0.105, 0.14 * (0.03 + handleShare));
    EXPECT_DOUBLE_EQ(slider->realValue(), editor.session().settings().padding);

    // The timeline's ruler, three quarters along the recording.
    TimelineView* timeline = editor.timeline();
    QTest::mouseClick(timeline, Qt::LeftButton, {},
                      timeline->pointAt(3.0, editor.timelineModel().rulerBand().top + 5));
    EXPECT_NEAR(editor.transport().position(), 3.0, 0.02);
    const int64_t frame = Transport::frameNumber(editor.transport().position(), 30);
    EXPECT_TRUE(spinUntil([&] { return showsFrame(editor, frame); }));
}

TEST_F(EditorWindowTest, ReturnStartsTheExportAndTheRevealButtonAsksForTheMovie) {
    fs::path folder = demo("return", false, 1);
    ProjectSettings small;
    small.exportHeight = 1080;
    ASSERT_TRUE(small.save(folder));
    EditorWindow& editor = EditorWindow::show(folder);
    QWidget* window = editor.window();
    auto* field = new QLineEdit(window);
    window->layout()->addWidget(field);
    ASSERT_TRUE(spinUntil([&] { return window->isVisible(); }));

    field->setFocus();
    press(field, Qt::Key_Return);
    EXPECT_TRUE(editor.renderButton()->isEnabled());
    editor.timeline()->setFocus();
    press(editor.timeline(), Qt::Key_Return);
    EXPECT_FALSE(editor.renderButton()->isEnabled());
    EXPECT_TRUE(editor.session().exportState().running);
    EXPECT_TRUE(spinUntil([&] { return !editor.session().exportState().running; }, 60));
    EXPECT_TRUE(editor.revealRenderButton()->isVisible()) << editor.session().exportState().status;
}

// The chosen segment stands out from the others at a contrast of at least three to one.
TEST_F(EditorWindowTest, TheChosenSegmentIsSeenOnTheDarkWindow) {
    QWidget window;
    window.setPalette(style::darkPalette());
    window.setAutoFillBackground(true);
    auto* tempo = new SegmentedControl(
        {QStringLiteral("Schnell"), QStringLiteral("Normal"), QStringLiteral("Ruhig")}, &window);
    tempo->setSelectedSegment(1);
    window.show();
    ASSERT_TRUE(spinUntil([&] { return window.isVisible(); }));
    const QImage picture = tempo->grab().toImage();
    auto luminance = [](QRgb c) {
        auto channel = [](int v) {
            double x = v / 255.0;
            return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
    };
    auto at = [&](int segment) {
        const int width = picture.width() / 3;
        return picture.pixel(segment * width + 3, picture.height() / 2);
    };
    const double chosen = luminance(at(1)), other = luminance(at(0));
    EXPECT_GE((std::max(chosen, other) + 0.05) / (std::min(chosen, other) + 0.05), 3.0);
}

// The background colour shows in the preview's settings while the colour dialog is open;
// "Abbrechen" brings the colour from before back.
TEST_F(EditorWindowTest, TheColourDialogShowsItsColourLiveAndCancelRestoresIt) {
    EditorWindow& editor = EditorWindow::show(demo("colour"));
    QWidget* window = editor.window();
    ASSERT_TRUE(spinUntil([&] { return window->isVisible(); }));
    ColorWell* well = window->findChild<ColorWell*>();
    ASSERT_TRUE(well);
    const ProjectSettings before = editor.session().settings();
    std::vector<double> greensWhileOpen;
    bool dialogSeen = false;
    QTimer::singleShot(300, [&] {
        auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        dialogSeen = true;
        for (QColor shown : {QColor(49, 209, 121), QColor(200, 40, 40)}) {
            dialog->setCurrentColor(shown);
            QApplication::processEvents();
            greensWhileOpen.push_back(editor.session().settings().backgroundGreen);
        }
        dialog->reject();
    });
    well->click();
    ASSERT_TRUE(dialogSeen);
    ASSERT_EQ(greensWhileOpen.size(), 2u);
    EXPECT_NEAR(greensWhileOpen[0], 209 / 255.0, 1e-3);
    EXPECT_NEAR(greensWhileOpen[1], 40 / 255.0, 1e-3);
    EXPECT_NEAR(editor.session().settings().backgroundGreen, before.backgroundGreen, 1e-3);
    EXPECT_NEAR(editor.session().settings().backgroundRed, before.backgroundRed, 1e-3);
    EXPECT_NEAR(well->color().greenF(), before.backgroundGreen, 1e-3);
}

TEST_F(EditorWindowTest, ValueTextsFitTheirLabelsAndRowButtonsStayPutWhenTheTextChanges) {
    EditorWindow& editor = EditorWindow::show(demo("labels", false, 4));
    QWidget* window = editor.window();
    ASSERT_TRUE(spinUntil([&] { return window->isVisible(); }));
    auto buttonNamed = [&](const char* text) {
        for (QPushButton* button : window->findChildren<QPushButton*>())
            if (button->text() == QString::fromUtf8(text))
                return button;
        return static_cast<QPushButton*>(nullptr);
    };
    QPushButton* cutFrom = buttonNamed("Von hier");
    QPushButton* removeCut = buttonNamed("Letzten entfernen");
    ASSERT_TRUE(cutFrom && removeCut);
    const QPoint fromAt = cutFrom->mapTo(window, QPoint());
    const QPoint removeAt = removeCut->mapTo(window, QPoint());

    editor.session().settingChanged(SettingControl::micVolume, 0);
    editor.session().markCutStart(0.5);
    editor.session().addCut(3.3);
    QApplication::processEvents();
    bool found = false;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (label->text() != QStringLiteral("0 % (stumm)"))
            continue;
        found = true;
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()),
                  label->contentsRect().width());
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(editor.session().labels().cut, "Geschnitten: 0.50\u20133.30 s");
    EXPECT_EQ(cutFrom->mapTo(window, QPoint()), fromAt);
    EXPECT_EQ(removeCut->mapTo(window, QPoint()), removeAt);
    // The zoom pop-up keeps room for its title however long the row's text grows.
    for (QComboBox* popup : window->findChildren<QComboBox*>()) {
        if (popup->currentText().startsWith(QStringLiteral("Zoom ")) ||
            popup->currentText() == QStringLiteral("keine")) {
            EXPECT_GE(popup->width(), popup->sizeHint().width())
                << popup->currentText().toStdString();
        }
    }
}

// Counts the mouse presses that reach a widget.
class PressCounter : public QObject {
public:
    explicit PressCounter(QWidget* target) { target->installEventFilter(this); }
    int presses = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress)
            ++presses;
        return false;
    }
};

// Whether two frames of one size differ in the box (image pixels).
bool framesDiffer(const BgraImage& a, const BgraImage& b, int x0, int y0, int x1, int y1) {
    for (int y = std::max(0, y0); y < std::min(a.height(), y1); ++y) {
        const uint8_t* rowA = a.data() + static_cast<size_t>(y) * a.stride();
        const uint8_t* rowB = b.data() + static_cast<size_t>(y) * b.stride();
        const int from = std::max(0, x0), to = std::min(a.width(), x1);
        if (to > from && std::memcmp(rowA + from * 4, rowB + from * 4, (to - from) * 4) != 0)
            return true;
    }
    return false;
}

TEST_F(EditorWindowTest, ADragOverThePreviewAddsItsMaskAndEscCancelsDrawing) {
    fs::path folder = demo("mask");
    // The source fills the preview's picture, so picture fractions are source fractions.
    ProjectSettings plain;
    plain.padding = 0;
    plain.cornerRadius = 0;
    plain.zooms = std::vector<ZoomSpec>{};
    ASSERT_TRUE(plain.save(folder));
    EditorWindow& editor = EditorWindow::show(folder);
    QWindow* window = editor.window()->windowHandle();
    ASSERT_TRUE(window);
    // Until the frame composed at the view's size, after the window's last resize.
    ASSERT_TRUE(spinUntil([&] {
        auto frame = editor.player().latestFrame();
        return window->isExposed() && showsFrame(editor, 0) &&
               frame->image->width() + 2 >= editor.previewView()->pictureBounds().width;
    }));
    MaskDrawView* overlay = editor.maskDrawView();
    EditSession& session = editor.session();
    const Rect bounds = editor.previewView()->pictureBounds();
    ASSERT_GT(bounds.width, 100);
    ASSERT_EQ(overlay->geometry(), editor.previewView()->geometry());
    // A point of the shown picture, as fractions of it, in the window's coordinates.
    auto at = [&](double fx, double fy) {
        return overlay->mapTo(editor.window(),
                              QPoint(static_cast<int>(bounds.x + fx * bounds.width),
                                     static_cast<int>(bounds.y + fy * bounds.height)));
    };
    PressCounter player(editor.previewView());

    // Not drawing: a click passes through to the player view.
    QTest::mouseClick(window, Qt::LeftButton, {}, at(0.5, 0.5));
    EXPECT_EQ(player.presses, 1);
    EXPECT_FALSE(overlay->drag().active());
    EXPECT_NE(overlay->cursor().shape(), Qt::CrossCursor);

    QTest::mouseClick(editor.maskDrawButton(), Qt::LeftButton);
    ASSERT_TRUE(session.maskDrawing());
    EXPECT_TRUE(overlay->isDrawing());
    EXPECT_EQ(overlay->cursor().shape(), Qt::CrossCursor);
    EXPECT_EQ(editor.maskDrawButton()->text().toStdString(), "Abbrechen");
    EXPECT_EQ(editor.maskLabel()->text().toStdString(),
              "Rechteck in der Vorschau aufziehen (Esc bricht ab)");

    // Drawing: the drag is the overlay's, and the band shows over the picture.
    const std::shared_ptr<const PreviewFrame> before = editor.player().latestFrame();
    QTest::mousePress(window, Qt::LeftButton, {}, at(0.25, 0.25));
    QTest::mouseMove(window, at(0.4, 0.5));
    QTest::mouseMove(window, at(0.5, 0.75));
    EXPECT_EQ(player.presses, 1);
    ASSERT_TRUE(overlay->drag().currentRect());
    const QImage shown = editor.window()->grab().toImage();
    const QColor edge = shown.pixelColor(at(0.25, 0.25) + QPoint(2, 0));
    EXPECT_GT(edge.red(), 200) << edge.name().toStdString();
    EXPECT_LT(edge.blue(), 90) << edge.name().toStdString();
    QTest::mouseRelease(window, Qt::LeftButton, {}, at(0.5, 0.75));

    ASSERT_EQ(session.settings().masks.size(), 1u);
    const MaskRect mask = session.settings().masks[0];
    // The drag runs on whole points.
    const double column = 2 / bounds.width, row = 2 / bounds.height;
    EXPECT_NEAR(mask.x, 0.25, column);
    EXPECT_NEAR(mask.y, 0.25, row);
    EXPECT_NEAR(mask.width, 0.25, column);
    EXPECT_NEAR(mask.height, 0.5, row);
    EXPECT_EQ(session.undoStack().size(), 1u);
    EXPECT_FALSE(overlay->isDrawing());
    EXPECT_NE(overlay->cursor().shape(), Qt::CrossCursor);
    EXPECT_EQ(editor.maskDrawButton()->text().toStdString(), "Bereich aufziehen");
    EXPECT_EQ(editor.maskLabel()->text().toStdString(), "1 Bereich, gilt f\u00fcrs ganze Video");

    // The paused frame is composed again, pixelated inside the mask and unchanged elsewhere.
    ASSERT_TRUE(before && before->image);
    std::shared_ptr<const PreviewFrame> after;
    ASSERT_TRUE(spinUntil([&] {
        after = editor.player().latestFrame();
        return after && after->image && after->image->width() == before->image->width() &&
               after->image->height() == before->image->height() &&
               framesDiffer(*before->image, *after->image, 0, 0, before->image->width(),
                            before->image->height());
    }));
    EXPECT_EQ(after->frameIndex, before->frameIndex);
    const int w = after->image->width(), h = after->image->height();
    const int margin = w / 40;
    EXPECT_FALSE(framesDiffer(*before->image, *after->image, 0, 0, w / 4 - margin, h));
    EXPECT_FALSE(framesDiffer(*before->image, *after->image, w / 2 + margin, 0, w, h));
    EXPECT_FALSE(framesDiffer(*before->image, *after->image, 0, 0, w, h / 4 - margin));

    // Esc with the keyboard focus on the overlay ends drawing and drops the band.
    QTest::mouseClick(editor.maskDrawButton(), Qt::LeftButton);
    ASSERT_TRUE(overlay->isDrawing());
    overlay->setFocus();
    QTest::mousePress(window, Qt::LeftButton, {}, at(0.6, 0.1));
    QTest::mouseMove(window, at(0.9, 0.4));
    ASSERT_TRUE(overlay->drag().currentRect());
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(session.maskDrawing());
    EXPECT_FALSE(overlay->isDrawing());
    EXPECT_FALSE(overlay->drag().active());
    EXPECT_EQ(editor.maskDrawButton()->text().toStdString(), "Bereich aufziehen");
    EXPECT_EQ(editor.maskLabel()->text().toStdString(), "1 Bereich, gilt f\u00fcrs ganze Video");
    QTest::mouseRelease(window, Qt::LeftButton, {}, at(0.9, 0.4));
    EXPECT_EQ(session.settings().masks.size(), 1u);
    EXPECT_EQ(session.undoStack().size(), 1u);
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

TEST_F(EditorWindowTest, APreviewThatCannotBeMadeSaysWhyInsteadOfStayingBlack) {
    fs::path folder = demo("nosource");
    fs::remove(folder / "source.mov");
    EditorWindow& editor = EditorWindow::show(folder);
    ASSERT_TRUE(spinUntil([&] { return !editor.previewView()->message().isEmpty(); }));
    EXPECT_EQ(editor.previewView()->message().toStdString(),
              "Die Vorschau l\u00e4sst sich nicht zeigen: source.mov fehlt im Aufnahmeordner");
    const QImage shown = editor.previewView()->grab().toImage();
    int bright = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            bright += qGray(shown.pixel(x, y)) > 128;
    EXPECT_GT(bright, 50) << "the text is drawn";
}

// project.json cannot be written (it is a folder here, which no rename replaces, also not for
// root): the window says so, and closing asks before the edits are dropped.
TEST_F(EditorWindowTest, AnUnsavableProjectIsShownAndClosingOrQuittingAsksBeforeDroppingTheEdits) {
    fs::path folder = demo("unsavable");
    fs::remove(ProjectSettings::fileURL(folder));
    fs::create_directory(ProjectSettings::fileURL(folder));
    EditorWindow& editor = EditorWindow::show(folder);
    QWidget* window = editor.window();
    ASSERT_TRUE(spinUntil([&] { return window->isVisible(); }));
    EXPECT_FALSE(editor.projectLabel()->isVisible());
    editor.session().settingChanged(SettingControl::padding, 0.1);
    ASSERT_TRUE(spinUntil([&] { return editor.projectLabel()->isVisible(); }));
    EXPECT_TRUE(editor.projectLabel()->text().startsWith(
        QStringLiteral("Die \u00c4nderungen konnten nicht in project.json gesichert werden: ")))
        << editor.projectLabel()->text().toStdString();

    auto question = [&] {
        return window->findChild<QMessageBox*>();
    };
    auto answer = [&](const QString& text) {
        for (QAbstractButton* button : question()->buttons())
            if (button->text() == text)
                return button->click();
        ADD_FAILURE() << "no button " << text.toStdString();
    };
    window->close();
    ASSERT_TRUE(spinUntil([&] { return question() && question()->isVisible(); }));
    EXPECT_TRUE(window->isVisible());
    answer(QStringLiteral("Abbrechen"));
    EXPECT_TRUE(spinUntil([&] { return !question(); }));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(EditorWindow::open().size(), 1u);

    // Quitting from the menu asks the same.
    EXPECT_FALSE(EditorWindow::mayQuit());
    ASSERT_TRUE(spinUntil([&] { return question() && question()->isVisible(); }));
    answer(QStringLiteral("Ohne Sichern schlie\u00dfen"));
    EXPECT_TRUE(spinUntil([&] { return !window->isVisible(); }));
    EXPECT_TRUE(EditorWindow::mayQuit());
    EXPECT_TRUE(spinUntil([] { return EditorWindow::open().empty(); }, 10));
}

TEST_F(EditorWindowTest, QuittingSavesEveryEditorsPendingEditAndReleasesThemAtOnce) {
    std::vector<fs::path> folders{demo("first"), demo("second")};
    std::vector<std::weak_ptr<EditorWindow>> editors;
    for (size_t i = 0; i < folders.size(); ++i) {
        fs::remove(ProjectSettings::fileURL(folders[i]));
        EditorWindow& editor = EditorWindow::show(folders[i]);
        editors.push_back(EditorWindow::open().back());
        editor.session().settingChanged(SettingControl::padding, 0.05 * static_cast<double>(i + 1));
        ASSERT_TRUE(editor.session().savePending());
    }
    EXPECT_TRUE(EditorWindow::mayQuit()); // both could be saved
    EditorWindow::closeAll();
    EXPECT_TRUE(EditorWindow::open().empty());
    for (size_t i = 0; i < folders.size(); ++i) {
        EXPECT_TRUE(editors[i].expired());
        EXPECT_DOUBLE_EQ(ProjectSettings::load(folders[i]).padding,
                         0.05 * static_cast<double>(i + 1));
    }
}

} // namespace
} // namespace spulwerk::test
