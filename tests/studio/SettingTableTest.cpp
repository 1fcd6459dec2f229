// The setting controls' table: each row edits its own field, and the controls read back what
// they wrote, so that the cards and the session agree on every control.
#include "studio/SettingTable.h"

#include <gtest/gtest.h>

namespace spulwerk {
namespace {

// Values off every default and inside every range.
ProjectSettings unusualSettings() {
    ProjectSettings s;
    s.zoomScale = 2.2;
    s.tempo = Tempo::ruhig;
    s.smoothing = 0.3;
    s.cursorScale = 2.1;
    s.padding = 0.09;
    s.cornerRadius = 12;
    s.cropTop = 0.1;
    s.cropBottom = 0.2;
    s.cropLeft = 0.05;
    s.cropRight = 0.3;
    s.systemVolume = 0.4;
    s.micVolume = 1.7;
    s.exportHeight = 2160;
    s.exportFormat = ExportFormat::mov;
    s.webcamEnabled = false;
    s.webcamSize = 0.4;
    s.webcamZoom = 1.9;
    s.webcamCorner = 2;
    return s;
}

TEST(SettingTable, EveryControlWritesItsOwnFieldAndReadsItBack) {
    const ProjectSettings unusual = unusualSettings();
    const SettingControls controls = SettingControls::from(unusual);
    const ProjectSettings defaults;
    for (size_t i = 0; i < settingTable().size(); ++i) {
        const SettingSpec& spec = settingTable()[i];
        ASSERT_EQ(static_cast<size_t>(spec.control), i) << "rows follow the enumeration";
        SCOPED_TRACE(i);
        // One control written into default settings changes exactly one field.
        ProjectSettings one = defaults;
        spec.write(controls, one);
        EXPECT_NE(one, defaults);
        SettingControls back = SettingControls::from(defaults);
        spec.read(one, back);
        EXPECT_EQ(spec.value(back), spec.value(controls));
        // The value the control shows lies in its range.
        EXPECT_GE(spec.value(controls), spec.minimum);
        EXPECT_LE(spec.value(controls), spec.maximum);
    }
    ProjectSettings all = defaults;
    for (const SettingSpec& spec : settingTable())
        spec.write(controls, all);
    all.backgroundRed = unusual.backgroundRed;
    all.backgroundGreen = unusual.backgroundGreen;
    all.backgroundBlue = unusual.backgroundBlue;
    EXPECT_EQ(all, unusual);
}

TEST(SettingTable, ChoicesTheControlsDoNotOfferShowAsTheirFallback) {
    ProjectSettings s;
    s.exportHeight = 720;
    s.webcamCorner = 9;
    const SettingControls controls = SettingControls::from(s);
    EXPECT_EQ(controls.exportResolution, 1); // 1440p
    EXPECT_EQ(controls.webcamCorner, 3);
    ProjectSettings written;
    settingSpec(SettingControl::tempo).write(SettingControls{.tempo = -1}, written);
    EXPECT_EQ(written.tempo, Tempo::schnell);
}

} // namespace
} // namespace spulwerk
