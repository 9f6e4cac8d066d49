/*
 * Runs the corpus analysis from samples to mapped segments. The signal is framed and reduced to
 * mel bands, novelty peaks between frames become segment boundaries, and these are optionally
 * refitted to the beat. Segments are then measured in parallel, quiet ones are dropped and the
 * remaining features are projected to two dimensions. The lists in the result run in parallel by
 * segment index, so a step that removes segments has to treat them all alike. Work that depends on
 * frame order, the peak picking, stays on one thread.
 */
#include "commands/analysis/pipeline.hpp"

#include "commands/analysis/loop_locked.hpp"

#include "commands/analysis/epoch.hpp"
#include "commands/analysis/estimator_math.hpp"
#include "commands/analysis/projection.hpp"
#include "flucoma-bind/loudness.hpp"
#include "flucoma-bind/mel_bands.hpp"
#include "flucoma-bind/novelty_seg.hpp"
#include "flucoma-bind/stft.hpp"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/scalable_allocator.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <mutex>
#include <new>
#include <optional>

namespace commands::analysis {

namespace fb = flucoma_bind;

namespace {

constexpr double kMelLowHz = 80.0;
constexpr double kMelHighHz = 8000.0;
// Compared with 20 * log10 of the RMS, so it corresponds to an RMS of about 0.01.
constexpr float kSilenceDb = -40.0f;

// Answers the largest value where the product would wrap, so an oversized setting cannot turn into
// a small number of samples.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    if (__builtin_mul_overflow(a, b, &r)) return std::numeric_limits<std::uint64_t>::max();
    return r;
}

// A worker's own buffers, from TBB's scalable allocator. Using it links
// tbbmalloc into the program: left to itself, TBB loads that library with
// dlopen on its first use, which in a process with as many libraries as this
// one costs some 10 ms at the start of the first analysis, on one thread.
template <class T>
using Scratch = std::vector<T, tbb::scalable_allocator<T>>;

// Frame j of the centred framing: padded[j * hop .. j * hop + window) where
// the padded signal holds the samples from index window / 2; `frame` holds
// window values.
void fill_frame(std::span<const float> samples, std::size_t j, std::size_t hop, std::span<double> frame) {
    const std::size_t window = frame.size();
    const std::size_t half = window / 2;
    const std::size_t begin = j * hop; // padded index of frame[0]
    // frame[k] = samples[begin + k - half] where that index is inside, else 0.
    const std::size_t k0 = std::min(window, begin >= half ? 0 : half - begin);
    // Cannot wrap: when begin is below half, k0 makes up the difference and s0 is 0. With window
    // 1024, hop 256 and j 1, the frame gets 256 zeros and then samples 0 to 767.
    const std::size_t s0 = begin + k0 - half;
    // Frames that start past the last sample hold zeros alone; testing first keeps the subtraction
    // from wrapping.
    const std::size_t count = s0 >= samples.size() ? 0 : std::min(window - k0, samples.size() - s0);
    std::fill(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(k0), 0.0);
    for (std::size_t k = 0; k < count; ++k) frame[k0 + k] = samples[s0 + k];
    std::fill(frame.begin() + static_cast<std::ptrdiff_t>(k0 + count), frame.end(), 0.0);
}

// One more than the whole hops in n: 1000 samples with hop 256 give 4 frames, and even a very
// short input gives one.
std::size_t frame_count(std::size_t n, std::size_t hop) { return (n + hop) / hop; }

// Held to half the sample rate, above which a spectrum has no content: 11025 Hz gives 5512.5.
double mel_high_hz(float sample_rate) { return std::min(0.5 * static_cast<double>(sample_rate), kMelHighHz); }

// A refused configuration becomes an empty optional, which the callers turn into an empty result.
std::optional<fb::Stft> make_stft(std::size_t window, std::size_t hop, std::size_t fft) {
    auto stft = fb::Stft::create(window, fft, hop, 0);
    if (!stft) return std::nullopt;
    return std::move(stft.value());
}

std::optional<fb::MelBands> make_mel(std::size_t bands, std::size_t n_bins, std::size_t fft, float sample_rate) {
    auto mel =
        fb::MelBands::create(bands, n_bins, fft, kMelLowHz, mel_high_hz(sample_rate), static_cast<double>(sample_rate));
    if (!mel) return std::nullopt;
    return std::move(mel.value());
}

} // namespace

