/*
 * Estimates tempo from audio in two stages. The costly one runs an onset detector over every
 * channel and yields one value per hop; it depends only on the key and the samples, so its result
 * can be cached and shared. The cheap one replays thresholds over those values to find onset hops,
 * then votes with the intervals between them into a histogram of half-BPM bins and refines the
 * strongest bin. When the thresholds give fewer than two onsets, a peak picker supplies them
 * instead and the confidence is lowered a little.
 */
#include "flucoma-bind/tempo.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <type_traits>

#include <tbb/parallel_for.h>

#include "flucoma-bind/onset.hpp"

namespace flucoma_bind {
namespace {

// Counts channel passes that ran to completion; empty and failed passes return before the
// increment. Relaxed ordering is enough, since no other data is published through this counter.
std::atomic<std::uint64_t> gSequencePasses{0};

// Hops per parallel block; each block re-runs a few frames before it.
constexpr std::size_t kBlockHops = 1024;

// Counts the whole windows that fit: 10 frames with window 4 and hop 3 give (10 - 4) / 3 + 1 = 3,
// starting at 0, 3 and 6. The length test must precede the unsigned subtraction, which would
// otherwise wrap.
std::size_t hops_that_fit(std::size_t num_frames, std::size_t window, std::size_t hop) {
    if (hop == 0 || window == 0 || num_frames < window) return 0;
    return (num_frames - window) / hop + 1;
}

// Frames a fresh detector must see before hop h so that its state (two
// previous spectra, the median history) equals that of a sequential run.
std::size_t warm_up_frames(std::size_t filter_size) { return std::max<std::size_t>(filter_size, 3) + 3; }

// Folds one value into the running hash. The old hash feeds the shifted terms, so the order of the
// values matters as well as their content; unsigned overflow simply wraps.
inline std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h * 0xBF58476D1CE4E5B9ull;
}

// Hashes the length first, then the bit pattern of each sample widened to double. Float and double
// buffers with equal values therefore agree, while 0.0 and -0.0 count as different.
template <class Sample>
std::uint64_t fingerprint_of(std::span<const Sample> samples) {
    std::uint64_t h = mix(0x6A09E667F3BCC908ull, samples.size());
    for (Sample s : samples) h = mix(h, std::bit_cast<std::uint64_t>(static_cast<double>(s)));
    return h ^ (h >> 31);
}

// One channel's sequence, blocks in parallel.
template <class Sample>
Result<std::vector<double>> channel_sequence(const OnsetSequenceKey& key, std::span<const Sample> x) {
    const std::size_t hops = hops_that_fit(x.size(), key.window_size, key.hop_size);
    std::vector<double> values(hops, 0.0);
    if (hops == 0) return values;
    // Fails early (and alone) when the detector cannot be built at all.
    if (auto probe = Onset::create(key.window_size, key.fft_size, key.filter_size); !probe)
        return std::move(probe).take_error();

    // Rounds up so that a partial block is kept: 2500 hops make 3 blocks, the last one covering
    // hops 2048 to 2499.
    const std::size_t blocks = (hops + kBlockHops - 1) / kBlockHops;
    // With a filter_size of 5 this is 8, so block 1 begins at hop 1016 and owns its results from
    // hop 1024 on.
    const std::size_t warm = warm_up_frames(key.filter_size);
    // The loop body cannot return an error from the enclosing function, so a block raises this
    // flag and it is read once all blocks have finished.
    std::atomic<bool> failed{false};
    tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
        // Each block needs a detector of its own, because process_frame() carries state from one
        // frame to the next and blocks may run at the same time.
        auto made = Onset::create(key.window_size, key.fft_size, key.filter_size);
        if (!made) {
            failed = true;
            return;
        }
        Onset& onset = made.value();
        std::vector<double> frame;
        // Only samples of another type need a conversion buffer; doubles are passed as a view into
        // the input.
        if constexpr (!std::is_same_v<Sample, double>) frame.resize(key.window_size);
        const std::size_t first = b * kBlockHops;
        const std::size_t last = std::min(hops, first + kBlockHops);
        // Block 0 starts from the detector's initial state, as a sequential
        // run does; later blocks replay the frames before them first.
        const std::size_t from = first >= warm ? first - warm : 0;
        for (std::size_t h = from; h < last; ++h) {
            const std::size_t at = h * key.hop_size;
            std::span<const double> in;
            if constexpr (std::is_same_v<Sample, double>) {
                in = x.subspan(at, key.window_size);
            } else {
                for (std::size_t i = 0; i < key.window_size; ++i) frame[i] = static_cast<double>(x[at + i]);
                in = frame;
            }
            const double v = onset.process_frame(in, key.function, key.filter_size, 0);
            // Warm-up results are dropped, as the previous block writes those hops. Every element
            // thus has a single writer, which is why the vector needs no lock.
            if (h >= first) values[h] = v;
        }
    });
    if (failed) return err("failed to create OnsetDetectionFunctions instance");
    gSequencePasses.fetch_add(1, std::memory_order_relaxed);
    return values;
}

