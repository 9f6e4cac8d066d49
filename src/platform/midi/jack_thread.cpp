#include "platform/midi/jack_thread.hpp"

#include "platform/jack/server.hpp"

#include <mutex>

namespace platform::midi {

namespace {

struct Outcome {
    std::mutex mutex;
    bool done = false;
    bool gave_up = false;
};

} // namespace

bool run_bounded(std::function<void()> job, std::function<void()> discard) {
    auto outcome = std::make_shared<Outcome>();
    const bool finished = jack::run_serialised(
        [outcome, job = std::move(job), discard = std::move(discard)] {
            job();
            std::lock_guard lock(outcome->mutex);
            outcome->done = true;
            if (outcome->gave_up && discard) discard();
        },
        kJackBudget);
    std::lock_guard lock(outcome->mutex);
    if (finished || outcome->done) return true;
    outcome->gave_up = true;
    return false;
}

void detail::dispose(std::shared_ptr<Disposal> disposal) {
    // The job is the only owner: if it is dropped unrun, the thing is
    // abandoned wherever the job is dropped.
    (void)jack::run_serialised(
        [disposal = std::move(disposal)] {
            disposal->ran = true;
            disposal->destroy();
        },
        kJackBudget);
}

} // namespace platform::midi
