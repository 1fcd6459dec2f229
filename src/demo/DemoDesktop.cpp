// Painting of the demo's screen and webcam pictures with cairo and pango: the static parts
// once, the moving parts per frame into fixed dirty rectangles restored from the static copy.
#include "demo/DemoDesktop.h"

#include "graphics/CairoDrawing.h"
#include "graphics/CairoHandles.h"
#include "graphics/PangoHandles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>

namespace spulwerk::demo {

namespace {

struct PixelRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

PixelRect pixelRect(Rect r, int width, int height) {
    PixelRect p;
    p.x0 = std::clamp(static_cast<int>(std::floor(r.x)), 0, width);
    p.y0 = std::clamp(static_cast<int>(std::floor(r.y)), 0, height);
    p.x1 = std::clamp(static_cast<int>(std::ceil(r.maxX())), 0, width);
    p.y1 = std::clamp(static_cast<int>(std::ceil(r.maxY())), 0, height);
    return p;
}

void restore(BgraImage& canvas, const BgraImage& from, PixelRect r) {
    if (r.x1 <= r.x0)
        return;
    const size_t bytes = static_cast<size_t>(r.x1 - r.x0) * 4;
    for (int y = r.y0; y < r.y1; ++y)
        std::memcpy(canvas.view().row(y) + static_cast<ptrdiff_t>(r.x0) * 4,
                    from.view().row(y) + static_cast<ptrdiff_t>(r.x0) * 4, bytes);
}

void clipTo(cairo_t* cr, PixelRect r) {
    cairo_reset_clip(cr);
    cairo_rectangle(cr, r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
    cairo_clip(cr);
}

FontDescription font(const char* family, double pixels, PangoWeight weight = PANGO_WEIGHT_NORMAL) {
    FontDescription f(pango_font_description_new());
    pango_font_description_set_family(f.get(), family);
    pango_font_description_set_absolute_size(f.get(), std::max(1.0, pixels) * PANGO_SCALE);
    pango_font_description_set_weight(f.get(), weight);
    return f;
}

enum class Align { left, centre, right };

// Draws one line of text with its top edge at y; returns its width in pixels.
double text(cairo_t* cr, const FontDescription& f, const std::string& s, double x, double y,
            uint32_t colour, Align align = Align::left, double alpha = 1.0) {
    PangoLayoutHandle layout(pango_cairo_create_layout(cr));
    pango_layout_set_font_description(layout.get(), f.get());
    pango_layout_set_text(layout.get(), s.c_str(), -1);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout.get(), &w, &h);
    if (align == Align::centre)
        x -= w / 2.0;
    else if (align == Align::right)
        x -= w;
    setSourceRgb(cr, colour, alpha);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout.get());
    return w;
}

void windowFrame(cairo_t* cr, Rect r, double u, const FontDescription& titleFont,
                 const std::string& title, bool active) {
    // Soft shadow from a few widening translucent outlines.
    for (int i = 6; i >= 1; --i) {
        roundedRectanglePath(cr,
                             Rect{r.x - i * 3 * u, r.y - i * 2 * u + 8 * u, r.width + i * 6 * u,
                                  r.height + i * 5 * u},
                             10 * u + i * 3 * u);
        setSourceRgb(cr, 0x000000, 0.05);
        cairo_fill(cr);
    }
    roundedRectanglePath(cr, r, 10 * u);
    setSourceRgb(cr, 0xfafafa);
    cairo_fill(cr);
    // Title bar with the title in the middle and the three window buttons on the right.
    cairo_save(cr);
    roundedRectanglePath(cr, r, 10 * u);
    cairo_clip(cr);
    cairo_rectangle(cr, r.x, r.y, r.width, 42 * u);
    setSourceRgb(cr, active ? 0xe6e6e9 : 0xefeff1);
    cairo_fill(cr);
    cairo_rectangle(cr, r.x, r.y + 42 * u, r.width, std::max(1.0, u));
    setSourceRgb(cr, 0xcfcfd4);
    cairo_fill(cr);
    cairo_restore(cr);
    text(cr, titleFont, title, r.x + r.width / 2, r.y + 12 * u, active ? 0x2b2b2e : 0x77777c,
         Align::centre);
    const double cy = r.y + 21 * u;
    for (int i = 0; i < 3; ++i) {
        const double cx = r.maxX() - (24 + i * 30) * u;
        cairo_arc(cr, cx, cy, 9 * u, 0, 2 * std::numbers::pi);
        setSourceRgb(cr, i == 0 ? 0xd9534f : 0xd2d2d7);
        cairo_fill(cr);
        cairo_set_line_width(cr, 1.6 * u);
        setSourceRgb(cr, i == 0 ? 0xffffff : 0x55555a);
        if (i == 0) {
            cairo_move_to(cr, cx - 3.5 * u, cy - 3.5 * u);
            cairo_line_to(cr, cx + 3.5 * u, cy + 3.5 * u);
            cairo_move_to(cr, cx + 3.5 * u, cy - 3.5 * u);
            cairo_line_to(cr, cx - 3.5 * u, cy + 3.5 * u);
        } else if (i == 1) {
            cairo_rectangle(cr, cx - 3.5 * u, cy - 3.5 * u, 7 * u, 7 * u);
        } else {
            cairo_move_to(cr, cx - 4 * u, cy + 3 * u);
            cairo_line_to(cr, cx + 4 * u, cy + 3 * u);
        }
        cairo_stroke(cr);
    }
}

void button(cairo_t* cr, Rect r, double u, const FontDescription& f, const std::string& label,
            bool accent) {
    roundedRectanglePath(cr, r, 6 * u);
    setSourceRgb(cr, accent ? 0x3584e4 : 0xffffff);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, std::max(1.0, u));
    setSourceRgb(cr, accent ? 0x1c71d8 : 0xc8c8cd);
    cairo_stroke(cr);
    text(cr, f, label, r.x + r.width / 2, r.y + r.height / 2 - 8 * u, accent ? 0xffffff : 0x2b2b2e,
         Align::centre);
}