// Validates the layout and sizes, then computes the channels one after another; parallel work
// happens inside each channel. The first channel that fails discards the whole sequence.
template <class Sample>
Result<OnsetSequence> sequence_of(const OnsetSequenceKey& key, std::span<const Sample> samples, std::size_t num_frames,
                                  std::size_t num_channels, std::uint64_t fingerprint) {
    // Tests by division because the product itself could wrap and then happen to equal a small
    // sample count. The zero test guards that division.
    if (num_channels != 0 && num_frames > std::numeric_limits<std::size_t>::max() / num_channels)
        return err("input length does not match num_frames * num_channels");
    if (samples.size() != num_frames * num_channels)
        return err("input length does not match num_frames * num_channels");
    if (key.window_size == 0) return err("window_size must be > 0");
    if (key.fft_size < key.window_size) return err("fft_size must be >= window_size");
    if (key.hop_size == 0) return err("hop_size must be > 0");
    OnsetSequence seq;
    seq.key = key;
    seq.num_frames = num_frames;
    seq.num_channels = num_channels;
    seq.fingerprint = fingerprint;
    for (std::size_t c = 0; c < num_channels; ++c) {
        // Channels lie one after another, not interleaved: with 100 frames, channel 1 is samples
        // 100 to 199.
        auto values = channel_sequence<Sample>(key, samples.subspan(c * num_frames, num_frames));
        if (!values) return std::move(values).take_error();
        seq.values.push_back(std::move(values.value()));
    }
    return seq;
}

// Halves go away from zero, so 2.5 becomes 3; histogram bins and quantile positions both depend on
// this rule.
double round_half_away(double x) { return std::round(x); }

// Index of a rounded histogram position, or nothing outside [0, count).
std::optional<std::size_t> bin_at(double position, std::size_t count) {
    const double r = round_half_away(position);
    // The negated test also turns NaN away. The range is checked while the value is still a
    // double, because converting an out-of-range double to an integer is undefined. A position of
    // -0.4 rounds to -0.0 and still lands in bin 0.
    if (!(r >= 0.0) || r >= static_cast<double>(count)) return std::nullopt;
    return static_cast<std::size_t>(r);
}

// Weighted tempo centroid of the raw histogram over [i - 2, i + 2] (bins
// above 0 only); nothing when the weights sum to 0.
std::optional<double> centroid_around(const std::vector<double>& h, std::size_t i, double lo) {
    // Cuts the window at both ends of the histogram; a plain i - 2 would wrap for the first two
    // bins. The histogram must not be empty.
    const std::size_t from = i >= 2 ? i - 2 : 0;
    const std::size_t to = std::min(i + 2, h.size() - 1);
    double sum = 0.0, weights = 0.0;
    for (std::size_t k = from; k <= to; ++k) {
        if (!(h[k] > 0.0)) continue;
        // Bin k stands for lo + k / 2 BPM. With lo = 60, weights of 3 in bin 120 and 1 in bin 121
        // give (3 * 120 + 120.5) / 4 = 120.125 BPM, finer than the bin width.
        sum += (lo + 0.5 * static_cast<double>(k)) * h[k];
        weights += h[k];
    }
    if (!(weights > 0.0)) return std::nullopt;
    return sum / weights;
}

