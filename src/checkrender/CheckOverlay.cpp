// The check video's overlay on cairo (shapes, cursor images) and pango (the time text).
#include "checkrender/CheckOverlay.h"

#include "base/NumberFormat.h"
#include "graphics/CairoHandles.h"
#include "graphics/PangoHandles.h"
#include "recording/RecordingFolder.h"

#include <algorithm>
#include <cmath>

namespace spulwerk {

namespace {

// Coordinates far outside any picture are left undrawn (cairo's fixed-point range is small).
constexpr double maxCoordinate = 1e6;

bool drawable(double v) {
    return std::isfinite(v) && std::abs(v) < maxCoordinate;
}

} // namespace

CursorAssetTable loadCursorImages(const PointerTrack& track, const std::filesystem::path& folder) {
    CursorAssetTable table;
    for (const CursorImage& info : track.cursorImages) {
        if (!info.visible || info.file.empty())
            continue;
        std::optional<std::filesystem::path> file = resolveInsideFolder(folder, info.file);
        if (!file)
            continue;
        Result<CursorAsset> asset =
            readCursorAsset(*file, {info.width, info.height, info.hotspotX, info.hotspotY});
        if (asset)
            table[info.id] = std::move(asset).value();
    }
    return table;
}

Point pointerPosition(const std::vector<PointerSample>& events, double t) {
    const PointerSample& first = events.front();
    const PointerSample& last = events.back();
    if (t <= first.t)
        return {first.px, first.py};
    if (last.t <= t)
        return {last.px, last.py};
    size_t lo = 0;
    size_t hi = events.size() - 1;
    while (lo + 1 < hi) {
        const size_t mid = (lo + hi) / 2;
        if (events[mid].t <= t)
            lo = mid;
        else
            hi = mid;
    }
    const PointerSample& a = events[lo];
    const PointerSample& b = events[hi];
    const double span = b.t - a.t;
    if (!(span > 0))
        return {a.px, a.py};
    const double f = (t - a.t) / span;
    return {a.px + (b.px - a.px) * f, a.py + (b.py - a.py) * f};
}

std::optional<std::string> currentCursorId(const std::vector<CursorChange>& changes, double t) {
    if (changes.empty())
        return std::nullopt;
    if (t < changes.front().t)
        return changes.front().id;
    // The last change with t <= the time: bisection over the (ascending) change times; an
    // unsorted list from a damaged file still yields one of its ids.
    size_t lo = 0;
    size_t hi = changes.size();
    while (lo + 1 < hi) {
        const size_t mid = (lo + hi) / 2;
        if (changes[mid].t <= t)
            lo = mid;
        else
            hi = mid;
    }
    return changes[lo].id;
}

struct CheckOverlay::Text {
    PangoFontMapHandle fontMap;
    PangoContextHandle context;
    PangoLayoutHandle layout;
};

CheckOverlay::CheckOverlay(PointerTrack track, CursorAssetTable assets, double pointPixelScale,
                           bool cursorInPicture)
    : track_(std::move(track)), assets_(std::move(assets)), scale_(pointPixelScale),
      cursorInPicture_(cursorInPicture) {
    for (const PointerSample& event : track_.events)
        if (event.kind == PointerKind::down)
            clicks_.push_back(event);
    std::stable_sort(clicks_.begin(), clicks_.end(),
                     [](const PointerSample& a, const PointerSample& b) { return a.t < b.t; });
    if (!drawsAnything())
        return;
    text_ = std::make_unique<Text>();
    // A font map of the run's own: pango's default one belongs to the thread that asks.
    text_->fontMap.reset(pango_cairo_font_map_new());
    text_->context.reset(pango_font_map_create_context(text_->fontMap.get()));
    text_->layout.reset(pango_layout_new(text_->context.get()));
    FontDescription font(pango_font_description_new());
    // Menlo where it is installed; otherwise the first monospace face fontconfig offers.
    pango_font_description_set_family(font.get(), "Menlo,DejaVu Sans Mono,monospace");
    pango_font_description_set_absolute_size(font.get(), 22 * scale_ * PANGO_SCALE);
    pango_layout_set_font_description(text_->layout.get(), font.get());
}

CheckOverlay::~CheckOverlay() = default;

bool CheckOverlay::draw(BgraView frame, double t) {
    if (!drawsAnything())
        return true;
    if (frame.isEmpty() || frame.stride % 4 != 0)
        return false;
    CairoSurface surface = cairoSurfaceOver(frame);
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return false;
    Cairo cr(cairo_create(surface.get()));
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
        return false;
    cairo_t* c = cr.get();
    const double s = scale_;

    // Rings, in click order, under the cursor.
    for (const PointerSample& click : clicksAlive(clicks_, t, clickRingSeconds, maxClickMarks)) {
        const double d = t - click.t;
        if (!(d >= 0 && d < clickRingSeconds) || !drawable(click.px) || !drawable(click.py))
            continue;
        const double p = d / clickRingSeconds;
        const double r = s * (14 + 46 * p);
        cairo_new_path(c);
        cairo_arc(c, click.px, click.py, r, 0, 2 * M_PI);
        cairo_set_line_width(c, std::max(s * 5 * (1 - p), 2.0));
        cairo_set_source_rgba(c, 1.0, 0.35, 0.0, 0.9 * (1 - p));
        cairo_stroke(c);
    }

    const Point position = pointerPosition(track_.events, t);
    if (!cursorInPicture_ && drawable(position.x) && drawable(position.y)) {
        const CursorAsset* asset = nullptr;
        if (std::optional<std::string> id = currentCursorId(track_.cursorChanges, t)) {
            auto found = assets_.find(*id);
            if (found != assets_.end())
                asset = &found->second;
        }
        if (asset) {
            const CairoSurface image = cairoSourceSurface(asset->image->view());
            const CursorGeometry& geometry = asset->geometry;
            const double imageWidth = asset->image->width();
            const double imageHeight = asset->image->height();
            cairo_save(c);
            cairo_translate(c, position.x - s * geometry.hotspotX,
                            position.y - s * geometry.hotspotY);
            cairo_scale(c, s * geometry.width / imageWidth, s * geometry.height / imageHeight);
            cairo_set_source_surface(c, image.get(), 0, 0);
            cairo_pattern_set_filter(cairo_get_source(c), CAIRO_FILTER_GOOD);
            cairo_new_path(c);
            cairo_rectangle(c, 0, 0, imageWidth, imageHeight);
            cairo_fill(c);
            cairo_restore(c);
        } else {
            cairo_new_path(c);
            cairo_arc(c, position.x, position.y, s * 8, 0, 2 * M_PI);
            cairo_set_source_rgba(c, 1, 1, 1, 0.95);
            cairo_fill(c);
        }
    }

    const bool lampOn = !clicksAlive(clicks_, t, clickLampSeconds, 1).empty();
    cairo_new_path(c);
    cairo_rectangle(c, 12 * s, 12 * s, 26 * s, 26 * s);
    if (lampOn)
        cairo_set_source_rgba(c, 1.0, 0.35, 0.0, 1.0);
    else
        cairo_set_source_rgba(c, 0.15, 0.15, 0.0, 0.55);
    cairo_fill(c);

    const std::string label = fixedDecimal(t, 3) + " s";
    PangoLayout* layout = text_->layout.get();
    pango_cairo_update_layout(c, layout);
    pango_layout_set_text(layout, label.c_str(), static_cast<int>(label.size()));
    const double baseline = static_cast<double>(pango_layout_get_baseline(layout)) / PANGO_SCALE;
    cairo_set_source_rgba(c, 1, 1, 1, 0.9);
    cairo_move_to(c, 48 * s, 34 * s - baseline);
    pango_cairo_show_layout(c, layout);

    cairo_surface_flush(surface.get());
    return true;
}

} // namespace spulwerk