FrameBlock::FrameBlock(std::size_t frames, std::size_t length) : frames_(frames), length_(length) {
    // Tests by division, as the product itself could overflow and lead to a buffer that is too
    // small.
    if (length > 0 && frames > std::numeric_limits<std::size_t>::max() / sizeof(double) / length)
        throw std::bad_alloc();
    // new without an initialiser leaves the values unset, so a frame has to be written before it
    // is read.
    if (frames * length > 0) values_.reset(new double[frames * length]);
}

Frames FrameBlock::to_frames() const {
    Frames out;
    out.reserve(frames_);
    for (std::size_t j = 0; j < frames_; ++j) out.emplace_back((*this)[j].begin(), (*this)[j].end());
    return out;
}

std::uint32_t rate_to_u32(float sample_rate) {
    // Written so that NaN gives 0 as well; converting a float outside the target range would be
    // undefined.
    if (!(sample_rate > 0.0f)) return 0;
    // The constant rounds to 2^32 as a float, so the cast below sees only values that fit.
    if (sample_rate >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(sample_rate);
}

// Keeps the whole magnitude spectrum of each frame, so memory grows with frames times bins.
// mel_frames_streamed keeps the bands alone.
Frames stft_magnitude_frames(std::span<const float> samples, std::size_t window_size, std::size_t hop_size,
                             std::size_t fft_size) {
    if (window_size == 0 || samples.empty() || hop_size == 0) return {};
    auto stft = make_stft(window_size, hop_size, fft_size);
    if (!stft) return {};
    const std::size_t count = frame_count(samples.size(), hop_size);
    Frames out;
    out.reserve(count);
    std::vector<double> frame(window_size);
    for (std::size_t j = 0; j < count; ++j) {
        fill_frame(samples, j, hop_size, frame);
        out.push_back(stft->process_frame(frame).magnitudes());
    }
    return out;
}

Frames mel_frames_from_magnitude(const Frames& magnitudes, std::size_t fft_size, std::size_t band_count,
                                 float sample_rate) {
    if (magnitudes.empty()) return {};
    // The bin count comes from the first frame, so the frames are expected to share one size.
    auto mel = make_mel(band_count, magnitudes.front().size(), fft_size, sample_rate);
    if (!mel) return {};
    Frames out;
    out.reserve(magnitudes.size());
    for (const auto& m : magnitudes) out.push_back(mel->process_frame(m, false, false, false));
    return out;
}

// Goes from samples to mel bands frame by frame, holding a spectrum just as long as its bands need
// it. Bad sizes or a failed transform leave the frame count at 0, which the analysis takes as
// having no frames.
MelAnalysis mel_frames_streamed(std::span<const float> samples, std::size_t window_size, std::size_t hop_size,
                                std::size_t fft_size, float sample_rate) {
    MelAnalysis out;
    if (window_size == 0 || samples.empty() || hop_size == 0) return out;
    auto stft = make_stft(window_size, hop_size, fft_size);
    if (!stft) return out;
    // Set before the mel filters are made: if those fail, the count stays above 0 while no bands
    // are filled in.
    out.frame_count = frame_count(samples.size(), hop_size);
    auto mel = make_mel(kMelBandCount, stft->bin_count(), fft_size, sample_rate);
    if (!mel) return out;

    // Each worker reuses its frame, spectrum and magnitude buffers: a frame
    // allocates nothing.
    struct Worker {
        std::optional<fb::Stft> stft;
        std::optional<fb::MelBands> mel;
        Scratch<double> frame;
        Scratch<std::complex<double>> spectrum;
        Scratch<double> magnitudes;
    };
    // One set of buffers per thread, as the transform and the buffers are written to during use.
    tbb::enumerable_thread_specific<Worker> workers;
    // The objects made above serve the calling thread's share.
    workers.local().stft = std::move(stft);
    workers.local().mel = std::move(mel);

    // The frames are written where they stay; their memory is first touched
    // by the workers, not zeroed here beforehand.
    out.mel = FrameBlock(out.frame_count, kMelBandCount);
    // A task writes the rows of its own range and reads shared samples, so no lock is needed and
    // the split among threads does not change the values.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, out.frame_count, 64),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          Worker& w = workers.local();
                          // Built on a thread's first range, with the same arguments that already
                          // succeeded above; later ranges reuse it.
                          if (!w.stft) w.stft = make_stft(window_size, hop_size, fft_size);
                          if (!w.mel) w.mel = make_mel(kMelBandCount, w.stft->bin_count(), fft_size, sample_rate);
                          w.frame.resize(window_size);
                          w.spectrum.resize(w.stft->bin_count());
                          w.magnitudes.resize(w.stft->bin_count());
                          for (std::size_t j = range.begin(); j != range.end(); ++j) {
                              // Samples, spectrum, magnitudes, bands: each step reads the buffer
                              // the previous one filled.
                              fill_frame(samples, j, hop_size, w.frame);
                              w.stft->process_frame_into(w.frame, w.spectrum);
                              fb::magnitudes_into(w.spectrum, w.magnitudes);
                              w.mel->process_frame_into(w.magnitudes, out.mel[j], false, false, false);
                          }
                      });
    return out;
}