// The value at index round(x * (n - 1)) (limited to the last) of an
// ascending list.
double quantile_at(const std::vector<double>& ascending, double x) {
    // The list must not be empty, or the unsigned size() - 1 wraps. No averaging takes place: for
    // four values, x = 0.5 gives position 1.5 and so index 2, the upper of the middle two.
    const double n1 = static_cast<double>(ascending.size() - 1);
    const auto i = static_cast<std::size_t>(round_half_away(x * n1));
    return ascending[std::min(i, ascending.size() - 1)];
}

// Sorts downwards and drops a value that lies within the tolerance of the last one kept, not of
// the last one seen. The inclusive flag decides whether a difference of exactly the tolerance
// counts as a duplicate.
std::vector<double> descending_unique(std::vector<double> values, double tolerance, bool inclusive) {
    std::sort(values.begin(), values.end(), [](double a, double b) { return a > b; });
    std::vector<double> out;
    for (double v : values) {
        if (!out.empty()) {
            const double d = std::abs(out.back() - v);
            if (inclusive ? d <= tolerance : d < tolerance) continue;
        }
        out.push_back(v);
    }
    return out;
}

// Takes just the settings that shape the detector's values. Threshold, onset gap and BPM range
// stay out, so changing them can still reuse a cached sequence.
OnsetSequenceKey key_of(const TempoEstimatorConfig& config) {
    return OnsetSequenceKey{config.detection_function, config.window_size, config.fft_size, config.hop_size,
                            config.filter_size};
}

// Finds onsets when the normal schedule yields too few: marks the hops where some channel fires,
// scales the marks, and picks local peaks at falling thresholds. The hop_count must not exceed a
// channel's length; detect_from_sequence() limits it before calling.
Result<OnsetDetection> novelty_fallback(const TempoEstimatorConfig& config, const OnsetSequence& seq,
                                        std::size_t hop_count) {
    // Every channel's slicer at threshold 0.5, debounce 1; the largest hit.
    std::vector<double> v(hop_count, 0.0);
    for (const auto& channel : seq.values)
        for (std::size_t h : replay_onset_slices(std::span(channel).first(hop_count), 0.5, 1)) v[h] = 1.0;

    OnsetDetection out;
    out.novelty_fallback = true;
    const std::size_t n = hop_count;
    // A peak needs a neighbour on each side, so fewer than three hops can give none; the empty
    // result still carries the fallback flag.
    if (n < 3) return out;

    std::vector<double> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    const double p95 = quantile_at(sorted, 0.95);
    // The marks are 0 or 1, so when hits are rare the 95th percentile is 0. The floor keeps the
    // division defined, and the clamp below then turns each hit into 4.
    const double scale = std::max(p95, 1e-12);
    std::vector<double> w(n);
    for (std::size_t h = 0; h < n; ++h) w[h] = std::clamp(v[h] / scale, 0.0, 4.0);
    const double median = quantile_at(sorted, 0.5);
    std::vector<double> deviations(n);
    for (std::size_t h = 0; h < n; ++h) deviations[h] = std::abs(v[h] - median);
    std::sort(deviations.begin(), deviations.end());
    const double mad = quantile_at(deviations, 0.5);

    // The starting threshold is the median plus 2.5 median absolute deviations, in the scaled
    // units of w. The configured threshold can raise it but not lower it.
    double t0 = std::clamp((median + 2.5 * mad) / scale, 0.02, 1.5);
    if (config.threshold > t0) t0 = config.threshold; // NaN compares false
    const auto schedule = descending_unique({t0, 0.6, 0.45, 0.35, 0.25, 0.18, 0.12, 0.08, 0.05},
                                            std::numeric_limits<double>::epsilon(), false);
    const std::size_t gap = std::max<std::size_t>(config.min_onset_gap, 1);

    std::vector<std::size_t> best;
    for (double t : schedule) {
        std::vector<std::size_t> peaks;
        for (std::size_t h = 1; h + 1 < n; ++h) {
            // Loose on the left and strict on the right, so a plateau is marked once, at its last
            // hop.
            if (!(w[h] >= t && w[h] >= w[h - 1] && w[h] > w[h + 1])) continue;
            // Within the gap the higher peak takes the earlier one's place; on equal height the
            // earlier one stays.
            if (!peaks.empty() && h - peaks.back() < gap) {
                if (w[h] > w[peaks.back()]) peaks.back() = h;
                continue;
            }
            peaks.push_back(h);
        }
        // The strict comparison lets the higher threshold win when two passes find equally many
        // peaks.
        if (peaks.size() > best.size()) best = peaks;
        if (peaks.size() > TempoEstimator::kEnoughOnsets) break;
    }
    out.hops = std::move(best);
    return out;
}

} // namespace

