#include "editor/SettingCards.h"

#include "editor/EditorControls.h"
#include "editor/WindowStyle.h"
#include "studio/EditSession.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace spulwerk {

namespace {

double valueOf(const SettingControls& controls, SettingControl control) {
    switch (control) {
    case SettingControl::zoom:
        return controls.zoom;
    case SettingControl::tempo:
        return controls.tempo;
    case SettingControl::smoothing:
        return controls.smoothing;
    case SettingControl::cursorScale:
        return controls.cursorScale;
    case SettingControl::padding:
        return controls.padding;
    case SettingControl::cornerRadius:
        return controls.cornerRadius;
    case SettingControl::cropTop:
        return controls.cropTop;
    case SettingControl::cropBottom:
        return controls.cropBottom;
    case SettingControl::cropLeft:
        return controls.cropLeft;
    case SettingControl::cropRight:
        return controls.cropRight;
    case SettingControl::systemVolume:
        return controls.systemVolume;
    case SettingControl::micVolume:
        return controls.micVolume;
    case SettingControl::exportResolution:
        return controls.exportResolution;
    case SettingControl::exportFormat:
        return controls.exportFormat;
    case SettingControl::webcamEnabled:
        return controls.webcamEnabled ? 1 : 0;
    case SettingControl::webcamSize:
        return controls.webcamSize;
    case SettingControl::webcamZoom:
        return controls.webcamZoom;
    case SettingControl::webcamCorner:
        return controls.webcamCorner;
    }
    return 0;
}

QString text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

} // namespace

SettingCards::SettingCards(EditSession& session, bool hasWebcam, QWidget* parent)
    : QScrollArea(parent), session_(session), hasWebcam_(hasWebcam) {
    createControls();

    auto* document = new QWidget();
    auto* cards = new QVBoxLayout(document);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(10);
    cards->addWidget(card(QStringLiteral("Kamera"), {{QStringLiteral("Zoomst\u00e4rke"),
                                                      valueRow(zoomSlider_, zoomPercentLabel_)},
                                                     {QStringLiteral("Tempo"), tempoControl_}}));
    cards->addWidget(
        card(QStringLiteral("Cursor"), {{QStringLiteral("Gl\u00e4ttung"), smoothingSlider_},
                                        {QStringLiteral("Gr\u00f6\u00dfe"), cursorSlider_}}));
    if (hasWebcam_)
        cards->addWidget(
            card(QStringLiteral("Facecam"), {{QStringLiteral("Kamera-Bild"), webcamCheckbox_},
                                             {QStringLiteral("Gr\u00f6\u00dfe"), webcamSizeSlider_},
                                             {QStringLiteral("Zoom"), webcamZoomSlider_},
                                             {QStringLiteral("Ecke"), webcamCornerPopup_}}));
    cards->addWidget(card(QStringLiteral("Look"), {{QStringLiteral("Hintergrund"), colorWell_},
                                                   {QStringLiteral("Rand"), paddingSlider_},
                                                   {QStringLiteral("Ecken"), cornerSlider_}}));
    cards->addWidget(
        card(QStringLiteral("Zuschnitt"),
             {{QStringLiteral("Oben"), valueRow(cropTopSlider_, cropTopLabel_)},
              {QStringLiteral("Unten"), valueRow(cropBottomSlider_, cropBottomLabel_)},
              {QStringLiteral("Links"), valueRow(cropLeftSlider_, cropLeftLabel_)},
              {QStringLiteral("Rechts"), valueRow(cropRightSlider_, cropRightLabel_)}}));
    cards->addWidget(
        card(QStringLiteral("Ton"),
             {{QStringLiteral("Systemton"), valueRow(systemVolumeSlider_, systemVolumeLabel_)},
              {QStringLiteral("Mikrofon"), valueRow(micVolumeSlider_, micVolumeLabel_)}}));
    cards->addWidget(card(QStringLiteral("Export"),
                          {{QStringLiteral("Aufl\u00f6sung"), exportResolutionControl_},
                           {QStringLiteral("Format"), exportFormatControl_}}));
    cards->addStretch(1);

    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(true);
    viewport()->setAutoFillBackground(false);
    document->setAutoFillBackground(false);
    setWidget(document);
    setFixedWidth(330);
}