// An odd size from 3 to 101: 4 becomes 5, 20 becomes 21 and 200 becomes 101.
std::uint64_t novelty_kernel_size(std::uint64_t kernel) {
    return kernel < 4 ? 3 : (std::min<std::uint64_t>(kernel, 101) | 1u);
}

// An odd size from 1 to 31: 0 becomes 1 and 30 becomes 31.
std::uint64_t novelty_filter_size(std::uint64_t filter) { return filter <= 30 ? (filter | 1u) : 31; }

namespace {

// Novelty peaks of frames given by their first values, `dims` values each.
// The similarities and the raw novelty of each frame depend on the frames
// alone and are computed in parallel; only the smoothing and peak picking
// run in frame order.
NoveltyPeaks novelty_peaks(const std::vector<const double*>& frames, std::size_t dims, std::uint64_t kernel,
                           std::uint64_t filter, std::uint64_t min_slice_length, float threshold) {
    NoveltyPeaks peaks;
    if (frames.empty()) return peaks;
    auto slicer = fb::NoveltySlice::create(novelty_kernel_size(kernel), dims, novelty_filter_size(filter));
    if (!slicer) return peaks;
    const std::size_t count = frames.size();
    const std::size_t k = slicer->kernel_size();
    constexpr std::size_t kChunk = 1024;
    std::vector<double> novelty(count);
    // The workers see the slicer as const; its changing state is left to the ordered loop at the
    // end.
    const fb::NoveltySlice& shared = *slicer;
    // Chunks of frames, each with the similarities of its own frames and of
    // the k - 1 before them, so memory does not grow with the file; each
    // worker keeps its buffer from chunk to chunk.
    tbb::enumerable_thread_specific<Scratch<double>> buffers;
    tbb::parallel_for(std::size_t{0}, (count + kChunk - 1) / kChunk, [&](std::size_t c) {
        const std::size_t begin = c * kChunk, end = std::min(count, begin + kChunk);
        // Steps back k - 1 frames, stopping at 0. With k 21, the chunk that begins at 1024 starts
        // its similarities at 1004.
        const std::size_t first = begin + 1 >= k ? begin + 1 - k : 0;
        Scratch<double>& buffer = buffers.local();
        // The buffer grows but does not shrink; the span below covers just the part this chunk
        // fills, so values left from a larger chunk stay out of view.
        buffer.resize(std::max(buffer.size(), (end - first) * k));
        const std::span<double> similarities(buffer.data(), (end - first) * k);
        // Row b - first holds the k similarities of frame b. Rows before begin are also computed
        // by the preceding chunk; the repeated work lets chunks run without waiting for each
        // other.
        for (std::size_t b = first; b < end; ++b)
            shared.similarities_at(frames, b, similarities.subspan((b - first) * k, k));
        // Needs the rows of earlier frames too, so it runs after the similarities are complete.
        // Each novelty slot belongs to one chunk.
        for (std::size_t f = begin; f < end; ++f) novelty[f] = shared.novelty_at(similarities, first, f);
    });
    // Calls have to follow frame order, as the smoothing and the minimum distance between slices
    // depend on the frames before.
    for (std::size_t i = 0; i < count; ++i)
        if (slicer->slice_point(novelty[i], min_slice_length, static_cast<double>(threshold)) > 0.5) {
            peaks.frames.push_back(i);
            // A peak is recorded as a flag of 1, not with its strength.
            peaks.values.push_back(1.0f);
        }
    return peaks;
}

} // namespace

