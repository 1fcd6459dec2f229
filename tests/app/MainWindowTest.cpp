// The program's main window on a private X server: its controls, defaults, texts and sizes,
// and the source list of the desktop's real windows.
#include "app/AppDelegate.h"
#include "app/GermanQtTexts.h"
#include "app/SingleInstance.h"
#include "base/TestFolder.h"
#include "support/TestWindow.h"
#include "support/XServerFixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>
#include <QWindow>

#include <gmock/gmock.h>

#include <cmath>

namespace spulwerk::test {
namespace {

namespace fs = std::filesystem;

class MainWindowTest : public XServerFixture {
protected:
    void SetUp() override {
        setenv("HOME", scratch.path().c_str(), 1);
        setenv("XDG_STATE_HOME", (scratch.path() / "state").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (scratch.path() / "config").c_str(), 1);
        XServerFixture::SetUp();
    }

    void launch() {
        static int argc = 1;
        static char name[] = "spulwerk";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
        QApplication::setOrganizationName(QStringLiteral("Spulwerk"));
        QApplication::setApplicationName(QStringLiteral("Spulwerk"));
        delegate = std::make_unique<AppDelegate>(std::vector<std::string>{"spulwerk"});
        ASSERT_TRUE(delegate->applicationDidFinishLaunching());
        EXPECT_EQ(delegate->window().statusLabel()->text(), QStringLiteral("Suche Quellen \u2026"));
        ASSERT_TRUE(spinUntil([&] { return delegate->window().displayPopup()->count() > 0; }));
    }

    void TearDown() override {
        delegate.reset();
        app.reset();
        XServerFixture::TearDown();
    }

    template <typename Predicate> static bool spinUntil(Predicate done, double seconds = 10) {
        return waitFor(
            [&] {
                QApplication::processEvents();
                return done();
            },
            seconds);
    }

    std::vector<std::string> popupItems() const {
        std::vector<std::string> items;
        for (int i = 0; i < delegate->window().displayPopup()->count(); ++i)
            items.push_back(delegate->window().displayPopup()->itemText(i).toStdString());
        return items;
    }

