// The flow's texts: the source list's labels and status lines, the running and final texts,
// the panel's clock, and the command line.
#include "flow/FlowTexts.h"
#include "flow/RecordingFlow.h"
#include "flow/SourceList.h"

#include <gtest/gtest.h>

#include <clocale>

namespace spulwerk {
namespace {

TEST(FlowTexts, ResultTextsNameDroppedFramesOnlyWhenThereAreAny) {
    struct Case {
        Recording::Stats stats;
        const char* expected;
    } cases[] = {
        {{12.44, 744, 0, 318},
         "Fertig: 12.4 s, 744 Bilder (keine verworfenen Bilder), 318 Zeigerereignisse\n"
         "Ordner: 2025-03-14_09-26-53"},
        {{3.05, 180, 7, 0},
         "Fertig: 3.0 s, 180 Bilder (7 verworfene Bilder), 0 Zeigerereignisse\n"
         "Ordner: 2025-03-14_09-26-53"},
    };
    // Under a locale with a decimal comma the point stays.
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    for (const Case& c : cases)
        EXPECT_EQ(recordResultText(c.stats, "/x/Spulwerk/2025-03-14_09-26-53"), c.expected);
    EXPECT_EQ(deviceResultText({61.25, 3675, 0, 0}), "Fertig: 61.2 s, 3675 Bilder");
    EXPECT_EQ(runningStatusText({3.5, 210, 1, 12}),
              "L\u00e4uft: 3.5 s \u00b7 210 Bilder \u00b7 1 verworfen \u00b7 12 Zeigerereignisse");
    EXPECT_EQ(deviceRunningStatusText({3.5, 210, 0, 0}, "Capture Card"),
              "L\u00e4uft: 3.5 s \u00b7 210 Bilder (Capture Card)");
    EXPECT_EQ(regionChosenText(400.4, 299.6), "Ausschnitt: 400 \u00d7 300 Punkte");
    std::setlocale(LC_ALL, "C");
}

TEST(FlowTexts, ElapsedTimeIsTruncatedMinutesAndSeconds) {
    struct Case {
        double seconds;
        const char* expected;
    } cases[] = {{0, "0:00"},     {7.9, "0:07"}, {65.9, "1:05"},
                 {3700, "61:40"}, {-1, "0:00"},  {59.999, "0:59"}};
    for (const Case& c : cases)
        EXPECT_EQ(elapsedText(c.seconds), c.expected) << c.seconds;
}

// A closed camera says which node, which group may open it and how to join it; a busy one
// says who holds it.
TEST(FlowTexts, CameraRefusalSaysWhatTheUserCanDo) {
    struct Case {
        std::optional<RefusedCamera> refused;
        const char* expected;
    } cases[] = {
        {RefusedCamera{"/dev/video2", "video", false},
         "Die Kamera /dev/video2 l\u00e4sst sich nicht \u00f6ffnen: Nur Mitglieder der Gruppe "
         "\u201evideo\u201c d\u00fcrfen das. Mit \u201esudo usermod -aG video $USER\u201c "
         "trittst du ihr bei, danach neu anmelden."},
        {RefusedCamera{"/dev/video0", "video", true},
         "Die Kamera /dev/video0 ist belegt: Ein anderes Programm nutzt sie gerade. Das Programm "
         "beenden, dann noch einmal versuchen."},
        {RefusedCamera{"/dev/video0", "", false},
         "Die Kamera /dev/video0 l\u00e4sst sich nicht \u00f6ffnen: Spulwerk hat keine Rechte "
         "an diesem Ger\u00e4t."},
        {std::nullopt, "Die Kamera l\u00e4sst sich nicht \u00f6ffnen: Spulwerk hat keine Rechte an "
                       "ihrem Ger\u00e4t in /dev."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cameraRefusedText(c.refused), c.expected) << c.expected;
}

TEST(SourceListTexts, LabelsAndStatusPerSourceType) {
    SourceList sources;
    DisplayInfo retina;
    retina.id = 1;
    retina.bounds = {0, 0, 1512, 982};
    retina.pointPixelScale = 2;
    DisplayInfo second;
    second.id = 2;
    second.bounds = {1512, 0, 1920, 1080};
    sources.displays = {retina, second};
    WindowInfo untitled;
    untitled.applicationName = "Terminal";
    WindowInfo titled;
    titled.title = "Notizen";
    sources.windows = {untitled, titled};

    EXPECT_EQ(sourceLabels(sources, SourceType::display),
              (std::vector<std::string>{"Bildschirm 1 \u2013 3024\u00d71964 px",
                                        "Bildschirm 2 \u2013 1920\u00d71080 px"}));
    EXPECT_EQ(sourceLabels(sources, SourceType::region),
              sourceLabels(sources, SourceType::display));
    EXPECT_EQ(sourceLabels(sources, SourceType::window),
              (std::vector<std::string>{"Terminal \u2013 (ohne Titel)", "? \u2013 Notizen"}));

    SourceList none;
    SourceList oneDevice;
    oneDevice.devices.emplace_back().name = "Capture Card";
    struct Case {
        const SourceList& list;
        SourceType type;
        const char* expected;
    } cases[] = {
        {sources, SourceType::display, "Bereit. 2 Bildschirm(e) gefunden."},
        {none, SourceType::display, "Kein Bildschirm gefunden."},
        {sources, SourceType::region,
         "Bereit. Nach dem Start ziehst du den Ausschnitt mit der Maus auf."},
        {none, SourceType::region, "Kein Bildschirm gefunden."},
        {sources, SourceType::window,
         "Bereit. 2 Fenster gefunden (\u21bb aktualisiert die Liste)."},
        {none, SourceType::window,
         "Kein aufnehmbares Fenster gefunden \u2013 Liste mit \u21bb aktualisieren."},
        {none, SourceType::device,
         "Kein Ger\u00e4t gefunden. Ein Aufnahmeger\u00e4t (Capture-Karte, Kamera oder ein "
         "Telefon mit USB-Video) per USB anschlie\u00dfen, dann \u21bb dr\u00fccken."},
        {oneDevice, SourceType::device,
         "Bereit. Hinweis: Vom Ger\u00e4t gibt es keine Klick-Daten \u2013 Zooms setzt du im "
         "Editor von Hand."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sourceStatusText(c.list, c.type), c.expected) << c.expected;

    WindowInfo onSecond;
    onSecond.frame = {1600, 100, 800, 600};
    ASSERT_TRUE(displayOfWindow(sources, onSecond));
    EXPECT_EQ(displayOfWindow(sources, onSecond)->id, 2u);
    onSecond.frame = {5000, 100, 800, 600};
    EXPECT_FALSE(displayOfWindow(sources, onSecond));
}

TEST(LaunchOptions, OnlyTheFirstOpenEditorCountsAndTakesTheNextElement) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::filesystem::path> openEditor;
        bool testRegion;
    } cases[] = {
        {{"spulwerk"}, std::nullopt, false},
        {{"spulwerk", "--open-editor"}, std::nullopt, false},
        {{"spulwerk", "--open-editor", "/a", "--open-editor", "/b"}, "/a", false},
        {{"spulwerk", "--open-editor", "--test-region"},
         std::filesystem::current_path() / "--test-region",
         true},
        {{"spulwerk", "--test-region", "--open-editor", "rel"},
         std::filesystem::current_path() / "rel",
         true},
    };
    for (const Case& c : cases) {
        LaunchOptions options = parseLaunchOptions(c.arguments);
        EXPECT_EQ(options.openEditor, c.openEditor);
        EXPECT_EQ(options.testRegion, c.testRegion);
    }
}

} // namespace
} // namespace spulwerk
