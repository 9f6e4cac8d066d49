#pragma once
// Samples that are not numbers (NaN, infinities) in float files. Every
// decoder replaces them by 0 as it converts, so loudness, peaks and
// overviews always see finite audio, and logs how many it replaced.
#include <bit>
#include <cstdint>
#include <string>

namespace core::audio_io {

// `x`, or 0 when it is NaN or infinite; then `replaced` is counted up.
inline float finite_or_zero(float x, std::uint64_t& replaced) {
    const bool finite = (std::bit_cast<std::uint32_t>(x) & 0x7F800000u) != 0x7F800000u;
    replaced += finite ? 0u : 1u;
    return finite ? x : 0.0f;
}

// The same without counting.
inline float finite_or_zero(float x) {
    std::uint64_t ignored = 0;
    return finite_or_zero(x, ignored);
}

// One warning line naming the file and the count; nothing when it is 0.
void log_replaced_non_finite(const std::string& path, std::uint64_t replaced);

} // namespace core::audio_io