NoveltyPeaks compute_novelty_peaks_flucoma(const Frames& mel, std::uint64_t kernel, std::uint64_t filter,
                                           std::uint64_t min_slice_length, float threshold) {
    if (mel.empty()) return {};
    // The fast path below passes bare pointers with one shared length, so it may run only when the
    // frames agree in size.
    const std::size_t dims = mel.front().size();
    if (std::any_of(mel.begin(), mel.end(), [&](const auto& frame) { return frame.size() != dims; })) {
        // The checked slicer answers frames of unequal size, frame by frame.
        NoveltyPeaks peaks;
        auto slicer = fb::NoveltySlice::create(novelty_kernel_size(kernel), dims, novelty_filter_size(filter));
        if (!slicer) return peaks;
        for (std::size_t i = 0; i < mel.size(); ++i)
            if (slicer->process_frame(mel[i], min_slice_length, static_cast<double>(threshold)) > 0.5) {
                peaks.frames.push_back(i);
                peaks.values.push_back(1.0f);
            }
        return peaks;
    }
    // The pointers borrow from mel, which has to stay unchanged until the peaks are found.
    std::vector<const double*> frames(mel.size());
    for (std::size_t i = 0; i < mel.size(); ++i) frames[i] = mel[i].data();
    return novelty_peaks(frames, dims, kernel, filter, min_slice_length, threshold);
}

NoveltyPeaks compute_novelty_peaks_flucoma(const FrameBlock& mel, std::uint64_t kernel, std::uint64_t filter,
                                           std::uint64_t min_slice_length, float threshold) {
    // Rows of a block share one length by construction, so no size check is needed.
    std::vector<const double*> frames(mel.size());
    for (std::size_t i = 0; i < mel.size(); ++i) frames[i] = mel[i].data();
    return novelty_peaks(frames, mel.length(), kernel, filter, min_slice_length, threshold);
}

// Boundaries 100 and 300 with n 1000 give 0..100, 100..300 and 300..1000. Without boundaries the
// whole input is one segment, and n == 0 gives none.
std::vector<Segment> slice_points_to_segments(std::vector<std::uint64_t> b, std::uint64_t n) {
    if (b.empty() || b.front() != 0) b.insert(b.begin(), 0);
    if (b.back() != n) b.push_back(n);
    std::vector<Segment> out;
    // Repeated boundaries would give empty segments, so a pair is used only when it rises.
    for (std::size_t i = 0; i + 1 < b.size(); ++i)
        if (b[i] < b[i + 1]) out.push_back({b[i], b[i + 1]});
    return out;
}

std::pair<float, float> loudness_for_slice(std::span<const float> samples, std::uint32_t sample_rate) {
    auto meter = fb::Loudness::create(samples.size(), static_cast<double>(sample_rate));
    if (meter) {
        const auto r = meter->process_frame(samples, true, true);
        return {static_cast<float>(r.loudness_db), static_cast<float>(r.peak_db)};
    }
    // Used when no meter can be made. The loudness is the mean square in dB less 0.691, without
    // any filtering. A NaN sample makes the loudness NaN but is left out of the peak; the small
    // added terms keep silence finite, at -160 dB for the peak.
    float sum = 0.0f, peak = 0.0f;
    for (float s : samples) {
        sum += s * s;
        if (!std::isnan(s)) peak = std::max(peak, std::fabs(s));
    }
    const float ms = sum / static_cast<float>(samples.size());
    return {10.0f * std::log10(ms + 1e-8f) - 0.691f, 20.0f * std::log10(peak + 1e-8f)};
}

