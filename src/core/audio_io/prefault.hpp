#pragma once
// Faults in the reserved, still unwritten room of the decoded sample lists on
// helper threads (one per list), a bounded distance ahead of the decoder: the
// kernel's zeroing of fresh pages, dearer than the decoding itself on a
// virtual machine, then overlaps it instead of adding to it.
// Pages are populated without being written, so the helper never changes a
// value the decoder has stored, wherever the threads are.
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace core::audio_io {

class Prefault {
public:
    // Worth a thread only for this much room (values per list).
    static constexpr std::size_t kMinValues = std::size_t{4} << 20;
    // How far ahead of the written values the helper goes (values per list):
    // what a decode that ends early leaves faulted in but unused.
    static constexpr std::size_t kLeadValues = std::size_t{8} << 20;

    // Starts the helper over the reserved room of every list in `lists`
    // when it holds at least `min_values` values; otherwise does nothing.
    // The lists must not be reallocated while it runs (check with
    // still_covers).
    explicit Prefault(std::vector<std::vector<float>*> lists, std::size_t min_values = kMinValues,
                      std::size_t lead_values = kLeadValues);
    ~Prefault();
    Prefault(const Prefault&) = delete;
    Prefault& operator=(const Prefault&) = delete;

    // Every list holds at least `values` values now.
    void written(std::size_t values) { written_.store(values, std::memory_order_relaxed); }
    // Whether the lists are still the buffers the helper was given.
    bool still_covers() const;
    // Ends the helpers (also done by the destructor).
    void stop();
    // Whether the helpers were started.
    bool running() const { return !helpers_.empty(); }

private:
    void run(float* base);

    std::vector<std::vector<float>*> lists_;
    std::vector<float*> bases_;
    std::size_t capacity_ = 0; // the smallest capacity of the lists
    std::size_t lead_ = 0;
    std::atomic<std::size_t> written_{0};
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> helpers_;
};

} // namespace core::audio_io
