// Writes one composed 2560 x 1440 frame of the synthetic recording to a PNG, to look at:
// render_compose_png <file.png> [zoom] [time] [x y width height: only that part, 2x enlarged]
#include "SyntheticRecording.h"
#include "render/Composition.h"

#include <cairo.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    using namespace spulwerk;
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <file.png> [zoom] [time]\n", argv[0]);
        return 2;
    }
    const double zoom = argc > 2 ? std::atof(argv[2]) : 1;
    const double time = argc > 3 ? std::atof(argv[3]) : bench::clickTime;
    const std::filesystem::path folder = bench::writeSyntheticRecording(zoom, true);
    int status = 0;
    {
        Composition composition(folder);
        const BgraImage source = bench::syntheticDesktop();
        BgraImage webcamFrame(640, 480);
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                webcamFrame.view().pixels(y)[x] = bench::bgra(40 + x / 5, 120, 200 - y / 4);
        BgraImage out(composition.canvasWidth(), composition.canvasHeight());
        const BgraConstView webcam = webcamFrame.view();
        composition.compose(source.view(), &webcam, time, out.view());
        cairo_surface_t* surface = cairo_image_surface_create_for_data(
            out.data(), CAIRO_FORMAT_ARGB32, out.width(), out.height(), out.stride());
        if (argc > 7) {
            const int x = std::atoi(argv[4]), y = std::atoi(argv[5]);
            const int w = std::atoi(argv[6]), h = std::atoi(argv[7]);
            cairo_surface_t* part = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 2 * w, 2 * h);
            cairo_t* cr = cairo_create(part);
            cairo_scale(cr, 2, 2);
            cairo_set_source_surface(cr, surface, -x, -y);
            cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
            cairo_paint(cr);
            cairo_destroy(cr);
            cairo_surface_destroy(surface);
            surface = part;
        }
        if (cairo_surface_write_to_png(surface, argv[1]) != CAIRO_STATUS_SUCCESS) {
            std::fprintf(stderr, "could not write %s\n", argv[1]);
            status = 1;
        }
        cairo_surface_destroy(surface);
    }
    std::filesystem::remove_all(folder);
    return status;
}
