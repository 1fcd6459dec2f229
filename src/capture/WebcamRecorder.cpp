// The webcam recorder: the default camera into webcam.mov (H.264), with the first frame
// opening the movie's session so that the movie's time zero is that frame.
#include "capture/WebcamRecorder.h"

#include "base/Log.h"
#include "base/NumberFormat.h"
#include "capture/RecorderMovie.h"
#include "media/MovieWriter.h"

#include <cstring>
#include <latch>

namespace spulwerk {

std::optional<BgraImage> WebcamPreview::latestFrame() const {
    std::lock_guard lock(mutex_);
    if (!frame_)
        return std::nullopt;
    BgraImage copy(frame_->width(), frame_->height());
    for (int y = 0; y < copy.height(); ++y)
        std::memcpy(copy.view().row(y), frame_->view().row(y),
                    static_cast<size_t>(copy.width()) * 4);
    return copy;
}

void WebcamPreview::update(BgraConstView frame) {
    if (frame.isEmpty())
        return;
    // Nearest-neighbour by a whole factor: a preview this small needs no filtering, and the
    // camera thread must not spend long here.
    const int factor = (frame.width + maxWidth - 1) / maxWidth;
    const int width = frame.width / factor;
    const int height = frame.height / factor;
    if (width <= 0 || height <= 0)
        return;
    std::lock_guard lock(mutex_);
    if (!frame_)
        frame_.emplace();
    frame_->reset(width, height);
    for (int y = 0; y < height; ++y) {
        const uint32_t* source = frame.pixels(y * factor);
        uint32_t* target = frame_->view().pixels(y);
        for (int x = 0; x < width; ++x)
            target[x] = source[x * factor];
    }
}

WebcamRecorder::WebcamRecorder(std::shared_ptr<CameraDevices> cameras)
    : cameras_(std::move(cameras)) {}

WebcamRecorder::~WebcamRecorder() {
    // The camera's thread calls into this object; end it first. An unfinished writer closes
    // the movie as it stands.
    if (camera_)
        camera_->stop();
}

Result<void> WebcamRecorder::start(const std::filesystem::path& folder) {
    if (camera_ || stopped_)
        return Error{"Die Kamera wurde bereits gestartet."};
    std::optional<CameraDeviceInfo> device = cameras_ ? cameras_->defaultCamera() : std::nullopt;
    if (!device)
        return Error{"Es wurde keine Kamera gefunden."};
    Result<std::unique_ptr<Camera>> opened = cameras_->open(device->path, CameraSizeRule::preferHd);
    if (!opened)
        return opened.error();
    std::unique_ptr<Camera> camera = std::move(opened).value();
    // 4:2:0 needs even sizes; an odd last row or column is cut off.
    const int width = camera->width() & ~1;
    const int height = camera->height() & ~1;
    if (width <= 0 || height <= 0)
        return Error{"Die Kamera kann nicht verwendet werden."};

    Result<std::unique_ptr<MovieWriter>> created = createRecorderMovie(folder / fileName);
    if (!created)
        return created.error();
    std::unique_ptr<MovieWriter> writer = std::move(created).value();

    VideoSettings settings;
    settings.encoder = VideoEncoder::libx264;
    settings.width = width;
    settings.height = height;
    settings.averageBitRate = bitRate;
    settings.allowFrameReordering = false;
    settings.h264HighProfile = false; // no profile is asked for
    // Real time beside a screen recording: the cheapest preset, no look-ahead.
    settings.preset = "ultrafast";
    settings.zeroLatency = true;
    Result<MovieWriterInput*> input = writer->addVideoInput(settings, DataTiming::realTime);
    if (!input)
        return Error{"Die Kameradatei konnte nicht angelegt werden."};
    if (!writer->startWriting()) {
        std::optional<Error> error = writer->error();
        return error ? *error : Error{"Die Kameradatei konnte nicht geöffnet werden."};
    }

    writer_ = std::move(writer);
    input_ = input.value();
    width_ = width;
    height_ = height;
    preview_ = std::make_shared<WebcamPreview>();
    camera_ = std::move(camera);
    Result<void> streaming = camera_->start(
        "spulwerk.webcam",
        [this](const CameraFrame& frame) { handleFrame(frame.image, frame.hostTime); },
        [](const Error& error) { Log::write("Webcam", "Kamera abgebrochen: " + error.message); });
    if (!streaming) {
        camera_.reset();
        writer_->cancelWriting();
        writer_.reset();
        input_ = nullptr;
        preview_.reset();
        return streaming.error();
    }
    Log::write("Webcam", "gestartet: " + std::to_string(width) + "\u00d7" + std::to_string(height));
    return {};
}

void WebcamRecorder::handleFrame(BgraConstView image, double hostTime) {
    if (!writer_ || !input_)
        return;
    const MediaTime time = MediaTime::fromSeconds(hostTime);
    {
        std::lock_guard lock(mutex_);
        if (!firstFrameTime_) {
            firstFrameTime_ = hostTime;
            writer_->startSession(time);
            Log::write("Webcam", "erstes Bild bei Host-Uhr " + fixedDecimal(hostTime, 3) + " s");
        }
    }
    if (preview_)
        preview_->update(image);
    // Never wait for the encoder: a frame it is not ready for is lost and not counted.
    if (!input_->isReadyForMoreMediaData())
        return;
    if (!input_->appendPixels(image, time))
        return;
    std::lock_guard lock(mutex_);
    ++frames_;
}

int64_t WebcamRecorder::frameCount() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

bool WebcamRecorder::isReadyForFrame() const {
    if (!input_)
        return false;
    // The first frame opens the writer's session, whose queue is empty then.
    std::lock_guard lock(mutex_);
    return !firstFrameTime_ || input_->isReadyForMoreMediaData();
}

std::optional<double> WebcamRecorder::stop() {
    if (stopped_)
        return std::nullopt;
    stopped_ = true;
    if (camera_)
        camera_->stop();
    std::optional<double> first;
    int64_t frames = 0;
    {
        std::lock_guard lock(mutex_);
        first = firstFrameTime_;
        frames = frames_;
    }
    if (!writer_ || !first) {
        if (writer_)
            writer_->cancelWriting();
        Log::write("Webcam", "beendet ohne ein einziges Bild");
        return std::nullopt;
    }
    input_->markAsFinished();
    std::latch done(1);
    writer_->finishWriting([&done] { done.count_down(); });
    done.wait();
    const WriterStatus status = writer_->status();
    Log::write("Webcam", "fertig: " + std::to_string(frames) + " Bilder, Status " +
                             std::to_string(static_cast<int>(status)));
    if (status != WriterStatus::completed)
        return std::nullopt;
    return first;
}

} // namespace spulwerk
