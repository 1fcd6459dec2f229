// The demo pointer script and the cursor images drawn with cairo.
#include "demo/DemoPointer.h"

#include "graphics/CairoDrawing.h"
#include "graphics/CairoHandles.h"
#include "graphics/Png.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <system_error>

namespace spulwerk::demo {

namespace {

constexpr double cursorScale = 2;

Point centre(Rect r) {
    return {r.x + r.width / 2, r.y + r.height / 2};
}

double smoothStep(double x) {
    x = std::clamp(x, 0.0, 1.0);
    return x * x * (3 - 2 * x);
}

std::string cursorUnder(const DesktopLayout& layout, Point p) {
    if (layout.saveButton.contains(p) || layout.refreshButton.contains(p))
        return "c1";
    if (layout.editorText.contains(p))
        return "c2";
    return "c0";
}

class Script {
public:
    Script(const DesktopLayout& layout, int width, int height, double duration)
        : layout_(layout), width_(width), height_(height), duration_(duration) {}

    // Moves (or drags, with the button down) to `to` between the fractions `from` and `until`
    // of the movie, one sample per 1/60 s, eased at both ends.
    void moveTo(Point to, double fromFraction, double untilFraction, PointerKind kind) {
        const double t0 = fromFraction * duration_, t1 = untilFraction * duration_;
        const Point start = position_;
        const int steps = std::max(1, static_cast<int>(std::lround((t1 - t0) * 60)));
        for (int i = 1; i <= steps; ++i) {
            const double s = smoothStep(static_cast<double>(i) / steps);
            // A gentle arc instead of a ruler-straight line, as a hand moves.
            const double bow = std::sin(std::numbers::pi * s) * 0.06 * (to.x - start.x);
            position_ = {start.x + (to.x - start.x) * s, start.y + (to.y - start.y) * s - bow};
            add(t0 + (t1 - t0) * i / steps, kind);
        }
        position_ = to;
    }
    void click(double fraction) {
        const double t = fraction * duration_;
        add(t, PointerKind::down);
        add(t + std::min(0.09, duration_ * 0.03), PointerKind::up);
    }
    void press(double fraction) { add(fraction * duration_, PointerKind::down); }
    void release(double fraction) { add(fraction * duration_, PointerKind::up); }
    void scroll(double fromFraction, int ticks) {
        for (int i = 0; i < ticks; ++i)
            add(fromFraction * duration_ + i / 30.0 * std::min(1.0, duration_ / 4),
                PointerKind::scroll);
    }
    void start(Point p) {
        position_ = p;
        add(0, PointerKind::move);
    }

    PointerTrack finish() {
        std::stable_sort(track_.events.begin(), track_.events.end(),
                         [](const PointerSample& a, const PointerSample& b) { return a.t < b.t; });
        std::vector<std::string> used;
        for (const PointerSample& sample : track_.events) {
            const std::string id = cursorUnder(layout_, {sample.px, sample.py});
            if (track_.cursorChanges.empty() || track_.cursorChanges.back().id != id)
                track_.cursorChanges.push_back({sample.t, id});
            if (std::find(used.begin(), used.end(), id) == used.end())
                used.push_back(id);
        }
        for (const CursorImage& image : demoCursorImages())
            if (std::find(used.begin(), used.end(), image.id) != used.end())
                track_.cursorImages.push_back(image);
        return track_;
    }

private:
    void add(double t, PointerKind kind) {
        PointerSample sample;
        sample.t = t;
        sample.px = position_.x;
        sample.py = position_.y;
        sample.nx = position_.x / width_;
        sample.ny = position_.y / height_;
        sample.kind = kind;
        if (kind == PointerKind::down || kind == PointerKind::up || kind == PointerKind::drag)
            sample.button = PointerButton::left;
        if (kind == PointerKind::scroll) {
            sample.dx = 0.0;
            sample.dy = -1.0;
        }
        track_.events.push_back(sample);
    }