// For callers that need no peak, so the meter is asked for the loudness alone.
float loudness_lufs_for_slice(std::span<const float> samples, std::uint32_t sample_rate) {
    auto meter = fb::Loudness::create(samples.size(), static_cast<double>(sample_rate));
    if (meter) return static_cast<float>(meter->process_frame(samples, true, false).loudness_db);
    return loudness_for_slice(samples, sample_rate).first;
}

float segment_rms_from_loudness(std::span<const float> segment, std::uint32_t sample_rate) {
    if (segment.empty()) return 0.0f;
    auto meter = fb::Loudness::create(segment.size(), static_cast<double>(std::max<std::uint32_t>(sample_rate, 1)));
    if (meter) {
        const float l = static_cast<float>(meter->process_frame(segment, false, false).loudness_db);
        // Turns dB back into a linear level: -20 gives 0.1. An infinite or NaN result becomes 0 on
        // the next line, so the silence filter sees an ordinary number.
        const float rms = std::pow(10.0f, l / 20.0f);
        return std::isfinite(rms) && rms > 0.0f ? rms : 0.0f;
    }
    // The root mean square taken directly, for when no meter can be made.
    float sum = 0.0f;
    for (float s : segment) sum += s * s;
    return std::sqrt(sum / static_cast<float>(segment.size()));
}

namespace {

// Rows: Frames or FrameBlock.
template <class Rows>
std::vector<float> segment_features(std::span<const float> samples, const Rows& mel, std::uint64_t start,
                                    std::uint64_t end, float sample_rate, std::uint64_t window_size,
                                    std::uint64_t hop_size) {
    // Loudness first, peak second, then the mean of each mel band. An empty or out-of-range
    // segment returns the zeros as they are.
    std::vector<float> out(kFeatureCount, 0.0f);
    if (!(start < end && end <= samples.size())) return out;
    const auto [loudness, peak] = loudness_for_slice(samples.subspan(start, end - start), rate_to_u32(sample_rate));
    out[0] = loudness;
    out[1] = peak;

    // Frame h is centred on c = window / 2 + h * hop; it belongs when
    // start <= c < end. Frames are visited in order so the sums do not
    // depend on how the range is found.
    const std::uint64_t half = window_size / 2;
    std::size_t first = 0, last = mel.size(); // [first, last)
    if (hop_size > 0) {
        // The division rounds up to the first h whose c reaches start. With half 512 and hop 256,
        // start 1000 gives h 2 (c = 1024); end 1500 gives 4, so frames 2 and 3 belong.
        first = start <= half ? 0 : static_cast<std::size_t>((start - half + hop_size - 1) / hop_size);
        last = end <= half ? 0 : static_cast<std::size_t>((end - half + hop_size - 1) / hop_size);
        last = std::min(last, mel.size());
        // Keeps the range valid when start lies beyond the last frame; it is then empty.
        first = std::min(first, last);
    } else if (!(start <= half && half < end)) {
        // Without a hop the frames share one centre, so they belong to the segment all together or
        // not at all.
        last = 0;
    }
    float sums[kMelBandCount] = {};
    std::size_t count = 0;
    for (std::size_t h = first; h < last; ++h) {
        const auto& frame = mel[h];
        // A frame with fewer bands adds nothing to the missing ones, yet still counts in the mean.
        for (std::size_t b = 0; b < kMelBandCount && b < frame.size(); ++b) sums[b] += static_cast<float>(frame[b]);
        ++count;
    }
    // A segment shorter than the hop may contain no centre; its bands then stay 0 while loudness
    // and peak remain.
    if (count > 0) {
        const float inv = 1.0f / static_cast<float>(count);
        for (std::size_t b = 0; b < kMelBandCount; ++b) out[2 + b] = sums[b] * inv;
    }
    return out;
}

} // namespace

std::vector<float> extract_segment_features(std::span<const float> samples, const Frames& mel, std::uint64_t start,
                                            std::uint64_t end, float sample_rate, std::uint64_t window_size,
                                            std::uint64_t hop_size) {
    return segment_features(samples, mel, start, end, sample_rate, window_size, hop_size);
}

