// The cursor metadata's picture, position and moves.
#include "platform/pipewire/CursorState.h"

#include <algorithm>
#include <cstring>
#include <pthread.h>
#include <utility>

namespace spulwerk::pipewire {

CastPointerInput::CastPointerInput(std::shared_ptr<CursorState> state) : state_(std::move(state)) {}

CastPointerInput::~CastPointerInput() {
    stop();
}

Result<void> CastPointerInput::start(const std::string& threadName, EventHandler onEvent,
                                     ErrorHandler onError) {
    if (thread_.joinable())
        return Error{"Die Zeigeraufnahme läuft bereits."};
    onEvent_ = std::move(onEvent);
    onError_ = std::move(onError);
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
        pending_.clear();
    }
    thread_ = std::thread(&CastPointerInput::run, this, threadName);
    state_->listen(this);
    return {};
}

void CastPointerInput::stop() {
    if (!thread_.joinable())
        return;
    state_->unlisten(this);
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    onEvent_ = nullptr;
    onError_ = nullptr;
}

void CastPointerInput::push(const PointerInputEvent& event) {
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(event);
    }
    wake_.notify_all();
}

void CastPointerInput::end(const Error& error) {
    {
        std::lock_guard lock(mutex_);
        if (!ended_)
            ended_ = error;
    }
    wake_.notify_all();
}

void CastPointerInput::run(std::string threadName) {
    pthread_setname_np(pthread_self(), threadName.substr(0, 15).c_str());
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || ended_ || !pending_.empty(); });
        if (stopping_)
            return;
        while (!pending_.empty()) {
            const PointerInputEvent event = pending_.front();
            pending_.pop_front();
            lock.unlock();
            if (onEvent_)
                onEvent_(event);
            lock.lock();
            if (stopping_)
                return;
        }
        if (ended_) {
            const Error error = *ended_;
            lock.unlock();
            if (onError_)
                onError_(error);
            lock.lock();
            wake_.wait(lock, [this] { return stopping_; });
            return;
        }
    }
}

void CursorState::update(const CursorUpdate& update, double hostTime) {
    std::vector<CastPointerInput*> moved;
    PointerInputEvent event;
    {
        std::lock_guard lock(mutex_);
        const Point position{double(update.x), double(update.y)};
        if (!position_ || position_->x != position.x || position_->y != position.y) {
            position_ = position;
            event.hostTime = hostTime;
            event.position = position;
            event.kind = PointerInputEvent::Kind::move;
            moved = inputs_;
        }
        if (update.pictureChanged) {
            if (update.image) {
                image_.emplace(update.image->width(), update.image->height());
                const BgraConstView from = update.image->view();
                BgraView to = image_->view();
                for (int y = 0; y < from.height; ++y)
                    std::memcpy(to.row(y), from.row(y), size_t(from.width) * 4);
            } else {
                image_.reset();
            }
            hotspotX_ = update.hotspotX;
            hotspotY_ = update.hotspotY;
            ++serial_;
        }
        // Inputs unlisten under this lock before they end, so the pointers stay valid.
        for (CastPointerInput* input : moved)
            input->push(event);
    }
}

void CursorState::end(const Error& error) {
    std::lock_guard lock(mutex_);
    for (CastPointerInput* input : inputs_)
        input->end(error);
}

std::optional<CursorPicture> CursorState::picture() {
    std::lock_guard lock(mutex_);
    if (!image_)
        return std::nullopt;
    CursorPicture picture;
    picture.image.reset(image_->width(), image_->height());
    const BgraConstView from = std::as_const(*image_).view();
    BgraView to = picture.image.view();
    for (int y = 0; y < from.height; ++y)
        std::memcpy(to.row(y), from.row(y), size_t(from.width) * 4);
    picture.hotspotX = hotspotX_;
    picture.hotspotY = hotspotY_;
    picture.serial = serial_;
    return picture;
}

std::optional<Point> CursorState::position() {
    std::lock_guard lock(mutex_);
    return position_;
}

void CursorState::listen(CastPointerInput* input) {
    std::lock_guard lock(mutex_);
    inputs_.push_back(input);
}

void CursorState::unlisten(CastPointerInput* input) {
    std::lock_guard lock(mutex_);
    std::erase(inputs_, input);
}

} // namespace spulwerk::pipewire
