#pragma once
// The MIDI port layer's JACK clients are opened, started and closed on the
// process's one JACK client thread (platform::jack::run_serialised), each
// call bounded: a stalled server makes it answer kJackNoAnswer instead of
// holding up the caller for as long as it stalls.
#include <chrono>
#include <functional>
#include <memory>

namespace platform::midi {

inline constexpr auto kJackBudget = std::chrono::seconds(3);
inline constexpr const char* kJackNoAnswer = "the JACK server did not answer within 3 s";

// Runs `job` on the client thread. False when it did not finish within the
// budget: `discard` then runs at the end of the job, if it ever runs, in
// place of the caller's use of what it made. Both must own what they use.
bool run_bounded(std::function<void()> job, std::function<void()> discard);

// Destroys `thing` on the client thread, waiting at most the budget. A
// thing the thread never gets to (it is stuck in libjack) is left alone:
// destroying it here would wait on the stalled server too.
template <class T>
void dispose_on_client_thread(std::unique_ptr<T> thing);

namespace detail {
struct Disposal {
    std::function<void()> destroy;
    std::function<void()> abandon;
    bool ran = false;
    ~Disposal() {
        if (!ran && abandon) abandon();
    }
};
void dispose(std::shared_ptr<Disposal> disposal);
} // namespace detail

template <class T>
void dispose_on_client_thread(std::unique_ptr<T> thing) {
    if (!thing) return;
    auto box = std::make_shared<std::unique_ptr<T>>(std::move(thing));
    auto disposal = std::make_shared<detail::Disposal>();
    disposal->destroy = [box] { box->reset(); };
    disposal->abandon = [box] { (void)box->release(); };
    detail::dispose(std::move(disposal));
}

} // namespace platform::midi