std::vector<float> extract_segment_features(std::span<const float> samples, const FrameBlock& mel, std::uint64_t start,
                                            std::uint64_t end, float sample_rate, std::uint64_t window_size,
                                            std::uint64_t hop_size) {
    return segment_features(samples, mel, start, end, sample_rate, window_size, hop_size);
}

std::vector<std::size_t> silence_filter(std::span<const float> rms) {
    std::vector<std::size_t> keep;
    for (std::size_t i = 0; i < rms.size(); ++i) {
        // The small term keeps the logarithm finite for an RMS of 0. An RMS of 0.02 is -34 dB and
        // stays, 0.005 is -46 dB and goes.
        const float level = 20.0f * std::log10(rms[i] + 1e-8f);
        if (level >= kSilenceDb) keep.push_back(i);
    }
    // Nothing passed, so the loudest segment stays and the analysis does not end up empty. Of
    // equal levels the last one wins, and the total order gives NaN a place too.
    if (keep.empty() && !rms.empty()) {
        std::size_t best = 0;
        for (std::size_t i = 1; i < rms.size(); ++i)
            if (total_order_key(rms[i]) >= total_order_key(rms[best])) best = i;
        keep.push_back(best);
    }
    return keep;
}

namespace {

// Moves the elements out, so an index may appear only once in keep; the order of keep becomes the
// new order.
template <class T>
void keep_only(std::vector<T>& v, const std::vector<std::size_t>& keep) {
    std::vector<T> out;
    out.reserve(keep.size());
    for (std::size_t i : keep) out.push_back(std::move(v[i]));
    v = std::move(out);
}

// Maps finished segments onto 20..90: 5 of 10 gives 55. count must not be 0.
std::uint8_t segment_progress(std::size_t i, std::size_t count) {
    float p = 20.0f + 70.0f * static_cast<float>(i) / static_cast<float>(count);
    p = std::clamp(p, 0.0f, 90.0f);
    return static_cast<std::uint8_t>(p);
}

} // namespace

