// Small recording folders for the check render's tests: a source.mov made with our own
// MovieWriter (a smooth picture that changes per frame, AAC tones), capture.json, pointer.json
// and cursor PNGs; and a way to run the renderer on a Qt event loop and wait for it.
#pragma once

#include "base/BgraImage.h"
#include "base/TestFolder.h"
#include "checkrender/CursorRenderer.h"
#include "media/MovieWriter.h"
#include "recording/CaptureInfo.h"
#include "recording/PointerTrack.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace spulwerk::test {

struct SourceSpec {
    int width = 320;
    int height = 240;
    int fps = 30;
    int frames = 60;
    VideoEncoder encoder = VideoEncoder::libx264;
    int audioTracks = 1;
};

// The picture of source frame n: a soft gradient whose brightness follows n, so that the codec
// keeps it well and frames differ.
void paintSource(BgraImage& image, int frame);
// Fails the current test (ASSERT) on any writer error.
void writeSourceMovie(const std::filesystem::path& path, const SourceSpec& spec);

CaptureInfo captureInfoFor(const SourceSpec& spec, double pointPixelScale = 1);

// A cursor image of width x height pixels: transparent with an opaque pure green square of
// 3 x 3 pixels centred on the hot spot (in pixels) and a blue body elsewhere.
void writeCursorPng(const std::filesystem::path& file, int width, int height, int hotspotX,
                    int hotspotY);

struct RenderOutcome {
    spulwerk::Result<CursorRenderer::Result> result = Error{"not run"};
    std::vector<double> progress;
    bool deliveredOnMainThread = true;
};
// Runs CursorRenderer::render on a QCoreApplication event loop until its completion arrives.
RenderOutcome runRender(const std::filesystem::path& folder);

// Mean absolute difference per channel over a rectangle of two images of the same size.
double meanDifference(const BgraImage& a, const BgraImage& b, int x, int y, int width, int height);

} // namespace spulwerk::test