std::uint64_t sample_fingerprint(std::span<const double> samples) { return fingerprint_of(samples); }
std::uint64_t sample_fingerprint(std::span<const float> samples) { return fingerprint_of(samples); }

Result<OnsetSequence> compute_onset_sequence(const OnsetSequenceKey& key, std::span<const double> samples,
                                             std::size_t num_frames, std::size_t num_channels) {
    return sequence_of(key, samples, num_frames, num_channels, sample_fingerprint(samples));
}

Result<OnsetSequence> compute_onset_sequence(const OnsetSequenceKey& key, std::span<const float> mono) {
    return sequence_of(key, mono, mono.size(), 1, sample_fingerprint(mono));
}

std::uint64_t onset_sequence_passes() { return gSequencePasses.load(std::memory_order_relaxed); }

// Looks for an entry with the same key, shape and fingerprint, and computes one if there is none.
// The shape matters because the same 200 samples may be one channel of 200 frames or two of 100. A
// failed computation is not stored, so the next call tries again.
template <class Sample>
Result<std::shared_ptr<const OnsetSequence>> OnsetSequenceCache::find_or_compute(const OnsetSequenceKey& key,
                                                                                 std::span<const Sample> samples,
                                                                                 std::size_t num_frames,
                                                                                 std::size_t num_channels) {
    const std::uint64_t fp = sample_fingerprint(samples);
    for (const auto& e : entries_)
        if (e->key == key && e->num_frames == num_frames && e->num_channels == num_channels && e->fingerprint == fp)
            return e;
    // Passes the fingerprint along so that the samples are not hashed a second time.
    auto seq = sequence_of(key, samples, num_frames, num_channels, fp);
    if (!seq) return std::move(seq).take_error();
    auto shared = std::make_shared<const OnsetSequence>(std::move(seq.value()));
    entries_.push_back(shared);
    return shared;
}

Result<std::shared_ptr<const OnsetSequence>> OnsetSequenceCache::get(const OnsetSequenceKey& key,
                                                                     std::span<const double> samples,
                                                                     std::size_t num_frames, std::size_t num_channels) {
    return find_or_compute(key, samples, num_frames, num_channels);
}

Result<std::shared_ptr<const OnsetSequence>> OnsetSequenceCache::get(const OnsetSequenceKey& key,
                                                                     std::span<const float> mono) {
    return find_or_compute(key, mono, mono.size(), 1);
}

// Reports each hop where the value rises from below the threshold to above it, then ignores
// crossings for debounce hops. With threshold 0.5 and debounce 2, the values 0.1, 0.8, 0.2, 0.9,
// 0.1, 0.7 give hops 1 and 5; the crossing at hop 3 falls in the countdown.
std::vector<std::size_t> replay_onset_slices(std::span<const double> values, double threshold, std::size_t debounce) {
    std::vector<std::size_t> hits;
    double previous = 0.0;
    std::size_t counter = 0;
    for (std::size_t h = 0; h < values.size(); ++h) {
        const double v = values[h];
        if (v > threshold && threshold > previous && counter == 0) {
            counter = debounce;
            hits.push_back(h);
        } else if (counter > 0) {
            --counter;
        }
        // Updated during the countdown too, so a crossing that falls inside it is lost and not
        // merely delayed.
        previous = v;
    }
    return hits;
}