AnalysisResult analyze_corpus_with_progress_flucoma(std::span<const float> samples, const AnalysisParams& params,
                                                    bool loop_locked, std::uint64_t epoch, float sample_rate,
                                                    const ProgressSink& progress) {
    // An obsolete run falls silent but keeps computing and still returns its result; the epoch is
    // checked nowhere else in this function.
    auto send = [&](std::uint8_t p) {
        if (progress && current_epoch() == epoch) progress(p);
    };
    const std::uint64_t n = samples.size();
    const std::uint32_t rate = rate_to_u32(sample_rate);
    AnalysisResult result;
    if (n == 0) {
        send(100);
        return result;
    }
    send(5);

    MelAnalysis mel = mel_frames_streamed(samples, params.window_size, params.hop_size, params.fft_size, sample_rate);
    if (mel.frame_count == 0) {
        send(100);
        // No frames could be made, so the whole input becomes one segment, with a single entry in
        // every list to keep them equal in length.
        result.segments = {{0, n}};
        result.features = {std::vector<float>(kFeatureCount, 0.0f)};
        result.points = {Point{0.0f, 0.0f}};
        result.positions = {0.0f};
        result.novelty = {0.0f};
        result.rms = {segment_rms_from_loudness(samples, rate)};
        return result;
    }
    send(15);

    const NoveltyPeaks peaks = compute_novelty_peaks_flucoma(mel.mel, params.novelty_kernel, params.novelty_filter,
                                                             params.min_slice_length, params.novelty_threshold);
    std::vector<std::uint64_t> boundaries;
    boundaries.reserve(peaks.frames.size());
    // A frame index is at most n / hop_size, so the boundary does not pass n.
    for (std::size_t f : peaks.frames) boundaries.push_back(saturating_mul(f, params.hop_size));
    std::vector<Segment> segments = slice_points_to_segments(std::move(boundaries), n);

    std::vector<float> novelty;
    if (loop_locked) {
        // The minimum length in samples: 8 slices at a hop of 512 are 4096.
        const std::uint64_t min_length = saturating_mul(std::max<std::uint64_t>(params.min_slice_length, 1),
                                                        std::max<std::uint64_t>(params.hop_size, 1));
        segments = enforce_loop_locked_segments(samples, n, rate, segments, min_length);
        // Refitted segments no longer match the peaks one to one, so their novelty is 0.
        novelty.assign(segments.size(), 0.0f);
    } else {
        // The first segment starts at 0 without a peak, and each later one takes the flag of the
        // peak that opens it. The resize covers peaks that open no segment of their own, such as
        // one at frame 0.
        novelty.push_back(0.0f);
        novelty.insert(novelty.end(), peaks.values.begin(), peaks.values.end());
        novelty.resize(segments.size(), 0.0f);
    }
    send(20);

    // Every segment on its own: the values do not depend on the order the
    // workers take them in. The longest segments go first, one task each, so
    // a worker that is descheduled (other load on the machine) leaves the
    // rest to the others instead of holding a long run of segments; progress
    // still goes out in segment order, each value once the segments before
    // it are done.
    const std::size_t count = segments.size();
    // Sized before the parallel part, so a worker writes to its own slot and the vectors do not
    // move.
    std::vector<std::vector<float>> features(count);
    std::vector<float> rms(count, 0.0f);
    std::vector<char> done(count, 0);
    std::size_t next_report = 0;
    std::mutex report_mutex;
    std::vector<std::size_t> longest_first(count);
    for (std::size_t i = 0; i < count; ++i) longest_first[i] = i;
    // Equal lengths keep their time order because the sort is stable.
    std::stable_sort(longest_first.begin(), longest_first.end(), [&](std::size_t a, std::size_t b) {
        return segments[a].end - segments[a].start > segments[b].end - segments[b].start;
    });
    auto measure = [&](std::size_t i) {
        const auto [start, end] = segments[i];
        features[i] =
            extract_segment_features(samples, mel.mel, start, end, sample_rate, params.window_size, params.hop_size);
        rms[i] = start < end && end <= n ? segment_rms_from_loudness(samples.subspan(start, end - start), rate) : 0.0f;
        // The lock also covers the progress calls, so they come one at a time and in rising order,
        // on whichever worker holds it; a slow sink holds up the others. If segments 0 and 2 are
        // done, only the first is reported; finishing 1 then reports two more.
        std::lock_guard lock(report_mutex);
        done[i] = 1;
        while (next_report < count && done[next_report]) {
            ++next_report;
            send(segment_progress(next_report, count));
        }
    };
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, count, 1),
        [&](const tbb::blocked_range<std::size_t>& r) {
            for (std::size_t k = r.begin(); k != r.end(); ++k) measure(longest_first[k]);
        },
        tbb::simple_partitioner());

    // Runs before the projection, so quiet segments do not influence the map.
    const std::vector<std::size_t> keep = silence_filter(rms);
    if (keep.size() < count) {
        // The same indices go to all four lists, or values would end up with the wrong segment.
        keep_only(segments, keep);
        keep_only(features, keep);
        keep_only(rms, keep);
        keep_only(novelty, keep);
    }
    std::vector<float> positions;
    positions.reserve(segments.size());
    // The start as a share of the whole length, held at 1 against rounding.
    for (const auto& s : segments)
        positions.push_back(std::min(static_cast<float>(s.start) / static_cast<float>(n), 1.0f));
    send(95);

    std::vector<Point> points = pca_points_2d_internal(features);
    // A report means the points look suspicious. The recentred points are used even if the second
    // check complains again; that is just logged.
    if (auto report = pca_map_sanity_report(points)) {
        std::fprintf(stderr, "%s\n", report->c_str());
        points = pca_map_fallback_recenter(points);
        if (auto again = pca_map_sanity_report(points))
            std::fprintf(stderr, "[analysis][pca-sanity] post-fallback still suspicious: %s\n", again->c_str());
        else
            std::fprintf(stderr, "[analysis][pca-sanity] fallback recenter applied\n");
    }
    // Sent before the lists are moved into the result, so a listener hears 100 shortly before the
    // caller has it.
    send(100);

    result.segments = std::move(segments);
    result.features = std::move(features);
    result.points = std::move(points);
    result.positions = std::move(positions);
    result.novelty = std::move(novelty);
    result.rms = std::move(rms);
    return result;
}

} // namespace commands::analysis