    const DesktopLayout& layout_;
    const int width_, height_;
    const double duration_;
    Point position_;
    PointerTrack track_;
};

void drawArrow(cairo_t* cr) {
    cairo_move_to(cr, 1, 1);
    cairo_line_to(cr, 1, 18);
    cairo_line_to(cr, 5, 14.4);
    cairo_line_to(cr, 7.8, 20.8);
    cairo_line_to(cr, 10.6, 19.6);
    cairo_line_to(cr, 7.9, 13.4);
    cairo_line_to(cr, 13, 13.4);
    cairo_close_path(cr);
}

void drawHand(cairo_t* cr) {
    // Index finger up, three folded fingers, thumb on the left, palm below.
    roundedRectanglePath(cr, Rect{5, 1, 3.6, 11}, 1.8);
    roundedRectanglePath(cr, Rect{8.2, 6.5, 3.2, 6.5}, 1.6);
    roundedRectanglePath(cr, Rect{11, 7.2, 3.2, 6}, 1.6);
    roundedRectanglePath(cr, Rect{13.8, 8.2, 3, 5.5}, 1.5);
    roundedRectanglePath(cr, Rect{1, 9.5, 5.6, 3.4}, 1.7);
    roundedRectanglePath(cr, Rect{4, 10, 12.8, 11}, 3.5);
}

void drawTextCursor(cairo_t* cr) {
    cairo_move_to(cr, 1, 1);
    cairo_line_to(cr, 8, 1);
    cairo_move_to(cr, 1, 17);
    cairo_line_to(cr, 8, 17);
    cairo_move_to(cr, 4.5, 1.5);
    cairo_line_to(cr, 4.5, 16.5);
}

} // namespace

std::vector<CursorImage> demoCursorImages() {
    auto image = [](const char* id, double w, double h, double hx, double hy) {
        CursorImage c;
        c.id = id;
        c.file = std::string("cursors/") + id + ".png";
        c.width = w;
        c.height = h;
        c.hotspotX = hx;
        c.hotspotY = hy;
        c.scale = cursorScale;
        c.visible = true;
        return c;
    };
    return {image("c0", 16, 24, 1, 1), image("c1", 18, 22, 6.8, 1), image("c2", 9, 18, 4.5, 9)};
}

PointerTrack makeDemoPointerTrack(const DesktopLayout& layout, int pixelWidth, int pixelHeight,
                                  double durationSeconds) {
    const Rect text = layout.editorText;
    const Point selectionStart{text.x + text.width * 0.04, text.y + text.height * 0.1};
    const Point selectionEnd{text.x + text.width * 0.55, text.y + text.height * 0.3};
    const Point scrollSpot{text.x + text.width * 0.45, text.y + text.height * 0.6};

    Script script(layout, pixelWidth, pixelHeight, durationSeconds);
    script.start({text.x + text.width * 0.6, text.y + text.height * 0.75});
    script.moveTo(centre(layout.saveButton), 0.04, 0.16, PointerKind::move);
    script.click(0.18);
    script.moveTo(selectionStart, 0.22, 0.34, PointerKind::move);
    script.press(0.36);
    script.moveTo(selectionEnd, 0.37, 0.49, PointerKind::drag);
    script.release(0.50);
    script.moveTo(centre(layout.refreshButton), 0.52, 0.64, PointerKind::move);
    script.click(0.66);
    script.moveTo(scrollSpot, 0.69, 0.76, PointerKind::move);
    script.scroll(0.78, 6);
    script.moveTo(centre(layout.previewArea), 0.86, 0.93, PointerKind::move);
    script.click(0.95);
    return script.finish();
}

Result<void> writeDemoCursorImages(const std::filesystem::path& folder,
                                   const std::vector<CursorImage>& images) {
    for (const CursorImage& image : images) {
        if (!image.visible || image.file.empty())
            continue;
        const int pw = static_cast<int>(std::lround(image.width * image.scale));
        const int ph = static_cast<int>(std::lround(image.height * image.scale));
        CairoSurface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph));
        Cairo cairo(cairo_create(surface.get()));
        cairo_t* cr = cairo.get();
        cairo_scale(cr, image.scale, image.scale);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        if (image.id == "c2") {
            drawTextCursor(cr);
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
            cairo_set_line_width(cr, 3);
            setSourceRgb(cr, 0xffffff);
            cairo_stroke_preserve(cr);
            cairo_set_line_width(cr, 1.2);
            setSourceRgb(cr, 0x000000);
            cairo_stroke(cr);
        } else {
            // A thin shadow, then the shape with its contrasting rim.
            cairo_save(cr);
            cairo_translate(cr, 0.6, 0.9);
            image.id == "c0" ? drawArrow(cr) : drawHand(cr);
            setSourceRgb(cr, 0x000000, 0.25);
            cairo_fill(cr);
            cairo_restore(cr);
            image.id == "c0" ? drawArrow(cr) : drawHand(cr);
            setSourceRgb(cr, image.id == "c0" ? 0x000000 : 0xffffff);
            cairo_fill_preserve(cr);
            cairo_set_line_width(cr, image.id == "c0" ? 1.4 : 1.1);
            setSourceRgb(cr, image.id == "c0" ? 0xffffff : 0x000000);
            cairo_stroke(cr);
        }
        cairo.reset();
        cairo_surface_flush(surface.get());
        const BgraConstView pixels(cairo_image_surface_get_data(surface.get()), pw, ph,
                                   cairo_image_surface_get_stride(surface.get()));
        const std::filesystem::path path = folder / image.file;
        std::error_code error;
        std::filesystem::create_directories(path.parent_path(), error);
        if (error)
            return Error{error.message()};
        if (Result<void> written = writePng(pixels, path); !written)
            return written.error();
    }
    return {};
}

} // namespace spulwerk::demo
