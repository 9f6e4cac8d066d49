#pragma once
// Checked descriptive statistics over a block of a planar buffer.
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "flucoma-bind/multi_stats.hpp"
#include "flucoma-bind/result.hpp"

namespace zadezma {
class MultiStats;
}

namespace flucoma_bind {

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