const char* const editorLines[] = {
    "# Notizen zur Aufnahme",
    "",
    "Ablauf:",
    "  1. Bereich wählen und Aufnahme starten",
    "  2. Im Editor auf »Speichern« klicken",
    "  3. Text markieren, dann in der Tabelle",
    "     auf »Aktualisieren« klicken",
    "  4. Im Fenster blättern",
    "",
    "Zu prüfen:",
    "  - Zooms folgen den Klicks",
    "  - Cursor wechselt über Schaltflächen",
    "  - Systemton 440 Hz, Mikrofon 660 Hz",
    "  - Facecam startet eine halbe Sekunde später",
    "",
    "Offene Punkte:",
    "  - Ränder und Hintergrundfarbe festlegen",
    "  - Exporthöhe 1080 oder 720?",
    "",
};

const char* const typedSentence = "Neue Zeile: Demo-Aufnahme läuft, alles bereit zum Schneiden.";

} // namespace

struct DemoDesktop::Impl {
    int width = 0, height = 0;
    double u = 1, ox = 0, oy = 0;
    double duration = 1;
    BgraImage background; // the static desktop
    BgraImage canvas;     // what paint() returns
    CairoSurface canvasSurface;
    FrameCounterBand band;
    FontDescription uiFont, uiBold, monoFont, smallFont, clockFont, counterFont;
    PixelRect clockArea, counterArea, typedArea, previewArea, progressArea;
    Rect preview, progress, typedLine;
    double clockCentreX = 0;
    int lastClockSecond = -1;

    Rect design(double x, double y, double w, double h) const {
        return {ox + x * u, oy + y * u, w * u, h * u};
    }
};

