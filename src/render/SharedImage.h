// An image that render states built one from another share instead of copying: a settings
// change that leaves an image's inputs alone keeps the very same pixels.
#pragma once

#include <memory>

namespace spulwerk {

template <typename Image> class SharedImage {
public:
    SharedImage() : image_(std::make_shared<const Image>()) {}
    explicit SharedImage(Image image) : image_(std::make_shared<const Image>(std::move(image))) {}

    const Image& get() const { return *image_; }
    auto view() const { return image_->view(); }
    const auto* row(int y) const { return image_->row(y); }

private:
    std::shared_ptr<const Image> image_;
};

} // namespace spulwerk
