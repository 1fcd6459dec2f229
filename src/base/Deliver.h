// Deliver: "run this on the owner's thread". Every asynchronous engine API hands its progress
// reports, completions and stream errors to one, so that the owner decides where they run
// (the Qt main thread in the program, see MainThread.h) and whether they still run once it
// is gone.
#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace spulwerk {

class Deliver {
public:
    using Work = std::function<void()>;
    using Post = std::function<void(Work)>;

    // Runs work at once, on the thread that hands it in.
    Deliver() = default;
    // post takes the work to its thread and runs it there later; it may be called from any
    // thread at any time.
    explicit Deliver(Post post) : post_(std::make_shared<const Post>(std::move(post))) {}

    void operator()(Work work) const {
        if (post_)
            (*post_)(std::move(work));
        else
            work();
    }

    // The same delivery, but work that reaches its thread after `owner` has expired is
    // dropped. The check is made where the work runs, just before it runs: an owner that
    // lives and dies on that thread is never gone while its work runs.
    Deliver whileAlive(std::weak_ptr<const void> owner) const {
        Deliver inner = *this;
        return Deliver([inner, owner = std::move(owner)](Work work) {
            inner([owner, work = std::move(work)] {
                if (!owner.expired())
                    work();
            });
        });
    }

private:
    std::shared_ptr<const Post> post_;
};

// The owner's side of Deliver::whileAlive: a member of the owner, expiring with it.
class DeliveryLifetime {
public:
    std::weak_ptr<const void> weak() const { return token_; }
    // For an owner that must stop its deliveries before it is destroyed.
    void end() { token_.reset(); }

private:
    std::shared_ptr<const int> token_ = std::make_shared<const int>(0);
};

} // namespace spulwerk
