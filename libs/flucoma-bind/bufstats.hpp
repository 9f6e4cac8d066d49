#pragma once
// Checked descriptive statistics over a block of a planar buffer.
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "flucoma-bind/result.hpp"

namespace zadezma {
class MultiStats;
}

namespace flucoma_bind {

struct BufStatsConfig {
    std::optional<std::size_t> num_frames;      // absent: to the end
    std::optional<std::size_t> num_channels;    // absent: to the last channel
    std::optional<double> outlier_cutoff;       // absent: no outlier removal
    std::size_t start_frame = 0;
    std::size_t start_channel = 0;
    double low_percentile = 0.0;                // percent
    double middle_percentile = 50.0;
    double high_percentile = 100.0;
    std::size_t num_derivatives = 0;            // 0, 1 or 2
};

// mean, standard deviation, skewness, kurtosis, low, middle, high percentile
using StatsBlock = std::array<double, 7>;

struct ChannelStats {
    StatsBlock stats{};
    std::optional<StatsBlock> first_derivative;   // when num_derivatives >= 1
    std::optional<StatsBlock> second_derivative;  // when num_derivatives == 2
};

class BufStats {
public:
    static Result<BufStats> create(const BufStatsConfig& config);

    BufStats(BufStats&&) noexcept;
    BufStats& operator=(BufStats&&) noexcept;
    ~BufStats();

    const BufStatsConfig& config() const { return config_; }

    // source is planar: channel c's frames at c * source_num_frames. One
    // ChannelStats per selected channel.
    Result<std::vector<ChannelStats>> process(std::span<const double> source, std::size_t source_num_frames,
                                              std::size_t source_num_channels,
                                              std::optional<std::span<const double>> weights = std::nullopt);

private:
    BufStats(std::unique_ptr<zadezma::MultiStats> impl, const BufStatsConfig& config);

    std::unique_ptr<zadezma::MultiStats> impl_;
    BufStatsConfig config_;
};

} // namespace flucoma_bind