DemoDesktop::DemoDesktop(int width, int height, double durationSeconds)
    : impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    d.width = width;
    d.height = height;
    d.duration = std::max(durationSeconds, 1e-3);
    d.u = std::min(width / 1920.0, height / 1080.0);
    d.ox = (width - 1920 * d.u) / 2;
    d.oy = (height - 1080 * d.u) / 2;
    const double u = d.u;
    d.band = FrameCounterBand::forPicture(width, height);
    d.uiFont = font("DejaVu Sans", 14 * u);
    d.uiBold = font("DejaVu Sans", 14 * u, PANGO_WEIGHT_BOLD);
    d.monoFont = font("DejaVu Sans Mono", 15 * u);
    d.smallFont = font("DejaVu Sans", 12 * u);
    d.clockFont = font("DejaVu Sans", 14 * u, PANGO_WEIGHT_BOLD);
    d.counterFont = font("DejaVu Sans Mono", std::max(10.0, 16 * u), PANGO_WEIGHT_BOLD);

    layout_.editorWindow = d.design(190, 90, 790, 660);
    layout_.saveButton = d.design(330, 144, 118, 32);
    layout_.editorText = d.design(250, 190, 710, 540);
    layout_.chartWindow = d.design(1000, 170, 820, 640);
    layout_.refreshButton = d.design(1640, 750, 150, 36);
    layout_.previewArea = d.design(1030, 500, 380, 220);
    layout_.progressBar = d.design(1440, 560, 290, 18);
    layout_.taskbar = Rect{0, height - 64 * u, static_cast<double>(width), 64 * u};
    d.typedLine = d.design(250, 196 + 19 * 26, 710, 26);

    d.background.reset(width, height);
    d.canvas.reset(width, height);
    {
        CairoSurface surface = cairoSurfaceOver(d.background.view());
        Cairo cairo(cairo_create(surface.get()));
        cairo_t* cr = cairo.get();

        // Wallpaper: a deep blue diagonal gradient with two soft glows and a few waves.
        cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, width, height);
        cairo_pattern_add_color_stop_rgb(sky, 0, 0.07, 0.16, 0.30);
        cairo_pattern_add_color_stop_rgb(sky, 0.55, 0.16, 0.33, 0.52);
        cairo_pattern_add_color_stop_rgb(sky, 1, 0.36, 0.29, 0.50);
        cairo_set_source(cr, sky);
        cairo_paint(cr);
        cairo_pattern_destroy(sky);
        struct Glow {
            double x, y, r;
            uint32_t colour;
            double alpha;
        };
        for (Glow g :
             {Glow{0.78, 0.25, 0.55, 0x8ec5ff, 0.22}, Glow{0.15, 0.9, 0.5, 0xff9b85, 0.16}}) {
            cairo_pattern_t* glow = cairo_pattern_create_radial(
                g.x * width, g.y * height, 0, g.x * width, g.y * height, g.r * width);
            const double r = ((g.colour >> 16) & 0xff) / 255.0,
                         gr = ((g.colour >> 8) & 0xff) / 255.0, b = (g.colour & 0xff) / 255.0;
            cairo_pattern_add_color_stop_rgba(glow, 0, r, gr, b, g.alpha);
            cairo_pattern_add_color_stop_rgba(glow, 1, r, gr, b, 0);
            cairo_set_source(cr, glow);
            cairo_paint(cr);
            cairo_pattern_destroy(glow);
        }
        for (int i = 0; i < 4; ++i) {
            const double y = height * (0.45 + 0.11 * i);
            cairo_move_to(cr, 0, y);
            cairo_curve_to(cr, width * 0.3, y - height * 0.18, width * 0.6, y + height * 0.16,
                           width, y - height * 0.08);
            cairo_line_to(cr, width, height);
            cairo_line_to(cr, 0, height);
            cairo_close_path(cr);
            setSourceRgb(cr, 0xffffff, 0.035);
            cairo_fill(cr);
        }

        // Top bar: menus on the left, the clock in the middle (drawn per frame), status icons.
        cairo_rectangle(cr, 0, 0, width, 32 * u);
        setSourceRgb(cr, 0x141416, 0.92);
        cairo_fill(cr);
        double x = 16 * u;
        for (const char* menu : {"Anwendungen", "Orte", "Texteditor"}) {
            x += text(cr, menu == std::string("Texteditor") ? d.uiBold : d.uiFont, menu, x, 7 * u,
                      0xf2f2f2) +
                 26 * u;
        }
        d.clockCentreX = width / 2.0;
        d.clockArea = pixelRect(Rect{width / 2.0 - 110 * u, 0, 220 * u, 32 * u}, width, height);
        for (int i = 0; i < 3; ++i) {
            const double cx = width - (28 + i * 30) * u;
            setSourceRgb(cr, 0xf2f2f2);
            if (i == 0) { // battery
                cairo_rectangle(cr, cx - 10 * u, 11 * u, 18 * u, 10 * u);
                cairo_set_line_width(cr, 1.5 * u);
                cairo_stroke(cr);
                cairo_rectangle(cr, cx - 8 * u, 13 * u, 11 * u, 6 * u);
                cairo_fill(cr);
            } else if (i == 1) { // loudspeaker
                cairo_move_to(cr, cx - 8 * u, 13 * u);
                cairo_line_to(cr, cx - 4 * u, 13 * u);
                cairo_line_to(cr, cx + 1 * u, 9 * u);
                cairo_line_to(cr, cx + 1 * u, 23 * u);
                cairo_line_to(cr, cx - 4 * u, 19 * u);
                cairo_line_to(cr, cx - 8 * u, 19 * u);
                cairo_fill(cr);
                cairo_arc(cr, cx + 1 * u, 16 * u, 6 * u, -0.8, 0.8);
                cairo_set_line_width(cr, 1.5 * u);
                cairo_stroke(cr);
            } else { // network
                for (int b = 0; b < 4; ++b) {
                    cairo_rectangle(cr, cx - 8 * u + b * 5 * u, 22 * u - (b + 1) * 3 * u, 3 * u,
                                    (b + 1) * 3 * u);
                    cairo_fill(cr);
                }
            }
        }

        // Desktop icons on the left.
        const char* const iconLabels[] = {"Persönlicher Ordner", "Projekte", "Papierkorb"};
        for (int i = 0; i < 3; ++i) {
            const double ix = d.ox + 40 * u, iy = d.oy + 70 * u + i * 120 * u;
            if (i < 2) {
                roundedRectanglePath(cr, Rect{ix + 6 * u, iy, 30 * u, 14 * u}, 3 * u);
                setSourceRgb(cr, 0xe0a526);
                cairo_fill(cr);
                roundedRectanglePath(cr, Rect{ix, iy + 8 * u, 72 * u, 52 * u}, 5 * u);
                setSourceRgb(cr, 0xf6c343);
                cairo_fill(cr);
            } else {
                cairo_rectangle(cr, ix + 14 * u, iy + 10 * u, 44 * u, 52 * u);
                setSourceRgb(cr, 0xb9c2cc);
                cairo_fill(cr);
                cairo_rectangle(cr, ix + 8 * u, iy + 2 * u, 56 * u, 8 * u);
                setSourceRgb(cr, 0x8e98a3);
                cairo_fill(cr);
            }
            text(cr, d.smallFont, iconLabels[i], ix + 36 * u, iy + 68 * u, 0xffffff, Align::centre);
        }

        // The editor window: tool bar, gutter with line numbers, the notes.
        const Rect ed = layout_.editorWindow;
        windowFrame(cr, ed, u, d.uiBold, "Notizen.txt – Texteditor", true);
        button(cr, d.design(210, 144, 110, 32), u, d.uiFont, "Öffnen", false);
        button(cr, layout_.saveButton, u, d.uiFont, "Speichern", true);
        button(cr, d.design(458, 144, 100, 32), u, d.uiFont, "Suchen", false);
        cairo_rectangle(cr, ed.x, d.oy + 184 * u, ed.width, std::max(1.0, u));
        setSourceRgb(cr, 0xdedee2);
        cairo_fill(cr);
        cairo_rectangle(cr, ed.x, d.oy + 185 * u, 50 * u, ed.maxY() - (d.oy + 185 * u) - 10 * u);
        setSourceRgb(cr, 0xf0f0f3);
        cairo_fill(cr);
        const int lineCount = static_cast<int>(std::size(editorLines));
        for (int i = 0; i <= lineCount; ++i) {
            const double ly = d.oy + (196 + i * 26) * u;
            text(cr, d.monoFont, std::to_string(i + 1), ed.x + 40 * u, ly, 0x9a9aa2, Align::right);
            if (i < lineCount)
                text(cr, d.monoFont, editorLines[i], d.ox + 254 * u, ly,
                     editorLines[i][0] == '#' ? 0x1c71d8 : 0x2b2b2e);
        }
        roundedRectanglePath(cr, d.design(966, 200, 6, 160), 3 * u);
        setSourceRgb(cr, 0xb0b0b8);
        cairo_fill(cr);

        // The chart window: a bar chart, the preview area, a progress bar and a button.
        const Rect ch = layout_.chartWindow;
        windowFrame(cr, ch, u, d.uiBold, "Auswertung – Tabellen", false);
        text(cr, d.uiBold, "Aufnahmen pro Woche", d.ox + 1030 * u, d.oy + 232 * u, 0x2b2b2e);
        const double values[] = {0.42, 0.58, 0.35, 0.72, 0.9, 0.64, 0.78, 0.5, 0.83, 0.6};
        const uint32_t colours[] = {0x3584e4, 0x33d17a, 0xf6d32d, 0xff7800, 0xe01b24};
        const double baseY = d.oy + 460 * u;
        for (int i = 0; i < 10; ++i) {
            const double bh = values[i] * 180 * u;
            roundedRectanglePath(cr, Rect{d.ox + (1050 + i * 74) * u, baseY - bh, 46 * u, bh},
                                 4 * u);
            setSourceRgb(cr, colours[i % 5]);
            cairo_fill(cr);
            text(cr, d.smallFont, "KW " + std::to_string(10 + i), d.ox + (1073 + i * 74) * u,
                 baseY + 6 * u, 0x66666c, Align::centre);
        }
        cairo_rectangle(cr, d.ox + 1040 * u, baseY, 750 * u, std::max(1.0, u));
        setSourceRgb(cr, 0x9a9aa2);
        cairo_fill(cr);
        roundedRectanglePath(cr, layout_.previewArea, 8 * u);
        setSourceRgb(cr, 0x1e1e24);
        cairo_fill(cr);
        text(cr, d.uiBold, "Export läuft …", d.ox + 1440 * u, d.oy + 524 * u, 0x2b2b2e);
        text(cr, d.smallFont, "studio-output.mp4 · 1080p · 60 fps", d.ox + 1440 * u, d.oy + 596 * u,
             0x66666c);
        text(cr, d.smallFont, "Vorschau", d.ox + 1030 * u, d.oy + 728 * u, 0x66666c);
        button(cr, layout_.refreshButton, u, d.uiFont, "Aktualisieren", true);
        button(cr, d.design(1480, 750, 148, 36), u, d.uiFont, "Abbrechen", false);

        // Task bar with a dock of application tiles.
        const Rect tb = layout_.taskbar;
        cairo_rectangle(cr, tb.x, tb.y, tb.width, tb.height);
        setSourceRgb(cr, 0x141416, 0.85);
        cairo_fill(cr);
        const uint32_t tiles[] = {0x3584e4, 0xf6d32d, 0x33d17a, 0xe66100, 0x9141ac, 0x5e5c64};
        for (int i = 0; i < 6; ++i) {
            const double tx = width / 2.0 + (i - 3) * 60 * u + 8 * u;
            cairo_pattern_t* tile = cairo_pattern_create_linear(0, tb.y + 10 * u, 0, tb.y + 54 * u);
            const uint32_t c = tiles[i];
            cairo_pattern_add_color_stop_rgb(tile, 0, ((c >> 16) & 0xff) / 230.0,
                                             ((c >> 8) & 0xff) / 230.0, (c & 0xff) / 230.0);
            cairo_pattern_add_color_stop_rgb(tile, 1, ((c >> 16) & 0xff) / 340.0,
                                             ((c >> 8) & 0xff) / 340.0, (c & 0xff) / 340.0);
            roundedRectanglePath(cr, Rect{tx, tb.y + 8 * u, 44 * u, 44 * u}, 10 * u);
            cairo_set_source(cr, tile);
            cairo_fill(cr);
            cairo_pattern_destroy(tile);
            if (i == 0 || i == 2) {
                cairo_arc(cr, tx + 22 * u, tb.y + 58 * u, 2.5 * u, 0, 2 * std::numbers::pi);
                setSourceRgb(cr, 0xffffff);
                cairo_fill(cr);
            }
        }
        cairo_surface_flush(surface.get());
    }

    const Rect bandArea = d.band.area();
    d.counterArea = pixelRect(Rect{bandArea.maxX() + d.band.block / 2.0, bandArea.y - 4 * u,
                                   std::max(260.0 * u, 150.0), bandArea.height + 8 * u},
                              width, height);
    d.preview = layout_.previewArea;
    d.previewArea = pixelRect(d.preview, width, height);
    d.progress = layout_.progressBar;
    d.progressArea = pixelRect(Rect{d.progress.x, d.progress.y - 2 * u, d.progress.width + 60 * u,
                                    d.progress.height + 4 * u},
                               width, height);
    d.typedArea = pixelRect(d.typedLine, width, height);

    std::memcpy(d.canvas.data(), d.background.data(),
                static_cast<size_t>(d.canvas.stride()) * static_cast<size_t>(height));
    d.canvasSurface = cairoSurfaceOver(d.canvas.view());
}