// Merges onsets that lie close together, such as one event seen in several channels. Sorting comes
// first because each hop is compared only with the last fused one.
std::vector<std::size_t> fuse_onset_hops(std::vector<std::size_t> hops) {
    std::sort(hops.begin(), hops.end());
    std::vector<std::size_t> fused;
    for (std::size_t h : hops) {
        if (!fused.empty()) {
            std::size_t& k = fused.back();
            const std::size_t distance = h < k ? 0 : h - k;
            if (distance < TempoEstimator::kFuseDistance) {
                // The midpoint rounds down, so 10 and 13 become 11, and the next hop is measured
                // from this moved position.
                k = (k + h) / 2;
                continue;
            }
        }
        fused.push_back(h);
    }
    return fused;
}

namespace {

// The threshold schedule over a computed sequence.
OnsetDetection detect_from_sequence(const TempoEstimatorConfig& config, const OnsetSequence& seq,
                                    std::size_t hop_count) {
    const double t = config.threshold > 0.0 ? config.threshold : 0.0; // NaN gives 0
    const auto schedule = descending_unique(
        {t, 0.75 * t, 0.5 * t, 0.35 * t, 0.25 * t, 0.18 * t, 0.12 * t, 0.08 * t, 0.05 * t, 0.02, 0.01, 0.005}, 1e-12,
        true);
    // Frames beyond a channel's end do not exist.
    hop_count = std::min(hop_count, hops_that_fit(seq.num_frames, config.window_size, config.hop_size));

    // Walks the thresholds downwards and stops at the first that gives more than kEnoughOnsets;
    // otherwise the largest set seen is kept, with ties going to the higher threshold.
    std::vector<std::size_t> best;
    for (double threshold : schedule) {
        std::vector<std::size_t> hops;
        for (const auto& channel : seq.values) {
            // Hits of all channels are pooled before fusing, so an onset present in two channels
            // can count once.
            const auto hits = replay_onset_slices(std::span(channel).first(hop_count), threshold, config.min_onset_gap);
            hops.insert(hops.end(), hits.begin(), hits.end());
        }
        auto fused = fuse_onset_hops(std::move(hops));
        if (fused.size() > best.size()) best = fused;
        if (fused.size() > TempoEstimator::kEnoughOnsets) return OnsetDetection{std::move(fused), false};
    }
    // Two onsets are the least that form an interval.
    if (best.size() >= 2) return OnsetDetection{std::move(best), false};
    // value() needs no check here, because novelty_fallback() has no path that returns an error.
    return novelty_fallback(config, seq, hop_count).value();
}

// Checks 1, 2 and 4 to 6 of an estimate, on the sizes alone.
std::optional<std::string> estimate_check(const TempoEstimatorConfig& config, std::size_t num_frames,
                                          std::size_t num_channels, double sample_rate, bool length_matches) {
    if (num_frames == 0 || num_channels == 0) return "input buffer is empty";
    if (!(sample_rate > 0.0)) return "sample_rate must be > 0";
    if (!length_matches) return "input length does not match num_frames * num_channels";
    // A hop of 0 would divide by zero in estimate_over(), and the length test after this one keeps
    // its unsigned subtraction from wrapping. Both entry points must therefore run this check
    // first.
    if (config.window_size == 0 || config.hop_size == 0 || config.fft_size < config.window_size)
        return "invalid tempo analysis configuration";
    if (num_frames < config.window_size) return "input shorter than analysis window";
    if (!(config.min_bpm > 0.0) || !(config.min_bpm < config.max_bpm)) return "invalid BPM range";
    return std::nullopt;
}

// Turns a checked sequence into onsets, then into a BPM with metrics and a confidence. The caller
// must have passed estimate_check() with the same configuration.
Result<TempoEstimateDetails> estimate_over(const TempoEstimatorConfig& config, const OnsetSequence& seq,
                                           double sample_rate) {
    const std::size_t hop_count = (seq.num_frames - config.window_size) / config.hop_size + 1;
    const OnsetDetection detection = detect_from_sequence(config, seq, hop_count);
    if (detection.hops.size() < 2) return err("not enough onsets detected to estimate tempo");
    auto estimate = TempoEstimator::estimate_bpm_from_onsets(config, detection.hops, sample_rate);
    if (!estimate) return std::move(estimate).take_error();

    TempoEstimateDetails out;
    out.metrics = TempoEstimator::compute_onset_metrics(config, detection.hops, seq.num_frames,
                                                        detection.novelty_fallback, sample_rate);
    // The onset count stops adding confidence at 16. A strength of 0.5, regularity of 0.8 and 8
    // onsets give 0.325 + 0.2 + 0.05 = 0.575, or about 0.546 after a novelty fallback.
    const double count_term = std::min(static_cast<double>(out.metrics.onset_count) / 16.0, 1.0);
    const double confidence =
        std::clamp(0.65 * estimate->strength + 0.25 * out.metrics.regularity + 0.1 * count_term, 0.0, 1.0);
    out.confidence = confidence * (detection.novelty_fallback ? 0.95 : 1.0);
    out.candidates = std::move(estimate->candidates);
    out.bpm = estimate->bpm;
    return out;
}

// Gives the caller a shared sequence whether it comes from the cache or is computed afresh for
// this call.
Result<std::shared_ptr<const OnsetSequence>> sequence_for(const TempoEstimatorConfig& config,
                                                          std::span<const double> samples, std::size_t num_frames,
                                                          std::size_t num_channels, OnsetSequenceCache* cache) {
    const OnsetSequenceKey key = key_of(config);
    Result<std::shared_ptr<const OnsetSequence>> got = [&]() -> Result<std::shared_ptr<const OnsetSequence>> {
        if (cache) return cache->get(key, samples, num_frames, num_channels);
        auto s = compute_onset_sequence(key, samples, num_frames, num_channels);
        if (!s) return std::move(s).take_error();
        return std::make_shared<const OnsetSequence>(std::move(s.value()));
    }();
    // Matches the error text set in channel_sequence() word for word; changing it there alone
    // would let the detector's wording through to callers.
    if (!got && got.error() == "failed to create OnsetDetectionFunctions instance")
        return err("failed to create OnsetSlice instance");
    return got;
}

} // namespace

