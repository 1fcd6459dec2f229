// A request to stop, shared between the owner of a job, who may ask for it from any thread,
// and the job's threads, which look at it between pieces of work.
#pragma once

#include <atomic>
#include <memory>

namespace spulwerk {

class CancelFlag {
public:
    void cancel() const { flag_->store(true, std::memory_order_relaxed); }
    bool cancelled() const { return flag_->load(std::memory_order_relaxed); }

private:
    std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
};

} // namespace spulwerk
