/*
 * Splits interleaved frames into mid and side values and appends them to two growing lists. Room
 * is reserved in both lists first, then frames pass in blocks of up to 1024 through stack buffers,
 * with non-finite samples zeroed and counted on the way. Mono, stereo and wider layouts have their
 * own loops, and both lists grow by the same number of values.
 */
#include "core/audio_io/mid_side.hpp"

#include <algorithm>
#include <cstdint>
#include <sys/mman.h>

#include "core/audio_io/non_finite.hpp"

namespace core::audio_io {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Values per pass through the scratch buffers, small enough to stay in cache.
constexpr std::size_t kScratchFrames = 1024;

void advise_huge_pages(const void* data, std::size_t bytes) {
    // A range of at least 4 MiB holds one whole aligned 2 MiB page wherever it starts.
    if (bytes < 2 * kHugePage) return;
    // Start is rounded up and end down, so the advice covers only whole huge pages inside the
    // buffer: 4 MiB starting at address 3 MiB gives the range from 4 to 6 MiB.
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHugePage - 1);
    // Only advice: the pages stay the allocator's; failure changes nothing.
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

} // namespace

void reserve_samples(std::vector<float>& samples, std::size_t extra) {
    if (samples.capacity() - samples.size() >= extra) return;
    // Doubling keeps many small appends from copying the whole list each time: a full list of 1000
    // values asked for 10 more grows to 2000.
    samples.reserve(std::max(samples.size() + extra, samples.capacity() * 2));
    // Comes after reserve(), which may have moved the buffer, and before the caller writes the new
    // values, so their first faults can already use huge pages.
    advise_huge_pages(samples.data(), samples.capacity() * sizeof(float));
}

std::uint64_t append_mid_side(const float* samples, std::size_t frames, int channels, std::vector<float>& mid,
                              std::vector<float>& side) {
    if (channels < 1 || frames == 0) return 0;
    // With the room made here, the inserts below never reallocate.
    reserve_samples(mid, frames);
    reserve_samples(side, frames);
    std::uint64_t replaced = 0;
    if (channels == 1) {
        float m[kScratchFrames];
        for (std::size_t done = 0; done < frames;) {
            const std::size_t n = std::min(kScratchFrames, frames - done);
            for (std::size_t i = 0; i < n; ++i) m[i] = finite_or_zero(samples[done + i], replaced);
            mid.insert(mid.end(), m, m + n);
            done += n;
        }
        side.resize(side.size() + frames, 0.0f);
        return replaced;
    }
    // Written through small scratch buffers so each output page is touched once.
    float m[kScratchFrames];
    float s[kScratchFrames];
    // An odd count puts the extra channel on the right: 3 channels split 1 and 2, so the frame
    // 0.6, 0.2, 0.4 gives L 0.6, R 0.3, mid 0.45 and side 0.15. At least 2 channels reach this
    // point, so neither divisor is 0.
    const int left_count = channels / 2;
    const float left_div = static_cast<float>(left_count);
    const float right_div = static_cast<float>(channels - left_count);
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(kScratchFrames, frames - done);
        const float* in = samples + done * static_cast<std::size_t>(channels);
        if (channels == 2) {
            for (std::size_t i = 0; i < n; ++i) {
                const float l = finite_or_zero(in[2 * i], replaced);
                const float r = finite_or_zero(in[2 * i + 1], replaced);
                m[i] = (l + r) * 0.5f;
                s[i] = (l - r) * 0.5f;
            }
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                const float* frame = in + i * static_cast<std::size_t>(channels);
                float left = 0.0f;
                float right = 0.0f;
                for (int c = 0; c < left_count; ++c) left += finite_or_zero(frame[c], replaced);
                for (int c = left_count; c < channels; ++c) right += finite_or_zero(frame[c], replaced);
                const float l = left / left_div;
                const float r = right / right_div;
                m[i] = (l + r) * 0.5f;
                s[i] = (l - r) * 0.5f;
            }
        }
        mid.insert(mid.end(), m, m + n);
        side.insert(side.end(), s, s + n);
        done += n;
    }
    return replaced;
}

} // namespace core::audio_io
