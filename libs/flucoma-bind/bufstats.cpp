/*
 * Computes statistics for a chosen block of channels and frames in a planar buffer, optionally
 * weighted per frame. Settings that can be judged alone are checked once on creation, and those
 * that depend on the buffer's size on each process call. A valid block is copied into contiguous
 * storage, handed to zadezma::MultiStats, and its flat output is split into seven values per
 * channel for the signal and for each requested derivative. Rejected input comes back as an error
 * result before the engine runs.
 */
#include "flucoma-bind/bufstats.hpp"

#include <algorithm>
#include <new>

#include "flucoma-bind/sizes.hpp"
#include "zadezma/multi_stats.hpp"

namespace flucoma_bind {

BufStats::BufStats(std::unique_ptr<zadezma::MultiStats> impl, const BufStatsConfig& config)
    : impl_(std::move(impl)), config_(config) {}
BufStats::BufStats(BufStats&&) noexcept = default;
BufStats& BufStats::operator=(BufStats&&) noexcept = default;
// The special members are defined here because the header merely forward-declares MultiStats, and
// unique_ptr needs the complete type to destroy it.
BufStats::~BufStats() = default;

Result<BufStats> BufStats::create(const BufStatsConfig& config) {
    if (config.num_derivatives > 2) return err("num_derivatives must be in [0, 2]");
    if (!detail::in_percent_range(config.low_percentile)) return err("low_percentile must be in [0, 100]");
    if (!detail::in_percent_range(config.middle_percentile)) return err("middle_percentile must be in [0, 100]");
    if (!detail::in_percent_range(config.high_percentile)) return err("high_percentile must be in [0, 100]");
    // Equal percentiles are accepted, so 50, 50, 50 passes.
    if (config.low_percentile > config.middle_percentile) return err("low_percentile must be <= middle_percentile");
    if (config.middle_percentile > config.high_percentile) return err("middle_percentile must be <= high_percentile");
    try {
        return BufStats(std::make_unique<zadezma::MultiStats>(), config);
    } catch (const std::bad_alloc&) {
        return err("failed to create MultiStats instance");
    }
}

Result<std::vector<ChannelStats>> BufStats::process(std::span<const double> source, std::size_t source_num_frames,
                                                    std::size_t source_num_channels,
                                                    std::optional<std::span<const double>> weights) {
    const BufStatsConfig& c = config_;
    if (source_num_frames == 0) return err("source_num_frames must be > 0");
    if (source_num_channels == 0) return err("source_num_channels must be > 0");
    std::size_t total = 0;
    // The overflow check matters because a wrapped product could equal the length of a small
    // source and let the copy below read far outside it.
    if (__builtin_mul_overflow(source_num_frames, source_num_channels, &total) || source.size() != total)
        return err("source length does not match source_num_frames * source_num_channels");
    if (c.start_frame >= source_num_frames) return err("start_frame out of range");
    // The start check above must come first, or this unsigned subtraction could wrap. Without
    // num_frames the span runs to the end: 100 frames from start 40 give 60.
    const std::size_t span = c.num_frames.value_or(source_num_frames - c.start_frame);
    if (span == 0) return err("selected frame span must be > 0");
    // Comparing with the remaining frames, rather than adding start and count, avoids an overflow
    // for huge counts. The channel check below does the same.
    if (span > source_num_frames - c.start_frame) return err("start_frame + num_frames out of range");
    // Each derivative step takes differences and so uses up a frame: two derivatives need at least
    // three.
    if (span <= c.num_derivatives) return err("selected frame span must be > num_derivatives");
    if (c.start_channel >= source_num_channels) return err("start_channel out of range");
    const std::size_t channels = c.num_channels.value_or(source_num_channels - c.start_channel);
    if (channels == 0) return err("selected channel count must be > 0");
    if (channels > source_num_channels - c.start_channel) return err("start_channel + num_channels out of range");

    std::vector<double> block(channels * span);
    for (std::size_t k = 0; k < channels; ++k) {
        // Channels lie one after another in the source, source_num_frames apart. In the block they
        // are packed span apart, which is the layout handed to the engine.
        const double* from = source.data() + (c.start_channel + k) * source_num_frames + c.start_frame;
        std::copy(from, from + span, block.begin() + static_cast<std::ptrdiff_t>(k * span));
    }

    const std::size_t blocks = c.num_derivatives + 1;
    // Seven values per block, with one to three blocks per channel. The zero fill is also the
    // result when the engine is skipped.
    std::vector<double> out(channels * 7 * blocks, 0.0);
    bool run = true;
    if (weights) {
        if (weights->size() != span) return err("weights length must match selected frame span");
        // Weights belong to the selected frames, not the whole source, and are shared by the
        // channels. If none is positive the engine is not run, and the call succeeds with all
        // statistics zero.
        run = std::any_of(weights->begin(), weights->end(), [](double w) { return w > 0.0; });
    }
    if (run) {
        impl_->init(detail::idx(c.num_derivatives), c.low_percentile, c.middle_percentile, c.high_percentile);
        impl_->process(block.data(), detail::idx(channels), detail::idx(span), out.data(),
                       c.outlier_cutoff.value_or(-1.0), weights ? weights->data() : nullptr);
    }

    std::vector<ChannelStats> result(channels);
    for (std::size_t k = 0; k < channels; ++k) {
        const double* row = out.data() + k * 7 * blocks;
        // Picks block b from this channel's row. With two derivatives a row holds 21 values, so
        // channel 1's second derivative starts at 21 + 14 = 35.
        auto take = [row](std::size_t b) {
            StatsBlock s;
            std::copy(row + 7 * b, row + 7 * (b + 1), s.begin());
            return s;
        };
        result[k].stats = take(0);
        // Derivatives that were not requested are left as ChannelStats initialises them, and out
        // has no block for them to read.
        if (c.num_derivatives >= 1) result[k].first_derivative = take(1);
        if (c.num_derivatives == 2) result[k].second_derivative = take(2);
    }
    return result;
}

} // namespace flucoma_bind