ValueSlider* SettingCards::slider(double minimum, double maximum, SettingControl control) {
    auto* result = new ValueSlider(minimum, maximum, 1000, this);
    connect(result, &ValueSlider::realValueChanged, this,
            [this, control](double value) { session_.settingChanged(control, value); });
    sliders_.emplace_back(result, control);
    return result;
}

QLabel* SettingCards::valueLabel() {
    QLabel* result =
        style::label({}, style::pixelFont(10, QFont::Normal), style::secondaryText(), this);
    result->setFixedWidth(60);
    return result;
}

QWidget* SettingCards::valueRow(ValueSlider* control, QLabel* valueText) {
    auto* container = new QWidget(this);
    auto* row = new QHBoxLayout(container);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    control->setFixedWidth(128);
    row->addWidget(control);
    row->addWidget(valueText);
    row->addStretch(1);
    return container;
}

void SettingCards::createControls() {
    using C = SettingControl;
    zoomSlider_ = slider(1, 3, C::zoom);
    tempoControl_ = new SegmentedControl(
        {QStringLiteral("Schnell"), QStringLiteral("Normal"), QStringLiteral("Ruhig")}, this);
    smoothingSlider_ = slider(0, 1, C::smoothing);
    cursorSlider_ = slider(0.8, 2.6, C::cursorScale);
    colorWell_ = new ColorWell(this);
    paddingSlider_ = slider(0, 0.14, C::padding);
    cornerSlider_ = slider(0, 48, C::cornerRadius);
    cropTopSlider_ = slider(0, 0.4, C::cropTop);
    cropBottomSlider_ = slider(0, 0.4, C::cropBottom);
    cropLeftSlider_ = slider(0, 0.4, C::cropLeft);
    cropRightSlider_ = slider(0, 0.4, C::cropRight);
    systemVolumeSlider_ = slider(0, 2, C::systemVolume);
    micVolumeSlider_ = slider(0, 2, C::micVolume);
    exportResolutionControl_ = new SegmentedControl(
        {QStringLiteral("1080p"), QStringLiteral("1440p"), QStringLiteral("4K")}, this);
    exportFormatControl_ =
        new SegmentedControl({QStringLiteral("MP4"), QStringLiteral("MOV")}, this);
    const std::pair<SegmentedControl*, SettingControl> segmented[] = {
        {tempoControl_, C::tempo},
        {exportResolutionControl_, C::exportResolution},
        {exportFormatControl_, C::exportFormat}};
    for (auto [control, which] : segmented)
        connect(control, &SegmentedControl::selectionChanged, this,
                [this, which](int index) { session_.settingChanged(which, index); });
    connect(colorWell_, &ColorWell::colorChanged, this, [this](const QColor& chosen) {
        QColor rgb = chosen.toRgb();
        session_.colourChanged(DeviceRgb{rgb.redF(), rgb.greenF(), rgb.blueF()});
    });
    // Without a webcam these are never shown and keep their blank state.
    webcamCheckbox_ = new QCheckBox(QStringLiteral("anzeigen"), this);
    webcamCheckbox_->setStyleSheet(QStringLiteral("QCheckBox { color: white; }"));
    webcamSizeSlider_ = new ValueSlider(0.14, 0.45, 1000, this);
    webcamZoomSlider_ = new ValueSlider(1, 2.2, 1000, this);
    webcamCornerPopup_ = new QComboBox(this);
    webcamCornerPopup_->setFont(style::pixelFont(11));
    webcamCornerPopup_->addItems({QStringLiteral("Unten rechts"), QStringLiteral("Unten links"),
                                  QStringLiteral("Oben rechts"), QStringLiteral("Oben links")});
    if (hasWebcam_) {
        sliders_.emplace_back(webcamSizeSlider_, C::webcamSize);
        sliders_.emplace_back(webcamZoomSlider_, C::webcamZoom);
        connect(webcamCheckbox_, &QCheckBox::toggled, this,
                [this](bool on) { session_.settingChanged(C::webcamEnabled, on ? 1 : 0); });
        for (auto [control, which] : {std::pair{webcamSizeSlider_, C::webcamSize},
                                      std::pair{webcamZoomSlider_, C::webcamZoom}})
            connect(control, &ValueSlider::realValueChanged, this,
                    [this, which](double value) { session_.settingChanged(which, value); });
        connect(webcamCornerPopup_, &QComboBox::activated, this,
                [this](int index) { session_.settingChanged(C::webcamCorner, index); });
    } else {
        for (QWidget* control : std::initializer_list<QWidget*>{
                 webcamCheckbox_, webcamSizeSlider_, webcamZoomSlider_, webcamCornerPopup_})
            control->hide();
    }

    zoomPercentLabel_ = valueLabel();
    systemVolumeLabel_ = valueLabel();
    micVolumeLabel_ = valueLabel();
    cropTopLabel_ = valueLabel();
    cropBottomLabel_ = valueLabel();
    cropLeftLabel_ = valueLabel();
    cropRightLabel_ = valueLabel();
    refreshControls();
}

