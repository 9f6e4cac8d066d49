#pragma once
// One decoded signal to an AnalysisResult: STFT magnitudes, 16 mel bands,
// novelty slices (or loop-locked segments), per-segment loudness, true peak
// and mel means, the silence filter, positions and the 2-D map.
#include "core/json/analysis_records.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace commands::analysis {

using analysis_types::AnalysisParams;
using analysis_types::AnalysisResult;
using analysis_types::Segment;

inline constexpr std::size_t kMelBandCount = 16;
inline constexpr std::size_t kFeatureCount = 2 + kMelBandCount;

// Receives each progress percentage; failures are the sink's to ignore.
using ProgressSink = std::function<void(std::uint8_t)>;

using Frames = std::vector<std::vector<double>>;

// Centred frames: frame j is centred on sample j * hop_size; the signal is
// zero-padded by window_size / 2 in front. No frames when window, hop or
// the signal is empty, or when the STFT cannot be created.
Frames stft_magnitude_frames(std::span<const float> samples, std::size_t window_size, std::size_t hop_size,
                             std::size_t fft_size);

// Linear mel bands from 80 Hz to min(rate / 2, 8 kHz).
Frames mel_frames_from_magnitude(const Frames& magnitudes, std::size_t fft_size, std::size_t band_count,
                                 float sample_rate);

// Frames of equal length in one block, frame after frame.
class FrameBlock {
public:
    FrameBlock() = default;
    // `frames` frames of `length` values each, not set yet (std::bad_alloc
    // when they cannot be held).
    FrameBlock(std::size_t frames, std::size_t length);

    std::size_t size() const { return frames_; }
    bool empty() const { return frames_ == 0; }
    std::size_t length() const { return length_; }
    std::span<double> operator[](std::size_t j) { return {values_.get() + j * length_, length_}; }
    std::span<const double> operator[](std::size_t j) const { return {values_.get() + j * length_, length_}; }
    Frames to_frames() const;

private:
    std::size_t frames_ = 0;
    std::size_t length_ = 0;
    std::unique_ptr<double[]> values_;
};

// The STFT and mel steps fused frame by frame, in parallel, without keeping
// the magnitudes: the same mel frames as the two steps above, in one block
// (one allocation, written by the workers), and the STFT frame count (0: no
// frames).
struct MelAnalysis {
    std::size_t frame_count = 0;
    FrameBlock mel;
};
MelAnalysis mel_frames_streamed(std::span<const float> samples, std::size_t window_size, std::size_t hop_size,
                                std::size_t fft_size, float sample_rate);

struct NoveltyPeaks {
    std::vector<std::size_t> frames; // ascending
    std::vector<float> values;       // 1.0 per peak
};
// Sizes the novelty slicer accepts: an odd kernel of 3 .. 101 and an odd
// filter of 1 .. 31.
std::uint64_t novelty_kernel_size(std::uint64_t kernel);
std::uint64_t novelty_filter_size(std::uint64_t filter);

NoveltyPeaks compute_novelty_peaks_flucoma(const Frames& mel, std::uint64_t kernel, std::uint64_t filter,
                                           std::uint64_t min_slice_length, float threshold);
NoveltyPeaks compute_novelty_peaks_flucoma(const FrameBlock& mel, std::uint64_t kernel, std::uint64_t filter,
                                           std::uint64_t min_slice_length, float threshold);

// Segments between consecutive boundaries, with 0 and n added where missing;
// empty or reversed pairs are skipped.
std::vector<Segment> slice_points_to_segments(std::vector<std::uint64_t> boundaries, std::uint64_t n);

// [loudness LUFS, true peak dB, 16 mel means]; 18 zeros for a range outside
// the signal.
std::vector<float> extract_segment_features(std::span<const float> samples, const Frames& mel, std::uint64_t start,
                                            std::uint64_t end, float sample_rate, std::uint64_t window_size,
                                            std::uint64_t hop_size);
std::vector<float> extract_segment_features(std::span<const float> samples, const FrameBlock& mel, std::uint64_t start,
                                            std::uint64_t end, float sample_rate, std::uint64_t window_size,
                                            std::uint64_t hop_size);

// Linear level of a segment from its unweighted loudness.
float segment_rms_from_loudness(std::span<const float> segment, std::uint32_t sample_rate);

// (K-weighted loudness in LUFS, true peak in dB) of the whole slice.
std::pair<float, float> loudness_for_slice(std::span<const float> samples, std::uint32_t sample_rate);
// Its first value alone, without the true-peak work.
float loudness_lufs_for_slice(std::span<const float> samples, std::uint32_t sample_rate);

// Indices of segments at or above -40 dB; when none is, the loudest one.
std::vector<std::size_t> silence_filter(std::span<const float> rms);

// Saturating float to unsigned 32-bit conversion (NaN and negatives give 0).
std::uint32_t rate_to_u32(float sample_rate);

// Never fails; only the GPU PCA set-up of the projection can throw.
// Progress is sent only while ANALYSIS_EPOCH still equals `epoch`.
AnalysisResult analyze_corpus_with_progress_flucoma(std::span<const float> samples, const AnalysisParams& params,
                                                    bool loop_locked, std::uint64_t epoch, float sample_rate,
                                                    const ProgressSink& progress);

} // namespace commands::analysis
