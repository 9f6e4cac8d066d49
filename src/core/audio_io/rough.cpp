/*
 * Turns an audio file, or audio already decoded, into a RoughAudio: a decimated mono signal plus a
 * per-bin min/max overview taken at the full rate. A file is opened as a stream, checked, and then
 * takes one of two paths: a single pass that builds both results block by block, or a full decode
 * whose mid signal is reduced afterwards. The single pass must know the frame count beforehand,
 * because bins are placed by a frame's position within the whole length.
 */
#include "core/audio_io/rough.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/audio_io/decode.hpp"
#include "core/audio_io/file_stamp.hpp"
#include "core/audio_io/framework_stream.hpp"
#include "core/audio_io/non_finite.hpp"
#include "core/audio_io/overview.hpp"

namespace core::audio_io {
namespace {

// Needs a declared length and a bin count above zero, which the caller checks: both the bin
// placement and the progress ratio depend on them.
Result<RoughAudio> streaming_pass(FrameworkStream& stream, std::uint64_t bins, const ProgressFn& progress) {
    const std::uint32_t rate = stream.sample_rate();
    const std::uint64_t declared = stream.declared_frames();
    const std::uint32_t factor = nearest_decimation_factor(rate);

    RoughAudio rough;
    rough.overview = empty_overview(bins);
    rough.source_frames = declared;
    rough.bins = bins;
    rough.source_sample_rate = rate;
    rough.rough_sample_rate = rough_rate_for(rate, factor);
    rough.source = stream.opened_stamp();
    // The declared length is only the file's claim, so at most 16777216 values are reserved up
    // front; a longer signal still fits, as push_back grows the list.
    rough.samples.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(declared / factor + 1, 1u << 24)));

    std::uint64_t counter = 0;
    std::uint8_t last = 0;
    BinCursor cursor(bins, declared);
    if (progress) progress(1);
    // Each frame widens its bin, even one that decimation drops, so short peaks stay visible in
    // the overview. The counter runs on across blocks: with a factor of 4, frames 0, 4 and 8 are
    // kept wherever blocks end.
    auto take = [&](float v) {
        widen_bin(&rough.overview[2 * cursor.bin_of(counter)], v);
        if (counter % factor == 0) rough.samples.push_back(v);
        // Stops at the maximum, since wrapping to 0 would send later frames back to the first bin.
        if (counter != std::numeric_limits<std::uint64_t>::max()) ++counter;
    };
    std::uint64_t replaced = 0;
    auto result = stream.decode_all([&](const float* samples, std::size_t frames, int channels) {
        if (channels == 1) {
            for (std::size_t i = 0; i < frames; ++i) take(finite_or_zero(samples[i], replaced));
        } else {
            const float count = static_cast<float>(channels);
            for (std::size_t i = 0; i < frames; ++i) {
                const float* frame = samples + i * static_cast<std::size_t>(channels);
                float sum = 0.0f;
                for (int c = 0; c < channels; ++c) sum += finite_or_zero(frame[c], replaced);
                take(sum / count);
            }
        }
        if (!progress) return;
        const double ratio = std::floor(static_cast<double>(counter) / static_cast<double>(declared) * 100.0);
        // 1255 of 2000 declared frames give 62. The cap of 99 also covers a stream longer than
        // declared, and leaves 100 for after the final checks.
        const auto p = static_cast<std::uint8_t>(std::clamp(ratio, 1.0, 99.0));
        if (p > last) {
            last = p;
            progress(p);
        }
    });
    if (!result) return Error{result.error()};
    // Checked once decoding has ended, so a result mixed from two states of the file is dropped.
    if (stream.source_changed()) return Error{changed_while_decoding_error()};
    log_replaced_non_finite(stream.path(), replaced);
    if (progress) progress(100);
    return rough;
}

// Every factor-th sample of `mid` and its overview.
RoughAudio rough_of_mid(const std::vector<float>& mid, std::uint32_t rate, const FileStamp& source, std::uint64_t bins,
                        std::uint32_t (*factor_of)(std::uint32_t)) {
    RoughAudio rough;
    rough.source = source;
    rough.source_frames = mid.size();
    rough.bins = bins;
    rough.source_sample_rate = rate;
    // No factor is derived without a rate, and the reported rate is kept at 1 or more; samples and
    // overview are not filled.
    if (mid.empty() || rate == 0) {
        rough.rough_sample_rate = std::max<std::uint32_t>(rate, 1);
        return rough;
    }
    const std::uint32_t factor = factor_of(rate);
    rough.rough_sample_rate = rough_rate_for(rate, factor);
    // Rounded up because frame 0 is kept: 10 values at factor 4 give 3, from indices 0, 4 and 8.
    rough.samples.reserve((mid.size() + factor - 1) / factor);
    for (std::size_t i = 0; i < mid.size(); i += factor) rough.samples.push_back(mid[i]);
    rough.overview = compute_overview_from_samples(mid, bins);
    return rough;
}

Result<RoughAudio> full_pass(FrameworkStream& stream, std::uint64_t bins, const ProgressFn& progress) {
    auto decoded = decode_opened_stream(stream, progress);
    if (!decoded) return Error{decoded.error()};
    const DecodedAudio& audio = decoded.value();
    return rough_of_mid(audio.mid, audio.sample_rate, audio.source, bins, &ceil_decimation_factor);
}

} // namespace

Result<RoughAudio> decode_rough_audio_with_progress_fallback(const std::string& path, std::uint64_t bins,
                                                             const ProgressFn& progress) {
    if (auto error = overview_bins_error(bins)) return Error{*error};
    auto source = open_file_source(path);
    if (!source) return Error{source.error()};
    auto opened = FrameworkStream::open(std::move(source).value(), path);
    if (!opened) return Error{opened.error()};
    FrameworkStream& stream = *opened.value();
    if (stream.sample_rate() > kMaxSampleRate) return Error{unsupported_rate_error(stream.sample_rate())};

    // Both paths consume the stream, so the choice is made before anything is decoded.
    if (stream.declared_frames() > 0 && bins > 0) return streaming_pass(stream, bins, progress);
    return full_pass(stream, bins, progress);
}

RoughAudio rough_of_decoded(const AudioData& audio, std::uint64_t bins) {
    return rough_of_mid(audio.mid, audio.sample_rate, audio.source, bins, &nearest_decimation_factor);
}

} // namespace core::audio_io