DemoDesktop::~DemoDesktop() = default;

BgraConstView DemoDesktop::paint(int frameNumber, double seconds) {
    Impl& d = *impl_;
    const double u = d.u;
    cairo_surface_t* surface = d.canvasSurface.get();
    Cairo cairo(cairo_create(surface));
    cairo_t* cr = cairo.get();

    // The moving element: a ball bouncing in the preview area with a short trail.
    restore(d.canvas, d.background, d.previewArea);
    clipTo(cr, d.previewArea);
    roundedRectanglePath(cr, d.preview, 8 * u);
    cairo_clip(cr);
    const double radius = 22 * u;
    auto ballAt = [&](double t) {
        const double spanX = d.preview.width - 2 * radius, spanY = d.preview.height - 2 * radius;
        const double phase = std::fmod(t * 0.45, 2.0);
        const double bx = d.preview.x + radius + spanX * (phase < 1 ? phase : 2 - phase);
        const double by = d.preview.y + radius + spanY * (1 - std::fabs(std::sin(t * 2.6)));
        return Point{bx, by};
    };
    for (int i = 5; i >= 0; --i) {
        const Point p = ballAt(seconds - i * 0.03);
        cairo_arc(cr, p.x, p.y, radius * (1 - i * 0.08), 0, 2 * std::numbers::pi);
        if (i == 0) {
            cairo_pattern_t* shade = cairo_pattern_create_radial(p.x - radius / 3, p.y - radius / 3,
                                                                 radius / 6, p.x, p.y, radius);
            cairo_pattern_add_color_stop_rgb(shade, 0, 1.0, 0.85, 0.45);
            cairo_pattern_add_color_stop_rgb(shade, 1, 0.93, 0.38, 0.05);
            cairo_set_source(cr, shade);
            cairo_fill(cr);
            cairo_pattern_destroy(shade);
        } else {
            setSourceRgb(cr, 0xff8c1a, 0.12);
            cairo_fill(cr);
        }
    }

    // Progress over the whole movie.
    restore(d.canvas, d.background, d.progressArea);
    clipTo(cr, d.progressArea);
    const double fraction = std::clamp(seconds / d.duration, 0.0, 1.0);
    roundedRectanglePath(cr, d.progress, d.progress.height / 2);
    setSourceRgb(cr, 0xdedee2);
    cairo_fill(cr);
    if (fraction > 0) {
        roundedRectanglePath(cr,
                             Rect{d.progress.x, d.progress.y,
                                  std::max(d.progress.height, d.progress.width * fraction),
                                  d.progress.height},
                             d.progress.height / 2);
        setSourceRgb(cr, 0x33d17a);
        cairo_fill(cr);
    }
    char percent[16];
    std::snprintf(percent, sizeof percent, "%d %%", static_cast<int>(fraction * 100));
    text(cr, d.smallFont, percent, d.progress.maxX() + 52 * u, d.progress.y, 0x2b2b2e,
         Align::right);

    // A line being typed into the editor, with a blinking caret.
    restore(d.canvas, d.background, d.typedArea);
    clipTo(cr, d.typedArea);
    const std::string sentence = typedSentence;
    // Count characters, not bytes, so that the cut never splits an umlaut.
    size_t shown = static_cast<size_t>(std::fmod(seconds * 14, sentence.size() + 20.0));
    size_t bytes = 0;
    for (size_t chars = 0; bytes < sentence.size() && chars < shown; ++chars) {
        ++bytes;
        while (bytes < sentence.size() && (sentence[bytes] & 0xc0) == 0x80)
            ++bytes;
    }
    const double typedWidth = bytes ? text(cr, d.monoFont, sentence.substr(0, bytes),
                                           d.typedLine.x + 4 * u, d.typedLine.y, 0x2b2b2e)
                                    : 0;
    if (std::fmod(seconds, 1.0) < 0.5) {
        cairo_rectangle(cr, d.typedLine.x + 5 * u + typedWidth, d.typedLine.y + 1 * u,
                        std::max(1.0, 2 * u), 19 * u);
        setSourceRgb(cr, 0x1c71d8);
        cairo_fill(cr);
    }

    // The clock in the top bar, once per second.
    const int second = static_cast<int>(std::floor(seconds));
    if (second != d.lastClockSecond) {
        d.lastClockSecond = second;
        restore(d.canvas, d.background, d.clockArea);
        clipTo(cr, d.clockArea);
        const int wall = 9 * 3600 + 41 * 60 + second;
        char clock[32];
        std::snprintf(clock, sizeof clock, "Fr 14. März  %02d:%02d:%02d", wall / 3600 % 24,
                      wall / 60 % 60, wall % 60);
        text(cr, d.clockFont, clock, d.clockCentreX, 7 * u, 0xffffff, Align::centre);
    }

    // The visible frame counter beside the band.
    restore(d.canvas, d.background, d.counterArea);
    clipTo(cr, d.counterArea);
    char counter[48];
    const int milliseconds = static_cast<int>(std::lround(seconds * 1000));
    std::snprintf(counter, sizeof counter, "Bild %05d  %02d:%02d,%03d", frameNumber,
                  milliseconds / 60000, milliseconds / 1000 % 60, milliseconds % 1000);
    const double bandMiddle = d.band.top + d.band.block / 2.0;
    PangoLayoutHandle layout(pango_cairo_create_layout(cr));
    pango_layout_set_font_description(layout.get(), d.counterFont.get());
    pango_layout_set_text(layout.get(), counter, -1);
    int tw = 0, th = 0;
    pango_layout_get_pixel_size(layout.get(), &tw, &th);
    roundedRectanglePath(
        cr,
        Rect{static_cast<double>(d.counterArea.x0), bandMiddle - th / 2.0 - 3, tw + 12.0, th + 6.0},
        4);
    setSourceRgb(cr, 0x000000, 0.7);
    cairo_fill(cr);
    setSourceRgb(cr, 0xffffff);
    cairo_move_to(cr, d.counterArea.x0 + 6, bandMiddle - th / 2.0);
    pango_cairo_show_layout(cr, layout.get());

    cairo.reset();
    cairo_surface_flush(surface);
    d.band.draw(d.canvas.view(), frameNumber);
    return d.canvas.view();
}

