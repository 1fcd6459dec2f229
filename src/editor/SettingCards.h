// The setting cards of the editor's right column (Kamera, Cursor, Facecam, Look, Zuschnitt,
// Ton, Export) in their scroll area. Every control reports to the edit session; the cards
// set their controls and value labels from the session after its notices.
#pragma once

#include <QScrollArea>
#include <QStringList>

#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;

namespace spulwerk {

class ColorWell;
class EditSession;
class SegmentedControl;
class ValueSlider;
enum class SettingControl;

class SettingCards : public QScrollArea {
    Q_OBJECT
public:
    SettingCards(EditSession& session, bool hasWebcam, QWidget* parent);

    // What the session reported (EditSession::Refresh bits).
    void refresh(unsigned what);
    // The titles of the cards shown, top to bottom.
    QStringList cardTitles() const;

private:
    void createControls();
    void refreshControls();
    // A slider over its control's range, reporting to the session.
    ValueSlider* slider(SettingControl control);
    QLabel* valueLabel(SettingControl control);
    QWidget* valueRow(ValueSlider* slider, QLabel* label);
    QFrame* card(const QString& title, const std::vector<std::pair<QString, QWidget*>>& rows);

    EditSession& session_;
    const bool hasWebcam_;
    std::vector<QFrame*> cards_;
    std::vector<std::pair<ValueSlider*, SettingControl>> sliders_;
    std::vector<std::pair<SegmentedControl*, SettingControl>> segmented_;
    std::vector<std::pair<QLabel*, SettingControl>> valueLabels_;

    ValueSlider* zoomSlider_ = nullptr;
    SegmentedControl* tempoControl_ = nullptr;
    ValueSlider* smoothingSlider_ = nullptr;
    ValueSlider* cursorSlider_ = nullptr;
    ValueSlider* paddingSlider_ = nullptr;
    ValueSlider* cornerSlider_ = nullptr;
    ColorWell* colorWell_ = nullptr;
    ValueSlider* systemVolumeSlider_ = nullptr;
    ValueSlider* micVolumeSlider_ = nullptr;
    SegmentedControl* exportResolutionControl_ = nullptr;
    SegmentedControl* exportFormatControl_ = nullptr;
    QCheckBox* webcamCheckbox_ = nullptr;
    ValueSlider* webcamSizeSlider_ = nullptr;
    QComboBox* webcamCornerPopup_ = nullptr;
    ValueSlider* webcamZoomSlider_ = nullptr;
    ValueSlider* cropTopSlider_ = nullptr;
    ValueSlider* cropBottomSlider_ = nullptr;
    ValueSlider* cropLeftSlider_ = nullptr;
    ValueSlider* cropRightSlider_ = nullptr;
    QLabel* zoomPercentLabel_ = nullptr;
    QLabel* systemVolumeLabel_ = nullptr;
    QLabel* micVolumeLabel_ = nullptr;
    QLabel* cropTopLabel_ = nullptr;
    QLabel* cropBottomLabel_ = nullptr;
    QLabel* cropLeftLabel_ = nullptr;
    QLabel* cropRightLabel_ = nullptr;
};

} // namespace spulwerk
