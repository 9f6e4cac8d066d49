#pragma once
// Waveform overviews and the decimation arithmetic shared by the rough
// decoders. An overview is a flat list of (min, max) pairs, one per bin.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace core::audio_io {

// Larger bin counts are refused: an overview is drawn, never that wide, and
// the request would otherwise only exhaust memory.
inline constexpr std::uint64_t kMaxOverviewBins = std::uint64_t{1} << 24;

// "Overview bin count {bins} is too large. Max supported is 16777216." or
// nothing when `bins` is allowed.
std::optional<std::string> overview_bins_error(std::uint64_t bins);

// Decimation to about 12 kHz: factor = rate / 12000 rounded half away from
// zero in 32-bit float, at least 1; 1 at or below 12000 Hz.
std::uint32_t nearest_decimation_factor(std::uint32_t rate);
// Factor rounded up (integer): 1 below 12001 Hz.
std::uint32_t ceil_decimation_factor(std::uint32_t rate);
// rate / factor in 32-bit float, rounded half away from zero, at least 1.
std::uint32_t rough_rate_for(std::uint32_t rate, std::uint32_t factor);

// Bin of frame `index` among `frames` frames: min(index * bins / frames,
// bins - 1), computed exactly. `bins` and `frames` must be above 0.
inline std::uint64_t overview_bin(std::uint64_t index, std::uint64_t bins, std::uint64_t frames) {
    const auto bin = static_cast<unsigned __int128>(index) * bins / frames;
    return bin >= bins ? bins - 1 : static_cast<std::uint64_t>(bin);
}

// overview_bin for frame indices that never decrease, with one division per
// bin change instead of one per frame.
class BinCursor {
public:
    // `bins` and `frames` must be above 0.
    BinCursor(std::uint64_t bins, std::uint64_t frames) : bins_(bins), frames_(frames) { next_ = start_of(1); }

    std::uint64_t bin_of(std::uint64_t index) {
        while (bin_ + 1 < bins_ && index >= next_) {
            ++bin_;
            next_ = start_of(bin_ + 1);
        }
        return bin_;
    }

private:
    // First frame of bin b: ceil(b x frames / bins).
    std::uint64_t start_of(std::uint64_t b) const {
        return static_cast<std::uint64_t>((static_cast<unsigned __int128>(b) * frames_ + bins_ - 1) / bins_);
    }
    std::uint64_t bins_;
    std::uint64_t frames_;
    std::uint64_t bin_ = 0;
    std::uint64_t next_ = 0;
};

// 2 x bins values, every pair (1.0, -1.0).
std::vector<float> empty_overview(std::uint64_t bins);

// Widens a (min, max) pair by `value`; NaN changes neither.
inline void widen_bin(float* pair, float value) {
    if (value < pair[0]) pair[0] = value;
    if (value > pair[1]) pair[1] = value;
}

// Min/max per bin over `samples`; every bin covers at least one sample, so
// neighbouring bins share samples when bins exceed the sample count. Empty
// when either is empty or `bins` is above kMaxOverviewBins.
std::vector<float> compute_overview_from_samples(const std::vector<float>& samples, std::uint64_t bins);

} // namespace core::audio_io