Result<TempoEstimateDetails> TempoEstimator::estimate_with_details(const TempoEstimatorConfig& config,
                                                                   std::span<const double> samples,
                                                                   std::size_t num_frames, std::size_t num_channels,
                                                                   double sample_rate, OnsetSequenceCache* cache) {
    // Zero channels count as a match so that nothing is divided by zero; estimate_check() reports
    // them as empty input beforehand.
    const bool length_matches =
        num_channels == 0 || (num_frames <= std::numeric_limits<std::size_t>::max() / num_channels &&
                              samples.size() == num_frames * num_channels);
    if (auto e = estimate_check(config, num_frames, num_channels, sample_rate, length_matches)) return err(*e);
    auto seq = sequence_for(config, samples, num_frames, num_channels, cache);
    if (!seq) return std::move(seq).take_error();
    return estimate_over(config, *seq.value(), sample_rate);
}

Result<TempoEstimateDetails> TempoEstimator::estimate_from_sequence(const TempoEstimatorConfig& config,
                                                                    const OnsetSequence& sequence, double sample_rate) {
    if (auto e = estimate_check(config, sequence.num_frames, sequence.num_channels, sample_rate, true)) return err(*e);
    // The hop count is worked out again from the configuration, so a sequence made with other
    // settings could be read past its end. There are no samples to measure here, hence the plain
    // true for the length above.
    if (!(sequence.key == key_of(config)) || sequence.values.size() != sequence.num_channels)
        return err("invalid tempo analysis configuration");
    return estimate_over(config, sequence, sample_rate);
}

