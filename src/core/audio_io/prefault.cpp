#include "core/audio_io/prefault.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <sys/mman.h>

namespace core::audio_io {
namespace {

constexpr std::size_t kChunkBytes = std::size_t{4} << 20;
constexpr std::uintptr_t kPageMask = 4095;

// Populates whole pages of [begin, end) writable, keeping their contents.
// False when the kernel cannot (too old, or the range is gone): the helper
// then leaves the faults to the writer.
bool populate(const float* begin, const float* end) {
    const auto b = reinterpret_cast<std::uintptr_t>(begin) & ~kPageMask;
    const auto e = reinterpret_cast<std::uintptr_t>(end) & ~kPageMask;
    if (e <= b) return true;
    return ::madvise(reinterpret_cast<void*>(b), e - b, MADV_POPULATE_WRITE) == 0;
}

} // namespace

Prefault::Prefault(std::vector<std::vector<float>*> lists, std::size_t min_values, std::size_t lead_values)
    : lists_(std::move(lists)), lead_(lead_values) {
    if (lists_.empty()) return;
    capacity_ = SIZE_MAX;
    for (auto* list : lists_) {
        bases_.push_back(list->data());
        capacity_ = std::min(capacity_, list->capacity());
    }
    std::size_t smallest_size = SIZE_MAX;
    for (auto* list : lists_) smallest_size = std::min(smallest_size, list->size());
    if (capacity_ - smallest_size < min_values) return;
    written_.store(smallest_size, std::memory_order_relaxed);
    for (float* base : bases_) helpers_.emplace_back([this, base] { run(base); });
}

Prefault::~Prefault() { stop(); }

bool Prefault::still_covers() const {
    for (std::size_t i = 0; i < lists_.size(); ++i)
        if (lists_[i]->data() != bases_[i]) return false;
    return true;
}

void Prefault::stop() {
    stopping_.store(true, std::memory_order_relaxed);
    for (auto& helper : helpers_) helper.join();
    helpers_.clear();
}

void Prefault::run(float* base) {
    const std::size_t chunk = kChunkBytes / sizeof(float);
    std::size_t done = written_.load(std::memory_order_relaxed);
    while (done < capacity_ && !stopping_.load(std::memory_order_relaxed)) {
        const std::size_t limit = std::min(capacity_, written_.load(std::memory_order_relaxed) + lead_);
        if (done >= limit) {
            // Far enough ahead: wait for the decoder to catch up.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        // Never behind the writer: pages it reached are faulted in already.
        done = std::max(done, written_.load(std::memory_order_relaxed));
        const std::size_t end = std::min(limit, done + chunk);
        if (!populate(base + done, base + end)) return;
        done = end;
    }
}

} // namespace core::audio_io
