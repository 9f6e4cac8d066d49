#pragma once
// Tempo from onsets: an onset slicer over the detection functions tries a
// descending threshold schedule (and a novelty fallback when that finds too
// little), inter-onset intervals vote into a half-BPM histogram under a tempo
// prior near 120 BPM with octave reinforcement, and the peak is refined by a
// local centroid. All arithmetic in 64-bit floats.
//
// The filtered detection sequence of a signal does not depend on the
// threshold or the debounce, so it is computed once per sample buffer
// (OnsetSequenceCache) and every threshold replays the slicing rule on it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "flucoma-bind/result.hpp"

namespace flucoma_bind {

struct TempoEstimatorConfig {
    unsigned detection_function = 8;
    std::size_t window_size = 1024;
    std::size_t fft_size = 1024;
    std::size_t hop_size = 512;
    std::size_t filter_size = 5;
    double threshold = 0.35;
    std::size_t min_onset_gap = 0; // in hops: the slicer's debounce
    double min_bpm = 55.0;
    double max_bpm = 190.0;
};

struct OnsetDetection {
    std::vector<std::size_t> hops; // ascending; an onset at hop h lies at sample h * hop_size
    bool novelty_fallback = false;
};

struct TempoCandidate {
    double bpm = 0.0;
    double score = 0.0;
};

struct BpmEstimate {
    std::vector<TempoCandidate> candidates; // at most 3
    double bpm = 0.0;                       // refined
    double strength = 0.0;
};

struct OnsetMetrics {
    std::optional<double> mean_interval_s;
    std::optional<double> interval_std_s;
    std::size_t onset_count = 0;
    double duration_s = 0.0;
    double onset_rate_hz = 0.0;
    double regularity = 0.0;
    bool novelty_fallback = false;
};

struct TempoEstimateDetails {
    OnsetMetrics metrics;
    std::vector<TempoCandidate> candidates;
    double bpm = 0.0;
    double confidence = 0.0;
};

// What a detection sequence depends on besides the samples (frame delta 0).
struct OnsetSequenceKey {
    unsigned function = 8;
    std::size_t window_size = 1024;
    std::size_t fft_size = 1024;
    std::size_t hop_size = 512;
    std::size_t filter_size = 5;
    bool operator==(const OnsetSequenceKey&) const = default;
};

// The detection value of every hop h (samples [h * hop, h * hop + window)),
// per channel, exactly as one Onset run frame by frame over the channel
// gives it.
struct OnsetSequence {
    OnsetSequenceKey key;
    std::size_t num_frames = 0;
    std::size_t num_channels = 0;
    std::uint64_t fingerprint = 0;
    std::vector<std::vector<double>> values; // [channel][hop]
};

// Identity of a sample buffer: its values (as 64-bit floats) and length.
std::uint64_t sample_fingerprint(std::span<const double> samples);
std::uint64_t sample_fingerprint(std::span<const float> samples);

// Computes the sequence of planar `samples`, in parallel blocks that each
// warm up on the frames before them, so the values are bit-identical to a
// single sequential pass. Hops that fit: (num_frames - window) / hop + 1.
Result<OnsetSequence> compute_onset_sequence(const OnsetSequenceKey& key, std::span<const double> samples,
                                             std::size_t num_frames, std::size_t num_channels);
Result<OnsetSequence> compute_onset_sequence(const OnsetSequenceKey& key, std::span<const float> mono);

// Number of detection passes computed in this process (one per channel of
// every computed sequence); for benchmarks and tests.
std::uint64_t onset_sequence_passes();

// Sequences of the buffers one job works on, keyed by the samples (their
// fingerprint and length) and the key, never by a file name. One per job;
// not shared between threads.
class OnsetSequenceCache {
public:
    // The cached sequence or a new one; an error when the detector cannot
    // be built.
    Result<std::shared_ptr<const OnsetSequence>> get(const OnsetSequenceKey& key, std::span<const double> samples,
                                                     std::size_t num_frames, std::size_t num_channels);
    Result<std::shared_ptr<const OnsetSequence>> get(const OnsetSequenceKey& key, std::span<const float> mono);

private:
    template <class Sample>
    Result<std::shared_ptr<const OnsetSequence>> find_or_compute(const OnsetSequenceKey& key,
                                                                 std::span<const Sample> samples,
                                                                 std::size_t num_frames, std::size_t num_channels);
    std::vector<std::shared_ptr<const OnsetSequence>> entries_;
};

// The onset slicer's rule over a detection sequence: a hop fires when its
// value crosses the threshold upwards and the debounce has run out. The
// hops that fire, ascending.
std::vector<std::size_t> replay_onset_slices(std::span<const double> values, double threshold, std::size_t debounce);

class TempoEstimator {
public:
    // `samples` are planar: channel c at [c * num_frames, (c + 1) * num_frames).
    // `cache` (optional) shares the detection sequence with other calls on
    // the same samples.
    static Result<TempoEstimateDetails> estimate_with_details(const TempoEstimatorConfig& config,
                                                              std::span<const double> samples, std::size_t num_frames,
                                                              std::size_t num_channels, double sample_rate,
                                                              OnsetSequenceCache* cache = nullptr);

    // The same estimate from the detection sequence of the samples (one
    // computed with this config's function, sizes and hop): no copy of the
    // samples is needed. A sequence of another key is an invalid
    // configuration.
    static Result<TempoEstimateDetails> estimate_from_sequence(const TempoEstimatorConfig& config,
                                                               const OnsetSequence& sequence, double sample_rate);

    static Result<OnsetDetection> detect_onset_hops(const TempoEstimatorConfig& config, std::span<const double> samples,
                                                    std::size_t num_frames, std::size_t num_channels,
                                                    std::size_t hop_count, OnsetSequenceCache* cache = nullptr);

    static Result<BpmEstimate> estimate_bpm_from_onsets(const TempoEstimatorConfig& config,
                                                        std::span<const std::size_t> onset_hops, double sample_rate);

    static OnsetMetrics compute_onset_metrics(const TempoEstimatorConfig& config,
                                              std::span<const std::size_t> onset_hops, std::size_t num_frames,
                                              bool novelty_fallback, double sample_rate);

    // Onsets closer than this many hops are fused into one.
    static constexpr std::size_t kFuseDistance = 4;
    // More fused onsets than this end the threshold schedule.
    static constexpr std::size_t kEnoughOnsets = 7;
};

// Sorts ascending and fuses near duplicates: a hop within kFuseDistance of
// the last kept one replaces it by their integer mean.
std::vector<std::size_t> fuse_onset_hops(std::vector<std::size_t> hops);

} // namespace flucoma_bind