struct DemoWebcam::Impl {
    int width = 0, height = 0;
    BgraImage background, canvas;
    CairoSurface canvasSurface;
    FrameCounterBand band;
    PixelRect figureArea;
};

DemoWebcam::DemoWebcam(int width, int height) : impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    d.width = width;
    d.height = height;
    d.band = FrameCounterBand::forPicture(width, height);
    d.background.reset(width, height);
    d.canvas.reset(width, height);
    {
        CairoSurface surface = cairoSurfaceOver(d.background.view());
        Cairo cairo(cairo_create(surface.get()));
        cairo_t* cr = cairo.get();
        // A warm wall, a window's light from the left and a shelf.
        cairo_pattern_t* wall = cairo_pattern_create_linear(0, 0, width, 0);
        cairo_pattern_add_color_stop_rgb(wall, 0, 0.93, 0.86, 0.74);
        cairo_pattern_add_color_stop_rgb(wall, 1, 0.55, 0.43, 0.33);
        cairo_set_source(cr, wall);
        cairo_paint(cr);
        cairo_pattern_destroy(wall);
        cairo_rectangle(cr, width * 0.68, height * 0.18, width * 0.26, height * 0.05);
        setSourceRgb(cr, 0x6b4a2f);
        cairo_fill(cr);
        const uint32_t books[] = {0xa33b3b, 0x3b5da3, 0x3ba36b, 0xd8a13a, 0x6b3ba3};
        for (int i = 0; i < 5; ++i) {
            cairo_rectangle(cr, width * (0.7 + i * 0.04), height * (0.06 + (i % 2) * 0.02),
                            width * 0.03, height * (0.12 - (i % 2) * 0.02));
            setSourceRgb(cr, books[i]);
            cairo_fill(cr);
        }
        cairo_arc(cr, width * 0.12, height * 0.8, height * 0.16, 0, 2 * std::numbers::pi);
        setSourceRgb(cr, 0x3f7f3f);
        cairo_fill(cr);
        cairo_surface_flush(surface.get());
    }
    d.figureArea =
        pixelRect(Rect{width * 0.1, height * 0.12, width * 0.8, height * 0.88}, width, height);
    std::memcpy(d.canvas.data(), d.background.data(),
                static_cast<size_t>(d.canvas.stride()) * static_cast<size_t>(height));
    d.canvasSurface = cairoSurfaceOver(d.canvas.view());
}

