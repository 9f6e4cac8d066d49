#include "core/audio_io/decode.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fmt/format.h>
#include <limits>

#include "core/audio_io/file_stamp.hpp"
#include "core/audio_io/framework_stream.hpp"
#include "core/audio_io/memory_budget.hpp"
#include "core/audio_io/mid_side.hpp"
#include "core/audio_io/non_finite.hpp"
#include "core/audio_io/prefault.hpp"

namespace core::audio_io {
namespace {

// Bytes per decoded frame: one mid and one side float.
constexpr std::uint64_t kBytesPerFrame = 2 * sizeof(float);

} // namespace

std::string unsupported_rate_error(std::uint64_t rate) {
    return fmt::format("Unsupported sample rate {} Hz. Max supported is {} Hz.", rate, kMaxSampleRate);
}

AudioDataPtr decoded_to_audio_data(DecodedAudio decoded) {
    auto data = std::make_shared<AudioData>();
    data->mid = std::move(decoded.mid);
    data->side = std::move(decoded.side);
    data->sample_rate = decoded.sample_rate;
    data->channels = decoded.channels;
    data->non_finite = decoded.non_finite;
    data->source = decoded.source;
    return data;
}

Result<DecodedAudio> decode_audio_mono_with_progress(const std::string& path, const ProgressFn& progress) {
    auto source = open_file_source(path);
    if (!source) return Error{source.error()};
    return decode_audio_mono_with_progress(std::move(source).value(), path, progress);
}

Result<DecodedAudio> decode_audio_mono_with_progress(std::unique_ptr<ByteSource> source, const std::string& path,
                                                     const ProgressFn& progress) {
    auto opened = FrameworkStream::open(std::move(source), path);
    if (!opened) return Error{opened.error()};
    return decode_opened_stream(*opened.value(), progress);
}

namespace {

// The decode loop; with `max_seconds`, it stops as soon as the decoded
// length passes the limit and sets `too_long`.
Result<DecodedAudio> decode_stream(FrameworkStream& stream, const ProgressFn& progress,
                                   std::optional<float> max_seconds, bool& too_long) {
    const std::uint32_t rate = stream.sample_rate();
    if (progress) progress(1);
    if (rate > kMaxSampleRate) return Error{unsupported_rate_error(rate)};

    DecodedAudio out;
    out.sample_rate = rate;
    out.source = stream.opened_stamp();
    const std::uint64_t declared = stream.declared_frames();
    // Reserving the whole declared length once keeps the lists from being
    // copied as they grow; pages are only touched as samples arrive, so a
    // length that is not reached costs address space, not memory.
    std::uint64_t reserve = stream.frames_to_reserve();
    if (max_seconds) {
        // A limited decode never keeps more than one block past the limit.
        const double limit_frames = std::ceil(static_cast<double>(*max_seconds) * (rate == 0 ? 1.0 : rate)) + 1.0;
        reserve = std::min<std::uint64_t>(reserve, static_cast<std::uint64_t>(limit_frames));
    }
    if (reserve > 0) {
        const std::uint64_t available = available_memory_bytes();
        const std::uint64_t needed = reserve > std::numeric_limits<std::uint64_t>::max() / kBytesPerFrame
                                         ? std::numeric_limits<std::uint64_t>::max()
                                         : reserve * kBytesPerFrame;
        if (needed > available || reserve > out.mid.max_size())
            return Error{not_enough_memory_error(needed, available)};
        reserve_samples(out.mid, static_cast<std::size_t>(reserve));
        reserve_samples(out.side, static_cast<std::size_t>(reserve));
    }

    // Fresh pages cost the kernel's zeroing on first touch; a helper takes
    // that ahead of the writes when the reserved room is large.
    Prefault prefault({&out.mid, &out.side});

    std::uint64_t replaced = 0;
    std::uint64_t decoded = 0;
    std::uint8_t last_reported = 0;
    auto result = stream.decode_all([&](const float* samples, std::size_t frames, int channels) {
        if (channels > 1) out.channels = 2;
        replaced += append_mid_side(samples, frames, channels, out.mid, out.side);
        if (prefault.running()) {
            if (prefault.still_covers())
                prefault.written(out.mid.size());
            else
                prefault.stop();
        }
        if (max_seconds && seconds_of(out.mid.size(), rate) > *max_seconds) {
            too_long = true;
            stream.stop();
            return;
        }
        if (!progress) return;
        decoded = frames > std::numeric_limits<std::uint64_t>::max() - decoded
                      ? std::numeric_limits<std::uint64_t>::max()
                      : decoded + frames;
        if (declared == 0) return;
        const double ratio = std::floor(static_cast<double>(decoded) / static_cast<double>(declared) * 100.0);
        const auto p = static_cast<std::uint8_t>(std::clamp(ratio, 1.0, 99.0));
        if (p > last_reported) {
            last_reported = p;
            progress(p);
        }
    });
    prefault.stop();
    if (!result) return Error{result.error()};
    // A file cut short or rewritten meanwhile: what was read is of no version of it.
    if (stream.source_changed()) return Error{changed_while_decoding_error()};
    out.non_finite = replaced;
    log_replaced_non_finite(stream.path(), replaced);
    if (progress) progress(100);
    return out;
}

} // namespace

Result<DecodedAudio> decode_opened_stream(FrameworkStream& stream, const ProgressFn& progress) {
    bool too_long = false;
    return decode_stream(stream, progress, std::nullopt, too_long);
}

float seconds_of(std::uint64_t frames, std::uint32_t rate) {
    return static_cast<float>(frames) / (rate == 0 ? 1.0f : static_cast<float>(rate));
}

std::variant<DecodedAudio, TooLong, Error> decode_audio_within(const std::string& path, float max_seconds) {
    auto source = open_file_source(path);
    if (!source) return Error{source.error()};
    auto opened = FrameworkStream::open(std::move(source).value(), path);
    if (!opened) return Error{opened.error()};
    FrameworkStream& stream = *opened.value();
    if (stream.sample_rate() <= kMaxSampleRate) {
        const float declared = seconds_of(stream.declared_frames(), stream.sample_rate());
        if (declared > max_seconds) return TooLong{declared};
    }
    bool too_long = false;
    auto decoded = decode_stream(stream, {}, max_seconds, too_long);
    if (!decoded) return Error{decoded.error()};
    if (too_long) return TooLong{};
    return std::move(decoded).value();
}

} // namespace core::audio_io
