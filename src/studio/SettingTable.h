// The setting cards' controls as one table: which field of the project settings each control
// edits, the range or items it offers, and how its value label reads. The edit session fills
// the settings and the labels from it; the editor window builds and sets its controls from it.
#pragma once

#include "recording/ProjectSettings.h"

#include <array>
#include <optional>
#include <string>

namespace spulwerk {

// An opaque colour in the device RGB space, components 0 … 1.
struct DeviceRgb {
    double red = 0, green = 0, blue = 0;
    bool operator==(const DeviceRgb&) const = default;
};

// What the setting cards show, in the controls' own terms (segment and item indices).
struct SettingControls {
    double zoom = 1.6; // zoomSlider, 1 … 3
    int tempo = 1;     // tempoControl segment: 0 Schnell, 1 Normal, 2 Ruhig
    double smoothing = 0.88;
    double cursorScale = 1.7;
    // colorWell; nothing when the well's colour cannot be converted to device RGB (then an
    // edit leaves the background as it is).
    std::optional<DeviceRgb> colour = DeviceRgb{0.13, 0.16, 0.21};
    double padding = 0.055;
    double cornerRadius = 26;
    double cropTop = 0, cropBottom = 0, cropLeft = 0, cropRight = 0;
    double systemVolume = 1, micVolume = 1;
    int exportResolution = 1; // segment: 0 1080p, 1 1440p, 2 4K
    int exportFormat = 0;     // segment: 0 MP4, 1 MOV
    // The Facecam card, read only when the composition has a webcam.
    bool webcamEnabled = true;
    double webcamSize = 0.26;
    double webcamZoom = 1;
    int webcamCorner = 0; // webcamCornerPopup item, 0 … 3

    bool operator==(const SettingControls&) const = default;

    // The controls' values for these settings, as the window is built and after a restore.
    static SettingControls from(const ProjectSettings& settings);
};

// One control of the setting cards.
enum class SettingControl {
    zoom,
    tempo,
    smoothing,
    cursorScale,
    padding,
    cornerRadius,
    cropTop,
    cropBottom,
    cropLeft,
    cropRight,
    systemVolume,
    micVolume,
    exportResolution,
    exportFormat,
    webcamEnabled, // value non-zero: on
    webcamSize,
    webcamZoom,
    webcamCorner,
};

enum class SettingKind {
    slider,   // a real value over minimum … maximum
    segments, // the index of the selected segment
    checkBox, // 0 off, 1 on
    popUp,    // the index of the selected item
};

// How a control's value label reads.
enum class ValueLabel {
    none,
    zoomPercent, // the zoom strength: (value − 1) × 50, "30 %"
    volume,      // "100 %", "0 % (stumm)"
    crop,        // "aus", "12.5 %"
};

struct SettingSpec {
    SettingControl control;
    SettingKind kind;
    // The slider's range, or the first and last index of segments and items.
    double minimum, maximum;
    ValueLabel label;
    // Shown and applied only when the recording has a webcam.
    bool webcamOnly;
    // The control's value in SettingControls, as a number (indices and the box as 0, 1, …).
    double (*value)(const SettingControls& controls);
    void (*setValue)(SettingControls& controls, double value);
    // Between the control's value and its field of the project settings.
    void (*read)(const ProjectSettings& settings, SettingControls& controls);
    void (*write)(const SettingControls& controls, ProjectSettings& settings);
};

inline constexpr size_t settingControlCount = 18;

// Every control, in the order of the enumeration.
const std::array<SettingSpec, settingControlCount>& settingTable();
const SettingSpec& settingSpec(SettingControl control);

// The value label of a control showing `value` (UTF-8); empty for controls without one. A value
// outside the control's range (a project.json written elsewhere) reads as the end of the range
// where the control shows it; one that is not a number as the start.
std::string valueLabelText(const SettingSpec& spec, double value);

} // namespace spulwerk