    TestFolder scratch;
    std::unique_ptr<QApplication> app;
    std::unique_ptr<AppDelegate> delegate;
};

TEST_F(MainWindowTest, ControlsStartWithTheirDefaultsTextsAndSizes) {
    launch();
    MainWindow& window = delegate->window();
    ASSERT_TRUE(spinUntil([&] { return window.isVisible(); }));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Spulwerk"));
    EXPECT_EQ(window.centralWidget()->size(), QSize(580, 634));
    EXPECT_EQ(window.palette().color(QPalette::Window), QColor::fromRgbF(0.1f, 0.11f, 0.13f));

    std::vector<std::string> sections;
    for (QLabel* label : window.sectionLabels())
        sections.push_back(label->text().toStdString());
    EXPECT_EQ(sections, (std::vector<std::string>{"Quelle", "Bildrate", "Zooms", "Ton", "Kamera",
                                                  "Prüfung"}));
    EXPECT_EQ(window.sourceTypeControl()->selectedSegment(), 0);
    for (int i = 0; i < 4; ++i) {
        QAbstractButton* segment = window.sourceTypeControl()->segment(i);
        EXPECT_EQ(segment->text().toStdString(),
                  (std::array<std::string, 4>{"Bildschirm", "Fenster", "Ausschnitt", "Gerät"}[i]));
        // Chosen, the title is drawn bold between paddings of 12 points.
        QFont bold = segment->font();
        bold.setWeight(QFont::DemiBold);
        EXPECT_GE(segment->width(), QFontMetrics(bold).horizontalAdvance(segment->text()) + 24)
            << segment->text().toStdString() << " is cut off when chosen";
    }
    EXPECT_EQ(popupItems(), std::vector<std::string>{"Bildschirm 1 \u2013 1280\u00d7800 px"});
    EXPECT_EQ(window.displayPopup()->width(), 496);
    EXPECT_EQ(window.refreshButton()->text(), QStringLiteral("\u21bb"));
    EXPECT_EQ(window.refreshButton()->toolTip(), QStringLiteral("Liste aktualisieren"));
    EXPECT_EQ(window.fpsPopup()->itemText(0), QStringLiteral("60 Bilder/s"));
    EXPECT_EQ(window.fpsPopup()->itemText(1), QStringLiteral("30 Bilder/s"));
    EXPECT_EQ(window.fpsPopup()->currentIndex(), 0);

    struct Box {
        QCheckBox* box;
        const char* title;
        bool checked;
    } boxes[] = {
        {window.autoZoomBox(), "Automatische Zooms (Kamera fährt zu deinen Klicks)", true},
        {window.systemAudioBox(), "Systemton aufnehmen", true},
        {window.microphoneBox(), "Mikrofon aufnehmen", true},
        {window.webcamBox(), "Kamera aufnehmen (Facecam)", false},
    };
    for (const Box& b : boxes) {
        EXPECT_EQ(b.box->text().toStdString(), b.title);
        EXPECT_EQ(b.box->isChecked(), b.checked) << b.title;
    }
    EXPECT_FALSE(window.webcamPreview()->isVisible());
    EXPECT_EQ(window.webcamPreview()->size(), QSize(224, 126));
    EXPECT_EQ(window.recordButton()->text(), QStringLiteral("Aufnahme starten"));
    EXPECT_EQ(window.renderButton()->text(), QStringLiteral("Prüfvideo erzeugen \u2026"));
    EXPECT_EQ(window.studioButton()->text(), QStringLiteral("Aufnahme bearbeiten \u2026"));
    EXPECT_EQ(window.revealButton()->text(), QStringLiteral("Aufnahmeordner öffnen"));
    EXPECT_FALSE(window.progressBar()->isVisible());
    EXPECT_EQ(window.progressBar()->width(), 530);
    EXPECT_EQ(window.statusLabel()->width(), 530);
    EXPECT_EQ(window.statusLabel()->text(), QStringLiteral("Bereit. 1 Bildschirm(e) gefunden."));

    // The menus, without an update item.
    QStringList menus;
    QStringList items;
    for (QAction* menu : window.menuBar()->actions()) {
        menus << menu->text();
        for (QAction* item : menu->menu()->actions())
            if (!item->isSeparator())
                items << item->text() + QLatin1Char('|') + item->shortcut().toString();
    }
    EXPECT_EQ(menus, (QStringList{"Spulwerk", "Bearbeiten"}));
    EXPECT_EQ(items,
              (QStringList{"Über Spulwerk|", "Spulwerk beenden|Ctrl+Q", "Ausschneiden|Ctrl+X",
                           "Kopieren|Ctrl+C", "Einsetzen|Ctrl+V", "Alles auswählen|Ctrl+A"}));

    // The flow disables the source and option controls and the lower buttons together.
    window.setControlsEnabled(false);
    for (QWidget* control : std::initializer_list<QWidget*>{
             window.displayPopup(), window.sourceTypeControl(), window.fpsPopup(),
             window.systemAudioBox(), window.microphoneBox(), window.webcamBox(),
             window.renderButton(), window.studioButton(), window.revealButton()})
        EXPECT_FALSE(control->isEnabled());
    EXPECT_TRUE(window.autoZoomBox()->isEnabled());
    EXPECT_TRUE(window.recordButton()->isEnabled());
}

TEST_F(MainWindowTest, TheAutoZoomBoxRemembersItsStateAcrossStarts) {
    launch();
    EXPECT_TRUE(delegate->window().autoZoomBox()->isChecked());
    delegate->window().autoZoomBox()->click();
    delegate.reset();
    delegate = std::make_unique<AppDelegate>(std::vector<std::string>{"spulwerk"});
    ASSERT_TRUE(delegate->applicationDidFinishLaunching());
    EXPECT_FALSE(delegate->window().autoZoomBox()->isChecked());
}

TEST_F(MainWindowTest, TheWindowListShowsOtherProgramsWindowsWorthRecording) {
    TestWindow titled("Notizen", "Beta", 0x3366cc, 0x3366cc, 40, 40, 300, 200);
    TestWindow untitledSmall("", "Gamma", 0x33cc66, 0x33cc66, 400, 40, 300, 200);
    TestWindow untitledLarge("", "alpha", 0xcc6633, 0xcc6633, 40, 300, 500, 400);
    TestWindow tiny("Winzig", "Delta", 0xcccc33, 0xcccc33, 700, 40, 150, 100);
    launch();
    delegate->window().sourceTypeControl()->segment(1)->click();
    // Our own main window is on screen too and must not be offered.
    EXPECT_EQ(popupItems(),
              (std::vector<std::string>{"alpha \u2013 (ohne Titel)", "Beta \u2013 Notizen"}));
    EXPECT_EQ(delegate->window().statusLabel()->text().toStdString(),
              "Bereit. 2 Fenster gefunden (\u21bb aktualisiert die Liste).");

    delegate->window().sourceTypeControl()->segment(3)->click();
    EXPECT_EQ(delegate->window().displayPopup()->count(), 0);
    EXPECT_THAT(delegate->window().statusLabel()->text().toStdString(),
                ::testing::StartsWith("Kein Gerät gefunden."));
}

// Qt's own dialogs speak German: the folder chooser and the colour dialog say "Abbrechen".
TEST_F(MainWindowTest, QtsOwnDialogsSpeakGerman) {
    launch();
    ASSERT_TRUE(installGermanQtTexts(app.get()));
    QFileDialog chooser;
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.setFileMode(QFileDialog::Directory);
    QColorDialog colours;
    colours.setOption(QColorDialog::DontUseNativeDialog);
    for (QDialog* dialog : std::initializer_list<QDialog*>{&chooser, &colours}) {
        QDialogButtonBox* buttons = dialog->findChild<QDialogButtonBox*>();
        ASSERT_TRUE(buttons);
        ASSERT_TRUE(buttons->button(QDialogButtonBox::Cancel));
        EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Abbrechen"));
    }
}

// WCAG's contrast ratio of two colours (1 to 21); controls need at least 3 to be seen.
double contrast(QRgb a, QRgb b) {
    auto luminance = [](QRgb c) {
        auto channel = [](int v) {
            double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
    };
    double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// On the dark window an unchecked box and the chosen source type stand out from what
// surrounds them.
TEST_F(MainWindowTest, UncheckedBoxesAndTheChosenSegmentAreVisibleOnTheDarkWindow) {
    launch();
    QCheckBox* webcam = delegate->window().webcamBox();
    ASSERT_FALSE(webcam->isChecked());
    const QImage box = webcam->grab().toImage();
    QStyleOptionButton option;
    option.initFrom(webcam);
    const QRect indicator =
        webcam->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, webcam);
    const QRgb background = delegate->window().grab().toImage().pixel(5, 5);
    EXPECT_GE(contrast(box.pixel(indicator.center()), background), 3.0);

    SourceTypeControl* types = delegate->window().sourceTypeControl();
    const QImage segments = types->grab().toImage();
    const QRect chosen = types->segment(0)->geometry(), other = types->segment(1)->geometry();
    EXPECT_GE(contrast(segments.pixel(chosen.left() + 3, chosen.center().y()),
                       segments.pixel(other.left() + 3, other.center().y())),
              3.0);
}

// A title longer than the field ends in "…" inside it; the whole label stays its tooltip.
TEST_F(MainWindowTest, LongSourceLabelsEndInAnEllipsisWithinTheField) {
    launch();
    const std::string longLabel = "Texteditor \u2013 " + std::string(40, 'x') +
                                  " Bericht über das dritte Quartal " + std::string(40, 'y') +
                                  " Ende";
    delegate->window().setSourceItems({"Terminal \u2013 kurz", longLabel});
    QComboBox* popup = delegate->window().displayPopup();
    ASSERT_EQ(popup->count(), 2);
    EXPECT_EQ(popup->itemText(0), QStringLiteral("Terminal \u2013 kurz"));
    const QString shown = popup->itemText(1);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Texteditor \u2013 xxx")));
    EXPECT_LT(QFontMetrics(popup->font()).horizontalAdvance(shown), popup->width());
    EXPECT_EQ(popup->itemData(1, Qt::ToolTipRole).toString().toStdString(), longLabel);
}

// An editor opened beside the main window (the demo at the first start) fits the screen's
// free area and leaves the main window in sight; a smaller screen squeezes it, not cuts it.
TEST_F(MainWindowTest, AnEditorWindowFitsTheScreenBesideTheMainWindow) {
    launch();
    ASSERT_TRUE(spinUntil([&] { return delegate->window().isVisible(); }));
    spinUntil([] { return false; }, 0.3);
    QWidget editor;
    editor.setMinimumSize(1180, 930); // the editor with a webcam: taller than this screen
    editor.resize(1320, 950);
    editor.show();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_TRUE(spinUntil([&] { return editor.isVisible(); }));
    // The window manager places and frames the window when it gets to it, later on a busy
    // machine: wait for where it ends up rather than a fixed time.
    spinUntil(
        [&] {
            return area.contains(editor.frameGeometry()) &&
                   delegate->window().frameGeometry().left() < editor.frameGeometry().left();
        },
        5);
    EXPECT_TRUE(area.contains(editor.frameGeometry()))
        << editor.frameGeometry().width() << "x" << editor.frameGeometry().height() << " in "
        << area.width() << "x" << area.height();
    const QRect main = delegate->window().frameGeometry();
    EXPECT_LT(main.left(), editor.frameGeometry().left()) << "part of the main window shows";
    EXPECT_TRUE(area.contains(main));
}

// A second start hands over its arguments: the hidden window comes back, as for a click on
// the program's icon, and "--open-editor" is obeyed, relative to the second start's folder.
TEST_F(MainWindowTest, ASecondStartHandsItsArgumentsToTheRunningProgram) {
    launch();
    std::vector<std::pair<std::vector<std::string>, std::string>> received;
    SingleInstance instance;
    ASSERT_TRUE(
        instance.listen([&](const std::vector<std::string>& arguments, const std::string& folder) {
            received.emplace_back(arguments, folder);
            delegate->handleAnotherStart(arguments, folder);
        }));
    delegate->window().hide();
    fs::create_directories(scratch.path() / "empty");
    fs::current_path(scratch.path());
    ASSERT_TRUE(SingleInstance::handOver({"spulwerk", "--open-editor", "empty"}));
    ASSERT_TRUE(spinUntil([&] { return !received.empty(); }));
    EXPECT_EQ(received[0].second, scratch.path().string());
    EXPECT_TRUE(delegate->window().isVisible());
    EXPECT_EQ(delegate->window().statusLabel()->text().toStdString(),
              "Editor konnte nicht ge\u00f6ffnet werden: capture.json fehlt im Aufnahmeordner");

    // Minimized counts as out of sight too. First the window manager has shown the window:
    // its answer to the earlier show would otherwise undo the minimizing.
    ASSERT_TRUE(spinUntil([&] {
        return delegate->window().windowHandle() && delegate->window().windowHandle()->isExposed();
    }));
    spinUntil([] { return false; }, 0.3);
    delegate->window().showMinimized();
    ASSERT_TRUE(spinUntil([&] { return delegate->window().isMinimized(); }));
    ASSERT_TRUE(SingleInstance::handOver({"spulwerk"}));
    ASSERT_TRUE(spinUntil([&] { return received.size() == 2; }));
    EXPECT_TRUE(spinUntil([&] { return !delegate->window().isMinimized(); }));
    EXPECT_TRUE(delegate->window().isVisible());
}

// A second Wayland session of the same user (or a test's desktop) starts a program of its
// own; the same session hands over, also where its display is given by path.
TEST(SingleInstanceName, IsOneAWaylandSessionAndAnotherForTheNext) {
    struct Session {
        const char* wayland;
        const char* runtime;
        const char* display;
    };
    auto nameIn = [](const Session& session) {
        auto set = [](const char* name, const char* value) {
            if (value)
                qputenv(name, value);
            else
                qunsetenv(name);
        };
        set("WAYLAND_DISPLAY", session.wayland);
        set("XDG_RUNTIME_DIR", session.runtime);
        set("DISPLAY", session.display);
        return SingleInstance::serverName();
    };
    const QByteArray keep[] = {qgetenv("WAYLAND_DISPLAY"), qgetenv("XDG_RUNTIME_DIR"),
                               qgetenv("DISPLAY")};
    const QString first = nameIn({"wayland-0", "/run/user/0", ":1"});
    EXPECT_EQ(nameIn({"/run/user/0/wayland-0", "/run/user/0", nullptr}), first);
    EXPECT_NE(nameIn({"wayland-0", "/tmp/other-session", ":1"}), first);
    EXPECT_NE(nameIn({nullptr, "/run/user/0", ":1"}), first) << "X11 on :1 is another session";
    EXPECT_NE(nameIn({nullptr, "/run/user/0", ":1"}), nameIn({nullptr, "/run/user/0", ":2"}));
    nameIn({keep[0].isEmpty() ? nullptr : keep[0].constData(),
            keep[1].isEmpty() ? nullptr : keep[1].constData(),
            keep[2].isEmpty() ? nullptr : keep[2].constData()});
}

// The program ends with its last ordinary window, whichever it is: closing the main window
// leaves an open editor (here any top-level window) running; panels do not keep it.
TEST_F(MainWindowTest, TheProgramEndsWithItsLastOrdinaryWindow) {
    launch();
    QWidget editor;
    editor.resize(300, 200);
    editor.show();
    QWidget panel(nullptr, Qt::Tool);
    panel.show();
    delegate->window().close();
    ASSERT_TRUE(spinUntil([&] { return !delegate->window().isVisible(); }));
    EXPECT_FALSE(spinUntil([&] { return delegate->quitting(); }, 0.5));
    EXPECT_TRUE(editor.isVisible());
    editor.close();
    EXPECT_TRUE(spinUntil([&] { return delegate->quitting(); }));
}

} // namespace
} // namespace spulwerk::test
