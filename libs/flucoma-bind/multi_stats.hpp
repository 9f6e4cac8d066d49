#pragma once
// Records of the statistics wrapper: what to measure and what comes back.
#include <array>
#include <cstddef>
#include <optional>

namespace flucoma_bind {

struct BufStatsConfig {
    std::optional<std::size_t> num_frames;   // absent: to the end
    std::optional<std::size_t> num_channels; // absent: to the last channel
    std::optional<double> outlier_cutoff;    // absent: no outlier removal
    std::size_t start_frame = 0;
    std::size_t start_channel = 0;
    double low_percentile = 0.0; // percent
    double middle_percentile = 50.0;
    double high_percentile = 100.0;
    std::size_t num_derivatives = 0; // 0, 1 or 2
};

// mean, standard deviation, skewness, kurtosis, low, middle, high percentile
using StatsBlock = std::array<double, 7>;

struct ChannelStats {
    StatsBlock stats{};
    std::optional<StatsBlock> first_derivative;  // when num_derivatives >= 1
    std::optional<StatsBlock> second_derivative; // when num_derivatives == 2
};

} // namespace flucoma_bind
