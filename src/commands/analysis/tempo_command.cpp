/*
 * Estimates a tempo by putting one onset detection sequence through up to two estimator passes.
 * The job fetches the audio, computes the sequence, derives a threshold from it, runs pass A over
 * the whole tempo range and pass B around a centre drawn from pass A, then keeps the higher score
 * and corrects its octave. Both passes use the same sequence and threshold, so their scores can be
 * compared directly. Failures travel as core::Result, and the command wrapper turns exceptions
 * into the same form.
 */
#include "commands/analysis/tempo_command.hpp"

#include "commands/analysis/estimator_math.hpp"
#include "globals/services.hpp"
#include "flucoma-bind/tempo.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <vector>

namespace commands::analysis {

namespace {

constexpr unsigned kFunction = 8;
// Two onset windows of 1024 samples; below this the job answers 120 BPM with confidence 0 instead
// of an error.
constexpr std::size_t kShortestInput = 2048;

// Window, FFT, hop, filter and function have to match the key in tempo_onset_sequence, because the
// passes read a sequence computed with that key.
flucoma_bind::TempoEstimatorConfig pass_config(double threshold, std::size_t gap, double lo, double hi) {
    flucoma_bind::TempoEstimatorConfig c;
    c.detection_function = kFunction;
    c.window_size = kOnsetWindow;
    c.fft_size = kOnsetWindow;
    c.hop_size = kOnsetHop;
    c.filter_size = kOnsetFilter;
    c.threshold = threshold;
    c.min_onset_gap = gap;
    c.min_bpm = lo;
    c.max_bpm = hi;
    return c;
}

// When pass B was not run, b is a copy of a, so the pass_b result fields repeat those of pass A.
void write_diagnostic(const std::string& path, std::uint32_t rate, std::size_t frames, double threshold,
                      const TempoPassOutcome& a, double centre, const TempoPassOutcome& b,
                      const TempoPassOutcome& selected, double corrected) {
    const std::string line = fmt::format(
        "[tempo_estimate] path={} sr={} frames={} threshold={:.4f} pass_a_range={:.1f}-{:.1f} "
        "pass_a_best_bpm={:.2f} pass_a_best_conf={:.3f} pass_a_reg={:.3f} pass_a_score={:.3f} "
        "pass_b_center={:.2f} pass_b_range={:.1f}-{:.1f} pass_b_best_bpm={:.2f} pass_b_best_conf={:.3f} "
        "pass_b_reg={:.3f} pass_b_score={:.3f} selected_bpm={:.2f} corrected_bpm={:.2f} selected_conf={:.3f} "
        "selected_primary_bpm={:.2f} selected_primary_conf={:.3f} onset_count={} onset_rate_hz={:.3f} "
        "regularity={:.3f} novelty_fallback={}\n",
        path, rate, frames, threshold, a.min_bpm, a.max_bpm, a.best_bpm, a.best_score, a.regularity, a.score, centre,
        b.min_bpm, b.max_bpm, b.best_bpm, b.best_score, b.regularity, b.score, selected.best_bpm, corrected,
        selected.best_score, selected.bpm, selected.confidence, selected.onset_count, selected.onset_rate_hz,
        selected.regularity, selected.novelty_fallback);
    // The finished line goes out in a single write, so output from other threads is not mixed into
    // the middle of it.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace

std::optional<double> estimate_adaptive_tempo_threshold(std::span<const float> x, std::size_t window, std::size_t hop,
                                                        std::size_t fft, std::size_t filter,
                                                        flucoma_bind::OnsetSequenceCache* cache) {
    if (x.size() < window || hop == 0) return std::nullopt;
    const flucoma_bind::OnsetSequenceKey key{kFunction, window, fft, hop, filter};
    // With a cache the sequence is kept there for later passes with the same key; without one it
    // is computed here and dropped after the threshold is taken.
    if (cache) {
        auto seq = cache->get(key, x);
        if (!seq) return std::nullopt;
        return adaptive_tempo_threshold_from(seq.value()->values.front());
    }
    auto seq = flucoma_bind::compute_onset_sequence(key, x);
    if (!seq) return std::nullopt;
    return adaptive_tempo_threshold_from(seq->values.front());
}

// Takes quantiles of the finite, non-negative values only; the input need not be sorted, since a
// copy is.
std::optional<double> adaptive_tempo_threshold_from(std::span<const double> detection_values) {
    std::vector<double> values;
    values.reserve(detection_values.size());
    for (double v : detection_values)
        if (std::isfinite(v) && v >= 0.0) values.push_back(v);
    if (values.size() < 8) return std::nullopt;
    std::sort(values.begin(), values.end());
    const double last = static_cast<double>(values.size() - 1);
    // Picks the nearest rank without interpolation: for 21 values the indices are 10, 16 and 19.
    auto q = [&](double at) { return values[std::min(round_to<std::size_t>(at * last), values.size() - 1)]; };
    const double p50 = q(0.5), p80 = q(0.8), p95 = q(0.95);
    // The threshold starts 45 % of the way from the median to p95, is raised to at least 0.9 * p80
    // and then held just under p95, so that the strongest frames can still exceed it. With p50 =
    // 0.1, p80 = 0.3 and p95 = 0.5, w is 0.28, the lower limit 0.27 and the upper 0.4975, so the
    // result is 0.28. If all values are 0, the final clamp gives 0.005.
    const double w = p50 + std::max(p95 - p50, 1e-9) * 0.45;
    const double t = std::min(std::max(w, 0.9 * p80), 0.995 * p95);
    return std::clamp(t, 0.005, 4.0);
}

namespace {

// An octave move that would leave the answer range is not made: clamping it
// would give a tempo that no rule chose.
double within_range_or(double moved, double unmoved) {
    return moved >= kTempoMinBpm && moved <= kTempoMaxBpm ? moved : unmoved;
}

} // namespace

// At 150 BPM and 1 onset per second, 60 onsets a minute are below 90, so the centre is 75. At 80
// BPM and 3 per second, 180 is above 128, so it is 160. At 100 BPM and 0.9 per second the half
// would be 50, outside the range, so 100 stays. A zero or non-finite onset rate moves nothing.
double tempo_pass_b_centre(double best_bpm, double onset_rate_hz) {
    const double per_minute = 60.0 * onset_rate_hz;
    double c0 = best_bpm;
    if (std::isfinite(per_minute) && per_minute > 0.0) {
        if (per_minute < 0.6 * best_bpm)
            c0 = within_range_or(0.5 * best_bpm, best_bpm);
        else if (per_minute > 1.6 * best_bpm)
            c0 = within_range_or(2.0 * best_bpm, best_bpm);
    }
    return std::clamp(c0, kTempoMinBpm, kTempoMaxBpm);
}

// Moves only when the tempo is close to twice or half the onset rate, a narrower rule than the
// centre's. 160 BPM against 80 onsets a minute has ratio 2 and becomes 80; 180 against 60 has
// ratio 3 and stays, although the centre would have been halved. The floor of 1 keeps a zero onset
// rate from dividing by zero.
double octave_corrected_bpm(double best_bpm, double onset_rate_hz) {
    const double ratio = best_bpm / std::max(60.0 * onset_rate_hz, 1.0);
    double bpm = best_bpm;
    if (ratio > 1.7 && ratio < 2.3)
        bpm = within_range_or(0.5 * best_bpm, best_bpm);
    else if (ratio > 0.4 && ratio < 0.6)
        bpm = within_range_or(2.0 * best_bpm, best_bpm);
    return std::clamp(bpm, kTempoMinBpm, kTempoMaxBpm);
}

core::Result<std::shared_ptr<const flucoma_bind::OnsetSequence>> tempo_onset_sequence(
    std::span<const float> samples, flucoma_bind::OnsetSequenceCache& cache) {
    auto seq = cache.get(flucoma_bind::OnsetSequenceKey{kFunction, kOnsetWindow, kOnsetWindow, kOnsetHop, kOnsetFilter},
                         samples);
    if (!seq) {
        // Matched by exact text: if the binding words this error differently, its own message is
        // passed on instead.
        if (seq.error() == "failed to create OnsetDetectionFunctions instance")
            return core::err("failed to create OnsetSlice instance");
        return core::err(seq.error());
    }
    return std::move(seq.value());
}

core::Result<TempoPassOutcome> tempo_estimate_pass(const flucoma_bind::OnsetSequence& sequence,
                                                   std::uint32_t sample_rate, double threshold, double lo, double hi) {
    const double rate = static_cast<double>(sample_rate);
    // Frames per beat at the fastest tempo, halved. At 44100 Hz and 190 BPM a beat is about 27.2
    // frames, so the gap is 14. The literal 512 has to stay equal to kOnsetHop. A zero rate or hi
    // gives gap 0 and avoids the division.
    const std::size_t gap =
        hi > 0.0 && sample_rate != 0 ? round_to<std::size_t>(std::max(60.0 * rate / (512.0 * hi), 1.0) * 0.5) : 0;
    auto est =
        flucoma_bind::TempoEstimator::estimate_from_sequence(pass_config(threshold, gap, lo, hi), sequence, rate);
    if (!est) return core::err(est.error());
    TempoPassOutcome out;
    out.best_bpm = est->bpm;
    out.best_score = est->confidence;
    // A candidate can outscore the estimator's own choice. The strict comparison keeps that choice
    // on a tie, and bpm and confidence below still record it for the diagnostic line.
    for (const auto& c : est->candidates) {
        if (c.score > out.best_score) {
            out.best_bpm = c.bpm;
            out.best_score = c.score;
        }
    }
    out.bpm = est->bpm;
    out.confidence = est->confidence;
    out.regularity = est->metrics.regularity;
    out.onset_count = est->metrics.onset_count;
    out.onset_rate_hz = est->metrics.onset_rate_hz;
    out.min_bpm = lo;
    out.max_bpm = hi;
    // Regular onsets can outweigh a slightly better tempo score: 0.6 with regularity 0.8 gives
    // 0.88, while 0.7 with 0.2 gives 0.77.
    out.score = out.best_score + 0.35 * out.regularity;
    out.novelty_fallback = est->metrics.novelty_fallback;
    return out;
}

core::Result<TempoEstimatePayload> estimate_tempo_for_audio_job(const std::string& path,
                                                                const globals::Services& services) {
    auto audio = services.get_audio_cached(path);
    if (!audio) return core::err(audio.error());
    const auto& mid = audio.value()->mid;
    const std::uint32_t rate = audio.value()->sample_rate;
    if (mid.size() < kShortestInput || rate == 0) return TempoEstimatePayload{120.0f, 0.0f};

    // One detection sequence serves the threshold and both passes; the
    // estimator reads nothing else of the samples, so no 64-bit copy is made.
    flucoma_bind::OnsetSequenceCache cache;
    auto seq = tempo_onset_sequence(mid, cache);
    if (!seq) return core::err(seq.error());
    // This reference stays valid because seq holds shared ownership until the job returns.
    const flucoma_bind::OnsetSequence& sequence = *seq.value();
    const double threshold = adaptive_tempo_threshold_from(sequence.values.front()).value_or(kDefaultOnsetThreshold);

    auto a = tempo_estimate_pass(sequence, rate, threshold, kTempoMinBpm, kTempoMaxBpm);
    if (!a) return core::err(a.error());
    const TempoPassOutcome& pa = a.value();

    const double centre = tempo_pass_b_centre(pa.best_bpm, pa.onset_rate_hz);

    // The window is cut to the tempo range: centre 100 gives 80 to 120, centre 60 gives 55 to 80.
    const double lo = std::max(centre - 20.0, kTempoMinBpm);
    const double hi = std::min(centre + 20.0, kTempoMaxBpm);
    // Starting from pass A's result gives the comparison and the diagnostic line defined values
    // even if the narrow pass is skipped.
    TempoPassOutcome pb = pa;
    if (hi - lo >= 5.0) {
        auto b = tempo_estimate_pass(sequence, rate, threshold, lo, hi);
        if (!b) return core::err(b.error());
        pb = b.value();
    }
    // On equal scores the wide pass wins.
    const TempoPassOutcome& selected = pb.score > pa.score ? pb : pa;

    const double corrected = octave_corrected_bpm(selected.best_bpm, selected.onset_rate_hz);

    write_diagnostic(path, rate, mid.size(), threshold, pa, centre, pb, selected, corrected);
    // The confidence belongs to the tempo before the octave correction; moving the octave does not
    // change it.
    return TempoEstimatePayload{static_cast<float>(corrected), static_cast<float>(selected.best_score)};
}

core::Result<TempoEstimatePayload> estimate_tempo_for_audio(const EstimateTempoForAudioArgs& args,
                                                            const globals::Services& services) {
    // The dispatcher runs this command on the blocking pool already.
    try {
        return estimate_tempo_for_audio_job(args.path, services);
    } catch (const std::exception& e) {
        return core::err(std::string("tempo estimation task failed: ") + e.what());
    } catch (...) {
        return core::err("tempo estimation task failed");
    }
}

} // namespace commands::analysis
