#include "studio/SettingTable.h"

#include "base/NumberFormat.h"
#include "recording/ValueRanges.h"

#include <algorithm>
#include <cmath>

namespace spulwerk {

namespace {

constexpr std::array<Tempo, 3> tempoCases = {Tempo::schnell, Tempo::normal, Tempo::ruhig};
constexpr std::array<ExportFormat, 2> formatCases = {ExportFormat::mp4, ExportFormat::mov};
constexpr std::array<int64_t, 3> exportHeights = {1080, 1440, 2160};

int index(double value) {
    return static_cast<int>(std::lround(value));
}

template <class Cases, class Value> int positionOf(const Cases& cases, Value value, int otherwise) {
    const auto found = std::find(cases.begin(), cases.end(), value);
    return found == cases.end() ? otherwise : static_cast<int>(found - cases.begin());
}

// A slider whose value is its field as it is, over the field's range as project.json is read.
template <double SettingControls::*control, double ProjectSettings::*field>
constexpr SettingSpec slider(SettingControl which, ValueRange range,
                             ValueLabel label = ValueLabel::none, bool webcamOnly = false) {
    return {which,
            SettingKind::slider,
            range.minimum,
            range.maximum,
            label,
            webcamOnly,
            [](const SettingControls& c) { return c.*control; },
            [](SettingControls& c, double value) { c.*control = value; },
            [](const ProjectSettings& s, SettingControls& c) { c.*control = s.*field; },
            [](const SettingControls& c, ProjectSettings& s) {
                s.*field = c.*control;
            }};
}

using C = SettingControl;
using S = SettingControls;
using P = ProjectSettings;

const std::array<SettingSpec, settingControlCount> table = {{
    // The zoom strength also sets the selected stored zoom's scale (the session does that).
    slider<&S::zoom, &P::zoomScale>(C::zoom, settingRanges::zoomScale, ValueLabel::zoomPercent),
    {C::tempo, SettingKind::segments, 0, 2, ValueLabel::none, false,
     [](const S& c) { return static_cast<double>(c.tempo); },
     [](S& c, double value) { c.tempo = index(value); },
     [](const P& s, S& c) { c.tempo = positionOf(tempoCases, s.tempo, 1); },
     // A negative selection counts as the first segment.
     [](const S& c, P& s) {
         s.tempo = tempoCases[static_cast<size_t>(std::clamp(c.tempo, 0, 2))];
     }},
    slider<&S::smoothing, &P::smoothing>(C::smoothing, settingRanges::smoothing),
    slider<&S::cursorScale, &P::cursorScale>(C::cursorScale, settingRanges::cursorScale),
    slider<&S::padding, &P::padding>(C::padding, settingRanges::padding),
    slider<&S::cornerRadius, &P::cornerRadius>(C::cornerRadius, settingRanges::cornerRadius),
    slider<&S::cropTop, &P::cropTop>(C::cropTop, settingRanges::crop, ValueLabel::crop),
    slider<&S::cropBottom, &P::cropBottom>(C::cropBottom, settingRanges::crop, ValueLabel::crop),
    slider<&S::cropLeft, &P::cropLeft>(C::cropLeft, settingRanges::crop, ValueLabel::crop),
    slider<&S::cropRight, &P::cropRight>(C::cropRight, settingRanges::crop, ValueLabel::crop),
    slider<&S::systemVolume, &P::systemVolume>(C::systemVolume, settingRanges::systemVolume,
                                               ValueLabel::volume),
    slider<&S::micVolume, &P::micVolume>(C::micVolume, settingRanges::micVolume,
                                         ValueLabel::volume),
    {C::exportResolution, SettingKind::segments, 0, 2, ValueLabel::none, false,
     [](const S& c) { return static_cast<double>(c.exportResolution); },
     [](S& c, double value) { c.exportResolution = index(value); },
     // Heights other than the three offered show as 1440p.
     [](const P& s, S& c) { c.exportResolution = positionOf(exportHeights, s.exportHeight, 1); },
     [](const S& c, P& s) {
         s.exportHeight = c.exportResolution == 0 ? 1080 : c.exportResolution == 2 ? 2160 : 1440;
     }},
    {C::exportFormat, SettingKind::segments, 0, 1, ValueLabel::none, false,
     [](const S& c) { return static_cast<double>(c.exportFormat); },
     [](S& c, double value) { c.exportFormat = index(value); },
     [](const P& s, S& c) { c.exportFormat = positionOf(formatCases, s.exportFormat, 0); },
     [](const S& c, P& s) {
         s.exportFormat = c.exportFormat == 1 ? ExportFormat::mov : ExportFormat::mp4;
     }},
    {C::webcamEnabled, SettingKind::checkBox, 0, 1, ValueLabel::none, true,
     [](const S& c) { return c.webcamEnabled ? 1.0 : 0.0; },
     [](S& c, double value) { c.webcamEnabled = value != 0; },
     [](const P& s, S& c) { c.webcamEnabled = s.webcamEnabled; },
     [](const S& c, P& s) {
         s.webcamEnabled = c.webcamEnabled;
     }},
    slider<&S::webcamSize, &P::webcamSize>(C::webcamSize, settingRanges::webcamSize,
                                           ValueLabel::none, true),
    slider<&S::webcamZoom, &P::webcamZoom>(C::webcamZoom, settingRanges::webcamZoom,
                                           ValueLabel::none, true),
    {C::webcamCorner, SettingKind::popUp, 0, 3, ValueLabel::none, true,
     [](const S& c) { return static_cast<double>(c.webcamCorner); },
     [](S& c, double value) { c.webcamCorner = index(value); },
     [](const P& s, S& c) {
         c.webcamCorner = static_cast<int>(std::clamp<int64_t>(s.webcamCorner, 0, 3));
     },
     [](const S& c, P& s) {
         s.webcamCorner = c.webcamCorner;
     }},
}};

std::string volumeText(double value) {
    std::string text = std::to_string(std::llround(value * 100)) + " %";
    if (value < 0.005)
        text += " (stumm)";
    return text;
}

std::string cropText(double value) {
    if (value < 0.0005)
        return "aus";
    return fixedDecimal(value * 100, 1) + " %";
}

} // namespace

const std::array<SettingSpec, settingControlCount>& settingTable() {
    return table;
}

const SettingSpec& settingSpec(SettingControl control) {
    return table[static_cast<size_t>(control)];
}

SettingControls SettingControls::from(const ProjectSettings& settings) {
    SettingControls controls;
    for (const SettingSpec& spec : table)
        spec.read(settings, controls);
    controls.colour =
        DeviceRgb{settings.backgroundRed, settings.backgroundGreen, settings.backgroundBlue};
    return controls;
}

std::string valueLabelText(const SettingSpec& spec, double value) {
    value = std::isnan(value) ? spec.minimum : std::clamp(value, spec.minimum, spec.maximum);
    switch (spec.label) {
    case ValueLabel::none:
        return {};
    case ValueLabel::zoomPercent:
        return std::to_string(std::llround((value - 1) * 0.5 * 100)) + " %";
    case ValueLabel::volume:
        return volumeText(value);
    case ValueLabel::crop:
        return cropText(value);
    }
    return {};
}

} // namespace spulwerk
