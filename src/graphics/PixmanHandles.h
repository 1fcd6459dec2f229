// RAII owner for pixman images.
#pragma once

#include <pixman.h>

#include <memory>

namespace spulwerk {

struct PixmanImageDeleter {
    void operator()(pixman_image_t* i) const { pixman_image_unref(i); }
};

using PixmanImage = std::unique_ptr<pixman_image_t, PixmanImageDeleter>;

} // namespace spulwerk
