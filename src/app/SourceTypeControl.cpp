#include "app/SourceTypeControl.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPushButton>

namespace spulwerk {

SourceTypeControl::SourceTypeControl(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    const QString titles[] = {QStringLiteral("Bildschirm"), QStringLiteral("Fenster"),
                              QStringLiteral("Ausschnitt"), QStringLiteral("Gerät")};
    for (int i = 0; i < 4; ++i) {
        auto* button = new QPushButton(titles[i], this);
        button->setCheckable(true);
        button->setFocusPolicy(Qt::TabFocus);
        QString corners =
            i == 0   ? QStringLiteral("border-top-left-radius:5px;border-bottom-left-radius:5px;")
            : i == 3 ? QStringLiteral("border-top-right-radius:5px;border-bottom-right-radius:5px;")
                     : QString();
        button->setStyleSheet(
            QStringLiteral("QPushButton{background:rgba(255,255,255,0.10);color:white;border:none;"
                           "padding:3px 12px;%1}"
                           "QPushButton:checked{background:rgb(10,132,255);}"
                           "QPushButton:disabled{color:rgba(255,255,255,0.35);}")
                .arg(corners));
        // The chosen segment's title is bold and wider: room for it, or it is cut off.
        QFont bold = button->font();
        bold.setWeight(QFont::DemiBold);
        button->setMinimumWidth(QFontMetrics(bold).horizontalAdvance(titles[i]) + 2 * 12 + 4);
        group_.addButton(button, i);
        row->addWidget(button);
    }
    group_.setExclusive(true);
    group_.button(0)->setChecked(true);
    connect(&group_, &QButtonGroup::idClicked, this, [this](int id) {
        if (changed_)
            changed_(id);
    });
}

void SourceTypeControl::setSelectedSegment(int index) {
    if (QAbstractButton* button = group_.button(index))
        button->setChecked(true);
}

} // namespace spulwerk
