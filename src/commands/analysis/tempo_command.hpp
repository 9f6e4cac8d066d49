#pragma once
// Tempo of a file: a wide and a narrow estimator pass, the better one kept,
// a final octave correction against the onset rate, one diagnostic line.
#include "commands/analysis/args.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace flucoma_bind {
class OnsetSequenceCache;
struct OnsetSequence;
} // namespace flucoma_bind

namespace globals {
class Services;
}

namespace commands::analysis {

struct TempoEstimatePayload {
    float bpm = 120.0f;
    float confidence = 0.0f;
};

// The onset detector of the tempo passes, which the loop-locked segments
// share: window and FFT size, hop and median filter length.
inline constexpr std::size_t kOnsetWindow = 1024;
inline constexpr std::size_t kOnsetHop = 512;
inline constexpr std::size_t kOnsetFilter = 5;

inline constexpr double kTempoMinBpm = 55.0;
inline constexpr double kTempoMaxBpm = 190.0;
// Used when the adaptive threshold cannot be computed.
inline constexpr double kDefaultOnsetThreshold = 0.35;

// The onset threshold from the distribution of the file's detection values
// (function 8, frame delta 0); nothing for too short input, a detector that
// cannot be built or fewer than 8 usable values. `cache` shares the
// detection sequence with the estimator passes over the same samples.
std::optional<double> estimate_adaptive_tempo_threshold(std::span<const float> x, std::size_t window, std::size_t hop,
                                                        std::size_t fft, std::size_t filter,
                                                        flucoma_bind::OnsetSequenceCache* cache = nullptr);

// The same rule over the detection values themselves.
std::optional<double> adaptive_tempo_threshold_from(std::span<const double> detection_values);

struct TempoPassOutcome {
    double best_bpm = 0.0;
    double best_score = 0.0;
    double bpm = 0.0;
    double confidence = 0.0;
    double regularity = 0.0;
    std::size_t onset_count = 0;
    double onset_rate_hz = 0.0;
    double min_bpm = 0.0;
    double max_bpm = 0.0;
    double score = 0.0;
    bool novelty_fallback = false;
};

// One estimator run over [lo, hi] with a debounce of half a beat at hi, on
// the detection sequence of the samples (function 8, window and FFT 1024,
// hop 512, filter 5).
core::Result<TempoPassOutcome> tempo_estimate_pass(const flucoma_bind::OnsetSequence& sequence,
                                                   std::uint32_t sample_rate, double threshold, double lo, double hi);

// The sequence every tempo step of this module reads.
core::Result<std::shared_ptr<const flucoma_bind::OnsetSequence>> tempo_onset_sequence(
    std::span<const float> samples, flucoma_bind::OnsetSequenceCache& cache);

// Centre of the narrow pass: pass A's best tempo, halved when the onsets
// come much slower (below 0.6 per beat), doubled when much faster (above
// 1.6 per beat). A move that would leave 55..190 is not made.
double tempo_pass_b_centre(double best_bpm, double onset_rate_hz);
// The final octave correction against the onset rate; like the centre, a
// move that would leave 55..190 is not made.
double octave_corrected_bpm(double best_bpm, double onset_rate_hz);

// The whole estimate of one file; writes the "[tempo_estimate] " line to
// standard error unless the audio is too short for it.
core::Result<TempoEstimatePayload> estimate_tempo_for_audio_job(const std::string& path,
                                                                const globals::Services& services);

// Command (run on the blocking pool by the dispatcher).
core::Result<TempoEstimatePayload> estimate_tempo_for_audio(const EstimateTempoForAudioArgs& args,
                                                            const globals::Services& services);

} // namespace commands::analysis

template <>
struct core::json::Record<commands::analysis::TempoEstimatePayload> {
    using T = commands::analysis::TempoEstimatePayload;
    static constexpr std::string_view name = "TempoEstimatePayload";
    static auto fields() { return std::tuple{field("bpm", &T::bpm), field("confidence", &T::confidence)}; }
};