// Unlike the estimates, this returns too few onsets, even none, as a success. A zero hop size or
// wrong input length is reported by sequence_of().
Result<OnsetDetection> TempoEstimator::detect_onset_hops(const TempoEstimatorConfig& config,
                                                         std::span<const double> samples, std::size_t num_frames,
                                                         std::size_t num_channels, std::size_t hop_count,
                                                         OnsetSequenceCache* cache) {
    if (config.window_size == 0) return err("window_size must be > 0");
    if (config.fft_size < config.window_size) return err("fft_size must be >= window_size");
    auto seq = sequence_for(config, samples, num_frames, num_channels, cache);
    if (!seq) return std::move(seq).take_error();
    return detect_from_sequence(config, *seq.value(), hop_count);
}

// Lets pairs of onsets vote for tempos, strengthens bins backed by their double or half tempo, and
// refines the best bin. The other strong bins become candidates.
Result<BpmEstimate> TempoEstimator::estimate_bpm_from_onsets(const TempoEstimatorConfig& config,
                                                             std::span<const std::size_t> o, double sample_rate) {
    const double lo = config.min_bpm, hi = config.max_bpm;
    // An infinite upper limit has to be refused, since the bin count is derived from it.
    if (!(lo > 0.0) || !(lo < hi) || !std::isfinite(hi)) return err("invalid BPM range");
    const double hop = static_cast<double>(config.hop_size);
    // Bins are half a BPM wide with both ends included: 60 to 180 BPM gives 241 bins.
    const auto count = static_cast<std::size_t>(std::ceil((hi - lo) * 2.0)) + 1;
    std::vector<double> h(count, 0.0);

    // The preferred tempo is 120 BPM, moved to the nearer limit when the range leaves it out.
    const double ref = std::min(hi, std::max(lo, 120.0));
    const double shortest = 60.0 / hi, longest = 60.0 / lo;
    const std::size_t n = o.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Pairs each onset with up to 16 later ones, weighted 1/k, so that missed or extra onsets
        // in between do not hide the beat while direct neighbours count most.
        for (std::size_t k = 1; k <= 16 && i + k < n; ++k) {
            const std::size_t j = i + k;
            // Equal or falling positions are skipped before the unsigned subtraction could wrap.
            if (o[j] <= o[i]) continue;
            const double interval = static_cast<double>(o[j] - o[i]) * hop / sample_rate;
            if (!(interval > 0.0) || interval < shortest || interval > longest) continue;
            const double w = 1.0 / static_cast<double>(k);
            const double b = 60.0 / interval;
            const double octave = std::log2(b / ref);
            // A bell curve over octaves from the reference: at ref = 120, a vote for 240 BPM is
            // one octave away and counts exp(-0.5), about 0.607.
            const double prior = std::exp(-0.5 * octave * octave);
            if (auto bin = bin_at((b - lo) * 2.0, count)) h[*bin] += w * prior;
            // A fast tempo also votes for its half at 0.7 of the weight. The 240 BPM vote above
            // thus adds about 0.425 at 120 BPM.
            if (b >= 1.5 * ref && b / 2.0 >= lo)
                if (auto bin = bin_at((b / 2.0 - lo) * 2.0, count)) h[*bin] += 0.7 * w * prior;
        }
    }
    if (std::none_of(h.begin(), h.end(), [](double v) { return v > 0.0; }))
        return err("no Inter-Onset Intervals within the specified BPM range");

    // Reads from h and writes to e, so the support a bin receives does not depend on the order of
    // the loop. With a range of 60 to 180, the 80 BPM bin gains 0.7 of bin 200 (160 BPM), and the
    // 160 BPM bin gains 0.3 of bin 40.
    std::vector<double> e(count, 0.0);
    for (std::size_t i = 0; i < count; ++i) {
        const double b = lo + 0.5 * static_cast<double>(i);
        double v = h[i];
        if (2.0 * b <= hi)
            if (auto bin = bin_at((2.0 * b - lo) * 2.0, count)) v += 0.7 * h[*bin];
        if (b / 2.0 >= lo)
            if (auto bin = bin_at((b / 2.0 - lo) * 2.0, count)) v += 0.3 * h[*bin];
        e[i] = v;
    }

    std::size_t peak = 0;
    for (std::size_t i = 1; i < count; ++i)
        if (e[i] >= e[peak]) peak = i; // the last of equal maxima
    if (!(e[peak] > 0.0)) return err("failed to rank tempo candidates");
    // Refines on the raw votes, not the strengthened ones. A peak that owes its score entirely to
    // related tempos may have no votes nearby, and then the estimate fails.
    const auto refined = centroid_around(h, peak, lo);
    if (!refined) return err("failed to refine tempo estimate");

    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return e[a] > e[b]; });
    const double total = std::accumulate(e.begin(), e.end(), 0.0);
    const double top = e[order[0]];
    const double second = count > 1 ? e[order[1]] : 0.0;
    // top equals e[peak], already known to be above 0, so the division is defined. With top 2,
    // second 1.5 and total 20, separation is 0.25 and share 0.1, giving a strength of 0.15 + 0.04
    // = 0.19.
    const double separation = std::clamp((top - second) / top, 0.0, 1.0);
    const double share = total > 0.0 ? std::min(top / total, 1.0) : 0.0;

    BpmEstimate out;
    out.bpm = *refined;
    out.strength = std::clamp(0.6 * separation + 0.4 * share, 0.0, 1.0);
    for (std::size_t r = 1; r < count && out.candidates.size() < 3; ++r) {
        const std::size_t i = order[r];
        // The order is descending, so nothing after the first empty bin can score.
        if (!(e[i] > 0.0)) break;
        const auto centre = centroid_around(h, i, lo);
        // Bins whose centroid lies within 3 BPM of the result are the same peak again. Candidates
        // are compared with the result only, not with one another.
        if (!centre || std::abs(*centre - out.bpm) < 3.0) continue;
        out.candidates.push_back({*centre, total > 0.0 ? std::min(e[i] / total, 1.0) : 0.0});
    }
    return out;
}

