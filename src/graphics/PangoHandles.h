// RAII owners for pango's handles (GObjects and font descriptions).
#pragma once

#include <pango/pangocairo.h>

#include <memory>

namespace spulwerk {

struct GObjectDeleter {
    void operator()(void* object) const { g_object_unref(object); }
};
struct FontDescriptionDeleter {
    void operator()(PangoFontDescription* f) const { pango_font_description_free(f); }
};

using PangoFontMapHandle = std::unique_ptr<PangoFontMap, GObjectDeleter>;
using PangoContextHandle = std::unique_ptr<PangoContext, GObjectDeleter>;
using PangoLayoutHandle = std::unique_ptr<PangoLayout, GObjectDeleter>;
using FontDescription = std::unique_ptr<PangoFontDescription, FontDescriptionDeleter>;

} // namespace spulwerk
