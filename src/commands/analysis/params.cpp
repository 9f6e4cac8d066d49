/*
 * Chooses analysis settings from duration and sample rate, and predicts how long an analysis with
 * them will take. estimate_params works in a fixed order: window, then hop, then the hop in
 * seconds, from which the slice length, kernel and filter follow. The threshold comes from the
 * statistics of the rough samples, and the grain budget comes last because it needs both the slice
 * length and the threshold. Saturating conversions and clamps that catch NaN keep odd input within
 * the ranges.
 */
#include "commands/analysis/params.hpp"

#include "commands/analysis/estimator_math.hpp"
#include "flucoma-bind/bufstats.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

namespace commands::analysis {

namespace {

constexpr float kThresholdNoSamples = 0.1f;
constexpr float kThresholdFallback = 0.08f;
constexpr std::size_t kMaxEnvelope = 32000;

// A power of two from 256 to 8192: 0.025 s at 48000 Hz is 1200 samples, which becomes 2048. The
// limit of 1 << 20 comes before bit_ceil, whose behaviour is undefined when the result does not
// fit the type.
std::uint64_t window_for(float seconds_per_window, float rate) {
    const auto w0 = round_to<std::uint64_t>(seconds_per_window * rate);
    if (w0 < 2) return 256;
    return std::clamp<std::uint64_t>(std::bit_ceil(std::min<std::uint64_t>(w0, 1u << 20)), 256, 8192);
}

} // namespace

float estimate_novelty_threshold(std::span<const float> x, std::uint32_t rough_sample_rate) {
    const std::size_t n = x.size();
    if (n == 0) return kThresholdNoSamples;
    if (n == 1) return kThresholdFallback;

    const float rate = static_cast<float>(std::max<std::uint32_t>(rough_sample_rate, 1));
    // Samples per envelope value: 48000 Hz gives 107. Rates below 225 would round to 0, which
    // would stall the loop below, hence the minimum of 1.
    const std::size_t stride = std::max<std::size_t>(round_to<std::size_t>(rate / 450.0f), 1);
    const std::size_t count = (n + stride - 1) / stride;
    // A second thinning that holds long files near kMaxEnvelope values: a count of 70000 keeps
    // every third.
    const std::size_t keep_every = count > kMaxEnvelope ? (count + kMaxEnvelope - 1) / kMaxEnvelope : 1;
    const std::size_t step = stride * keep_every; // overflow-free: both at most n
    std::vector<float> envelope;
    envelope.reserve(count / keep_every + 1);
    for (std::size_t i = 0; i < n; i += step) envelope.push_back(std::abs(x[i]));
    if (envelope.size() < 2) return kThresholdFallback;

    // The sizes of the steps between neighbouring envelope values; the threshold rests on how
    // these are spread, not on the level.
    std::vector<double> diffs(envelope.size() - 1);
    for (std::size_t i = 0; i + 1 < envelope.size(); ++i)
        diffs[i] = static_cast<double>(std::abs(envelope[i + 1] - envelope[i]));
    if (diffs.size() < 8) return kThresholdFallback;

    flucoma_bind::BufStatsConfig config;
    config.num_channels = 1;
    config.outlier_cutoff = 1.75;
    config.low_percentile = 10.0;
    config.middle_percentile = 50.0;
    config.high_percentile = 90.0;
    config.num_derivatives = 0;
    auto stats = flucoma_bind::BufStats::create(config);
    if (!stats) return kThresholdFallback;
    auto channels = stats->process(diffs, diffs.size(), 1);
    if (!channels || channels->empty()) return kThresholdFallback;
    const auto& s = channels->front().stats;
    // Written as v > 0 so that NaN also becomes 0.
    auto at_least_zero = [](double v) { return static_cast<float>(v > 0.0 ? v : 0.0); };
    const float sd = at_least_zero(s[1]), p50 = at_least_zero(s[5]), p90 = at_least_zero(s[6]);
    // The small term in the divisor avoids 0 / 0 when the envelope is flat; a and b are then 0 and
    // the threshold is 0.11.
    const float a = clamp_nan_low((p90 - p50) / (p90 + 1e-8f), 0.0f, 1.0f);
    const float b = clamp_nan_low(sd / (p90 + 1e-8f), 0.0f, 1.0f);
    // More uneven steps lower the threshold. With p50 0.01, p90 0.05 and sd 0.02, a is 0.8 and b
    // is 0.4, giving 0.11 - 0.048 - 0.01 = 0.052.
    return clamp_nan_low(0.11f - 0.06f * a - 0.025f * b, 0.03f, 0.16f);
}

std::uint64_t suggested_grains(float d, std::uint64_t min_slice_length, float hs, float threshold,
                               std::uint32_t source_sample_rate, std::optional<std::uint32_t> output_sample_rate) {
    std::uint64_t grains = 128;
    if (d != 0.0f && std::isfinite(d)) {
        // Shortest slice in seconds, floored so that the division stays bounded. For 60 s, 8 hops
        // of 512 samples at 48000 Hz are 0.085 s, so about 703 slices; a threshold of 0.095 gives
        // a fill of 0.6 and 422 grains.
        const float mse = std::max(static_cast<float>(min_slice_length) * hs, 0.01f);
        const float expected = std::max(d / mse, 1.0f);
        const float fill = clamp_nan_low((0.16f - threshold) / 0.13f, 0.0f, 1.0f) * 0.4f + 0.4f;
        grains = std::clamp<std::uint64_t>(round_to<std::uint64_t>(fill * expected), 96, 512);
    }
    const float out_rate = output_sample_rate && *output_sample_rate != 0
                               ? static_cast<float>(std::max<std::uint32_t>(*output_sample_rate, 22050))
                               : static_cast<float>(std::max<std::uint32_t>(source_sample_rate, 48000));
    // Higher output rates get fewer grains: 48000 Hz allows 1200 and 96000 Hz 600. At 192000 Hz
    // the ratio is held at 0.35, so the cap is 420 and overrides a larger suggestion.
    const auto cap = std::clamp<std::uint64_t>(
        round_to<std::uint64_t>(std::clamp(48000.0f / out_rate, 0.35f, 1.4f) * 1200.0f), 256, 2000);
    return std::min(grains, cap);
}

analysis_types::AnalysisParams estimate_params(std::uint64_t source_frames, std::uint32_t source_sample_rate,
                                               std::span<const float> rough_samples, std::uint32_t rough_sample_rate,
                                               std::optional<std::uint32_t> output_sample_rate) {
    analysis_types::AnalysisParams p;
    const float rate = static_cast<float>(source_sample_rate);
    // A rate of 0 leaves no duration; 0 selects the short-file settings and the default grain
    // count.
    const float d = source_sample_rate != 0 ? static_cast<float>(source_frames) / rate : 0.0f;

    p.window_size = window_for(d < 5.0f ? 0.015f : d < 60.0f ? 0.025f : 0.04f, rate);
    p.hop_size = std::max<std::uint64_t>(p.window_size / 4, 64);
    p.fft_size = p.window_size;
    const float hs = static_cast<float>(p.hop_size) / std::max(rate, 1.0f);

    const float ms = d < 10.0f ? 0.03f : d < 120.0f ? 0.045f : 0.07f;
    // In hops, and even unless raised to 3. With a hop of 512 at 48000 Hz, 0.045 s is 4.2 hops,
    // rounded to 4 and doubled to 8.
    std::uint64_t slices = 2 * round_to<std::uint64_t>(ms / hs);
    if (slices < 4) slices = 3;
    p.min_slice_length = std::min<std::uint64_t>(slices, 96);

    const float ks = d < 10.0f ? 0.14f : d < 120.0f ? 0.22f : 0.34f;
    // Setting the lowest bit makes the size odd; as 101 is odd already, the upper limit holds.
    p.novelty_kernel = std::clamp<std::uint64_t>(round_to<std::uint64_t>(ks / hs), 7, 101) | 1;
    p.novelty_filter = std::clamp<std::uint64_t>(round_to<std::uint64_t>(0.03f / hs), 1, 12);
    p.novelty_threshold = estimate_novelty_threshold(rough_samples, rough_sample_rate);

    p.max_simultaneous_grains =
        suggested_grains(d, p.min_slice_length, hs, p.novelty_threshold, source_sample_rate, output_sample_rate);
    return p;
}

float estimate_analysis_seconds(std::uint64_t frames, std::uint32_t sample_rate,
                                const analysis_types::AnalysisParams& params, bool pre_normalize) {
    const float n = static_cast<float>(std::max<std::uint64_t>(frames, 1));
    const float s = static_cast<float>(std::max<std::uint32_t>(sample_rate, 1));
    const float hop = static_cast<float>(std::max<std::uint64_t>(params.hop_size, 1));
    // At least 2, so the logarithm below is not taken of 0.
    const float fft = params.fft_size < 3 ? 2.0f : static_cast<float>(params.fft_size);
    const float kernel = static_cast<float>(std::max<std::uint64_t>(params.novelty_kernel, 1));
    const float filter = static_cast<float>(std::max<std::uint64_t>(params.novelty_filter, 1));
    const float slice = static_cast<float>(std::max<std::uint64_t>(params.min_slice_length, 1));

    // Milliseconds; coefficients fitted to BM_EstimateAgainstAnalysis (bench/commands/analysis) on two
    // cores: 1-, 5- and 20-minute files with the suggested parameters, with and without pre-normalising.
    const float frame_count = std::max(n / hop, 1.0f);
    // Cost of one frame: with fft 2048, kernel 21, filter 3 and slice 8 it is about 0.0222. One
    // minute at 48000 Hz with hop 512 has 5625 frames, so 125 ms plus the fixed 36 ms, or 0.16 s;
    // pre-normalising adds 112 ms.
    const float per_frame = std::max(std::log2(fft), 1.0f) * 0.00098f +
                            (kernel * 0.00026f + filter * 0.00044f + slice * 0.000087f) + 0.0039f;
    const float normalisation = pre_normalize ? n / s * 1.8f + 4.0f : 0.0f;
    const float seconds = (normalisation + frame_count * per_frame + 36.0f) / 1000.0f;
    if (!(seconds >= 0.15f)) return 0.15f; // NaN too
    // JSON has no infinity; absurd parameters answer the largest float.
    return std::min(seconds, std::numeric_limits<float>::max());
}

float peak_abs(std::span<const float> samples) {
    float peak = 0.0f;
    for (float v : samples) {
        const float a = std::abs(v);
        if (a > peak) peak = a; // NaN never compares greater
    }
    return peak;
}

} // namespace commands::analysis