// Describes how steady the onsets are, using the intervals between direct neighbours only.
OnsetMetrics TempoEstimator::compute_onset_metrics(const TempoEstimatorConfig& config, std::span<const std::size_t> o,
                                                   std::size_t num_frames, bool novelty_fallback, double sample_rate) {
    OnsetMetrics m;
    m.onset_count = o.size();
    m.novelty_fallback = novelty_fallback;
    m.duration_s = static_cast<double>(num_frames) / sample_rate;
    m.onset_rate_hz = m.duration_s > 0.0 ? static_cast<double>(o.size()) / m.duration_s : 0.0;
    const double hop = static_cast<double>(config.hop_size);
    std::vector<double> intervals;
    for (std::size_t k = 1; k < o.size(); ++k) {
        // Converts before subtracting, so a falling pair gives a negative interval, which is
        // dropped, and not a huge wrapped one.
        const double interval = (static_cast<double>(o[k]) - static_cast<double>(o[k - 1])) * hop / sample_rate;
        if (interval > 0.0) intervals.push_back(interval);
    }
    // Without a usable interval the mean, deviation and regularity keep their OnsetMetrics
    // defaults.
    if (intervals.empty()) return m;
    const double count = static_cast<double>(intervals.size());
    const double mean = std::accumulate(intervals.begin(), intervals.end(), 0.0) / count;
    double squares = 0.0;
    for (double i : intervals) squares += (i - mean) * (i - mean);
    // Divides by the full count, so a single interval has deviation 0 and regularity 1.
    const double sd = std::sqrt(squares / count);
    m.mean_interval_s = mean;
    m.interval_std_s = sd;
    // Intervals of 0.4 s and 0.6 s have mean 0.5 and deviation 0.1, giving 1 / 1.2, about 0.83. A
    // mean too small to divide by gets the neutral 0.5.
    m.regularity = mean <= 1e-12 ? 0.5 : std::clamp(1.0 / (sd / mean + 1.0), 0.0, 1.0);
    return m;
}

} // namespace flucoma_bind
