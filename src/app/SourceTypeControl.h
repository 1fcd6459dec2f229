// The source type's segmented control: four joined buttons of which exactly one is chosen.
#pragma once

#include <QButtonGroup>
#include <QWidget>

#include <functional>

namespace spulwerk {

class SourceTypeControl final : public QWidget {
public:
    explicit SourceTypeControl(QWidget* parent = nullptr);

    int selectedSegment() const { return group_.checkedId(); }
    void setSelectedSegment(int index);
    // The user chose a segment.
    void onChanged(std::function<void(int)> handler) { changed_ = std::move(handler); }
    QAbstractButton* segment(int index) const { return group_.button(index); }

private:
    QButtonGroup group_;
    std::function<void(int)> changed_;
};

} // namespace spulwerk
