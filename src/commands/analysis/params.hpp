#pragma once
// Suggested analysis parameters from a file's duration, sample rate and the
// shape of its rough envelope, and the predicted analysis time. Pure
// functions in 32-bit float arithmetic.
#include "core/json/analysis_records.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace commands::analysis {

// Never fails: degenerate statistics give the fixed thresholds 0.1 (no
// samples) or 0.08, an unusable duration 128 grains before the rate cap.
analysis_types::AnalysisParams estimate_params(std::uint64_t source_frames, std::uint32_t source_sample_rate,
                                               std::span<const float> rough_samples, std::uint32_t rough_sample_rate,
                                               std::optional<std::uint32_t> output_sample_rate = std::nullopt);

// The novelty threshold from the rough envelope (about 450 values per second).
float estimate_novelty_threshold(std::span<const float> rough_samples, std::uint32_t rough_sample_rate);

// The grain budget: the expected slice count times a fill from the
// threshold (96..512; 128 for an unusable duration), capped by the output
// rate (`output_sample_rate` when given and not 0, at least 22050; else the
// source rate, at least 48000).
std::uint64_t suggested_grains(float duration_s, std::uint64_t min_slice_length, float hop_s, float threshold,
                               std::uint32_t source_sample_rate, std::optional<std::uint32_t> output_sample_rate);

// Predicted seconds of an analysis of `frames` samples at `sample_rate`; at
// least 0.15.
float estimate_analysis_seconds(std::uint64_t frames, std::uint32_t sample_rate,
                                const analysis_types::AnalysisParams& params, bool pre_normalize);

// Largest absolute sample, from 0; NaN samples are skipped.
float peak_abs(std::span<const float> samples);

} // namespace commands::analysis
