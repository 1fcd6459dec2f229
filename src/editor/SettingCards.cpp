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

ValueSlider* SettingCards::slider(SettingControl control) {
    const SettingSpec& spec = settingSpec(control);
    auto* result = new ValueSlider(spec.minimum, spec.maximum, 1000, this);
    connect(result, &ValueSlider::realValueChanged, this,
            [this, control](double value) { session_.settingChanged(control, value); });
    sliders_.emplace_back(result, control);
    return result;
}

QLabel* SettingCards::valueLabel(SettingControl control) {
    QLabel* result =
        style::label({}, style::pixelFont(10, QFont::Normal), style::secondaryText(), this);
    // As wide as the widest text a value label shows, in the font this desktop has.
    int width = 60;
    for (const char* widest : {"0 % (stumm)", "200 %", "40.0 %", "100 %"})
        width =
            std::max(width, result->fontMetrics().horizontalAdvance(QString::fromUtf8(widest)) + 2);
    result->setFixedWidth(width);
    valueLabels_.emplace_back(result, control);
    return result;
}

QWidget* SettingCards::valueRow(ValueSlider* control, QLabel* valueText) {
    auto* container = new QWidget(this);
    auto* row = new QHBoxLayout(container);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // The slider gives up what the label needs beyond its 60 points.
    control->setFixedWidth(std::min(128, 196 - 6 - valueText->width()));
    row->addWidget(control);
    row->addWidget(valueText);
    row->addStretch(1);
    return container;
}

void SettingCards::createControls() {
    using C = SettingControl;
    zoomSlider_ = slider(C::zoom);
    tempoControl_ = new SegmentedControl(
        {QStringLiteral("Schnell"), QStringLiteral("Normal"), QStringLiteral("Ruhig")}, this);
    smoothingSlider_ = slider(C::smoothing);
    cursorSlider_ = slider(C::cursorScale);
    colorWell_ = new ColorWell(this);
    paddingSlider_ = slider(C::padding);
    cornerSlider_ = slider(C::cornerRadius);
    cropTopSlider_ = slider(C::cropTop);
    cropBottomSlider_ = slider(C::cropBottom);
    cropLeftSlider_ = slider(C::cropLeft);
    cropRightSlider_ = slider(C::cropRight);
    systemVolumeSlider_ = slider(C::systemVolume);
    micVolumeSlider_ = slider(C::micVolume);
    exportResolutionControl_ = new SegmentedControl(
        {QStringLiteral("1080p"), QStringLiteral("1440p"), QStringLiteral("4K")}, this);
    exportFormatControl_ =
        new SegmentedControl({QStringLiteral("MP4"), QStringLiteral("MOV")}, this);
    segmented_ = {{tempoControl_, C::tempo},
                  {exportResolutionControl_, C::exportResolution},
                  {exportFormatControl_, C::exportFormat}};
    for (auto [control, which] : segmented_)
        connect(control, &SegmentedControl::selectionChanged, this,
                [this, which](int index) { session_.settingChanged(which, index); });
    connect(colorWell_, &ColorWell::colorChanged, this, [this](const QColor& chosen) {
        QColor rgb = chosen.toRgb();
        session_.colourChanged(DeviceRgb{rgb.redF(), rgb.greenF(), rgb.blueF()});
    });
    // The Facecam card's controls; without a webcam they are never shown and keep their blank
    // state.
    webcamCheckbox_ = new QCheckBox(QStringLiteral("anzeigen"), this);
    webcamCheckbox_->setStyleSheet(QStringLiteral("QCheckBox { color: white; }"));
    webcamCornerPopup_ = new QComboBox(this);
    webcamCornerPopup_->setFont(style::pixelFont(11));
    webcamCornerPopup_->addItems({QStringLiteral("Unten rechts"), QStringLiteral("Unten links"),
                                  QStringLiteral("Oben rechts"), QStringLiteral("Oben links")});
    if (hasWebcam_) {
        webcamSizeSlider_ = slider(C::webcamSize);
        webcamZoomSlider_ = slider(C::webcamZoom);
        connect(webcamCheckbox_, &QCheckBox::toggled, this,
                [this](bool on) { session_.settingChanged(C::webcamEnabled, on ? 1 : 0); });
        connect(webcamCornerPopup_, &QComboBox::activated, this,
                [this](int index) { session_.settingChanged(C::webcamCorner, index); });
    } else {
        const SettingSpec& size = settingSpec(C::webcamSize);
        const SettingSpec& zoom = settingSpec(C::webcamZoom);
        webcamSizeSlider_ = new ValueSlider(size.minimum, size.maximum, 1000, this);
        webcamZoomSlider_ = new ValueSlider(zoom.minimum, zoom.maximum, 1000, this);
        for (QWidget* control : std::initializer_list<QWidget*>{
                 webcamCheckbox_, webcamSizeSlider_, webcamZoomSlider_, webcamCornerPopup_})
            control->hide();
    }

    zoomPercentLabel_ = valueLabel(C::zoom);
    systemVolumeLabel_ = valueLabel(C::systemVolume);
    micVolumeLabel_ = valueLabel(C::micVolume);
    cropTopLabel_ = valueLabel(C::cropTop);
    cropBottomLabel_ = valueLabel(C::cropBottom);
    cropLeftLabel_ = valueLabel(C::cropLeft);
    cropRightLabel_ = valueLabel(C::cropRight);
    refreshControls();
}

void SettingCards::refreshControls() {
    const SettingControls& controls = session_.controls();
    for (auto [control, which] : sliders_) {
        QSignalBlocker quiet(control);
        control->setRealValue(settingSpec(which).value(controls));
    }
    for (auto [control, which] : segmented_) {
        QSignalBlocker quiet(control);
        control->setSelectedSegment(static_cast<int>(settingSpec(which).value(controls)));
    }
    if (controls.colour)
        colorWell_->setColor(QColor::fromRgbF(static_cast<float>(controls.colour->red),
                                              static_cast<float>(controls.colour->green),
                                              static_cast<float>(controls.colour->blue)));
    if (hasWebcam_) {
        QSignalBlocker quietBox(webcamCheckbox_);
        webcamCheckbox_->setChecked(controls.webcamEnabled);
        QSignalBlocker quietPopup(webcamCornerPopup_);
        webcamCornerPopup_->setCurrentIndex(controls.webcamCorner);
    }
}

void SettingCards::refresh(unsigned what) {
    if (what & EditSession::refreshControls)
        refreshControls();
    if (what & EditSession::refreshLabels) {
        const EditLabels& labels = session_.labels();
        for (auto [target, which] : valueLabels_)
            if (std::string EditLabels::*value = EditLabels::valueLabel(which))
                target->setText(text(labels.*value));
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