void SettingCards::refreshControls() {
    const SettingControls& controls = session_.controls();
    for (auto [control, which] : sliders_) {
        QSignalBlocker quiet(control);
        control->setRealValue(valueOf(controls, which));
    }
    const std::pair<SegmentedControl*, int> segmented[] = {
        {tempoControl_, controls.tempo},
        {exportResolutionControl_, controls.exportResolution},
        {exportFormatControl_, controls.exportFormat}};
    for (auto [control, index] : segmented) {
        QSignalBlocker quiet(control);
        control->setSelectedSegment(index);
    }
    if (controls.colour)
        colorWell_->setColor(QColor::fromRgbF(static_cast<float>(controls.colour->red),
                                              static_cast<float>(controls.colour->green),
                                              static_cast<float>(controls.colour->blue)));
    if (hasWebcam_) {
        QSignalBlocker quietBox(webcamCheckbox_);
        webcamCheckbox_->setChecked(controls.webcamEnabled);
        QSignalBlocker quietPopup(webcamCornerPopup_);
        webcamCornerPopup_->setCurrentIndex(std::clamp(controls.webcamCorner, 0, 3));
    }
}

void SettingCards::refresh(unsigned what) {
    if (what & EditSession::refreshControls)
        refreshControls();
    if (what & EditSession::refreshLabels) {
        const EditLabels& labels = session_.labels();
        const std::pair<QLabel*, const std::string*> texts[] = {
            {cropTopLabel_, &labels.cropTop},           {cropBottomLabel_, &labels.cropBottom},
            {cropLeftLabel_, &labels.cropLeft},         {cropRightLabel_, &labels.cropRight},
            {systemVolumeLabel_, &labels.systemVolume}, {micVolumeLabel_, &labels.micVolume},
            {zoomPercentLabel_, &labels.zoomPercent}};
        for (auto [target, value] : texts)
            target->setText(text(*value));
    }
}

QFrame* SettingCards::card(const QString& title,
                           const std::vector<std::pair<QString, QWidget*>>& rows) {
    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("card"));
    panel->setStyleSheet(QStringLiteral(
        "QFrame#card { background: rgba(255, 255, 255, 14); border-radius: 10px; }"));
    panel->setFixedWidth(330);
    auto* stack = new QVBoxLayout(panel);
    stack->setContentsMargins(14, 11, 14, 12);
    stack->setSpacing(8);
    QLabel* heading = style::label(title.toUpper(), style::pixelFont(10, QFont::DemiBold),
                                   style::tertiaryText(), panel);
    heading->setAccessibleName(title);
    stack->addWidget(heading);
    auto* grid = new QGridLayout();
    grid->setVerticalSpacing(9);
    grid->setHorizontalSpacing(10);
    grid->setColumnMinimumWidth(0, 82);
    grid->setColumnMinimumWidth(1, 196);
    int row = 0;
    for (const auto& [rowTitle, control] : rows) {
        QLabel* name = style::label(rowTitle, style::pixelFont(12), Qt::white, panel);
        name->setFixedWidth(82);
        name->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(name, row, 0);
        control->setParent(panel);
        control->setMaximumWidth(196);
        // A slider of its own fills the column, as wide as the segmented controls; one with a
        // value label beside it is a value row of fixed parts.
        if (qobject_cast<QSlider*>(control))
            control->setFixedWidth(196);
        grid->addWidget(control, row, 1, Qt::AlignLeft | Qt::AlignVCenter);
        ++row;
    }
    stack->addLayout(grid);
    cards_.push_back(panel);
    return panel;
}

QStringList SettingCards::cardTitles() const {
    QStringList titles;
    for (QFrame* panel : cards_)
        if (auto* heading = panel->findChild<QLabel*>())
            titles << heading->accessibleName();
    return titles;
}

} // namespace spulwerk