DemoWebcam::~DemoWebcam() = default;

BgraConstView DemoWebcam::paint(int frameNumber, double seconds) {
    Impl& d = *impl_;
    const double w = d.width, h = d.height;
    restore(d.canvas, d.background, d.figureArea);
    Cairo cairo(cairo_create(d.canvasSurface.get()));
    cairo_t* cr = cairo.get();
    clipTo(cr, d.figureArea);
    const double sway = std::sin(seconds * 2 * std::numbers::pi * 0.35) * w * 0.06;
    const double nod = std::sin(seconds * 2 * std::numbers::pi * 0.8) * h * 0.012;
    const double cx = w / 2 + sway;
    // Shoulders.
    cairo_save(cr);
    cairo_translate(cr, cx, h * 1.02);
    cairo_scale(cr, w * 0.25, h * 0.3);
    cairo_arc(cr, 0, 0, 1, std::numbers::pi, 2 * std::numbers::pi);
    cairo_restore(cr);
    setSourceRgb(cr, 0x2e4f7a);
    cairo_fill(cr);
    // Neck, head, hair.
    const double headX = cx + sway * 0.15, headY = h * 0.45 + nod, headR = h * 0.17;
    cairo_rectangle(cr, cx - headR * 0.35, headY + headR * 0.6, headR * 0.7, headR * 0.8);
    setSourceRgb(cr, 0xd9a27e);
    cairo_fill(cr);
    cairo_save(cr);
    cairo_translate(cr, headX, headY);
    cairo_scale(cr, headR * 0.85, headR);
    cairo_arc(cr, 0, 0, 1, 0, 2 * std::numbers::pi);
    cairo_restore(cr);
    setSourceRgb(cr, 0xeab48f);
    cairo_fill(cr);
    cairo_save(cr);
    cairo_translate(cr, headX, headY - headR * 0.25);
    cairo_scale(cr, headR * 0.92, headR * 0.85);
    cairo_arc(cr, 0, 0, 1, std::numbers::pi * 1.05, std::numbers::pi * 1.95);
    cairo_restore(cr);
    setSourceRgb(cr, 0x4a2f1f);
    cairo_fill(cr);
    // Eyes that blink every three seconds, and a smile.
    const bool blink = std::fmod(seconds, 3.0) < 0.12;
    for (int side = -1; side <= 1; side += 2) {
        cairo_save(cr);
        cairo_translate(cr, headX + side * headR * 0.32, headY - headR * 0.05);
        cairo_scale(cr, headR * 0.09, headR * (blink ? 0.015 : 0.09));
        cairo_arc(cr, 0, 0, 1, 0, 2 * std::numbers::pi);
        cairo_restore(cr);
        setSourceRgb(cr, 0x2b1d14);
        cairo_fill(cr);
    }
    cairo_arc(cr, headX, headY + headR * 0.25, headR * 0.35, std::numbers::pi * 0.15,
              std::numbers::pi * 0.85);
    cairo_set_line_width(cr, std::max(1.0, headR * 0.06));
    setSourceRgb(cr, 0x9a4a3a);
    cairo_stroke(cr);
    cairo.reset();
    cairo_surface_flush(d.canvasSurface.get());
    d.band.draw(d.canvas.view(), frameNumber);
    return d.canvas.view();
}

} // namespace spulwerk::demo
