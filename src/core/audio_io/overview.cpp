/*
 * Computes decimation factors, the rates they lead to, and min/max overviews of sample lists. Both
 * factor functions aim at 12000 Hz and differ only in rounding; rough_rate_for() turns a factor
 * back into a rate.
 */
#include "core/audio_io/overview.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace core::audio_io {
namespace {

constexpr std::uint32_t kRoughTargetRate = 12000;

std::uint32_t round_to_rate(float value) {
    const float rounded = std::round(value); // half away from zero
    // Written as a negation so that NaN also gives 1.
    if (!(rounded >= 1.0f)) return 1;
    // As a float this constant is 2^32, so everything that passes fits the cast below.
    if (rounded >= 4294967295.0f) return 4294967295u;
    return static_cast<std::uint32_t>(rounded);
}

} // namespace

std::optional<std::string> overview_bins_error(std::uint64_t bins) {
    if (bins <= kMaxOverviewBins) return std::nullopt;
    return fmt::format("Overview bin count {} is too large. Max supported is {}.", bins, kMaxOverviewBins);
}

std::uint32_t nearest_decimation_factor(std::uint32_t rate) {
    if (rate <= kRoughTargetRate) return 1;
    return round_to_rate(static_cast<float>(rate) / static_cast<float>(kRoughTargetRate));
}

std::uint32_t ceil_decimation_factor(std::uint32_t rate) {
    if (rate <= kRoughTargetRate) return 1;
    // 28000 Hz gives 3 here, where the nearest factor is 2 (2.33 rounded).
    return (rate + kRoughTargetRate - 1) / kRoughTargetRate;
}

std::uint32_t rough_rate_for(std::uint32_t rate, std::uint32_t factor) {
    // A factor of 0 counts as 1, which avoids a division by zero.
    return round_to_rate(static_cast<float>(rate) / static_cast<float>(std::max<std::uint32_t>(factor, 1)));
}

std::vector<float> empty_overview(std::uint64_t bins) {
    std::vector<float> overview;
    overview.reserve(static_cast<std::size_t>(bins) * 2);
    for (std::uint64_t i = 0; i < bins; ++i) {
        // An inverted pair, so the first sample within -1 to 1 sets both ends.
        overview.push_back(1.0f);
        overview.push_back(-1.0f);
    }
    return overview;
}

std::vector<float> compute_overview_from_samples(const std::vector<float>& samples, std::uint64_t bins) {
    const std::uint64_t len = samples.size();
    if (len == 0 || bins == 0 || overview_bins_error(bins)) return {};
    std::vector<float> overview = empty_overview(bins);
    for (std::uint64_t i = 0; i < bins; ++i) {
        // The 128-bit product cannot overflow. 10 samples in 4 bins split at 0, 2, 5, 7 and 10.
        const auto start = static_cast<std::uint64_t>(static_cast<unsigned __int128>(i) * len / bins);
        const auto next = static_cast<std::uint64_t>(static_cast<unsigned __int128>(i + 1) * len / bins);
        // With 3 samples in 4 bins, bin 0 would be the empty range 0 to 0; it is stretched to 0 to
        // 1 and shares sample 0 with bin 1.
        const std::uint64_t end = std::min(std::max(next, start + 1), len);
        float* pair = &overview[2 * i];
        for (std::uint64_t k = start; k < end; ++k) widen_bin(pair, samples[k]);
    }
    return overview;
}

} // namespace core::audio_io
