#include "core/audio_io/pcm_header.hpp"

#include <cmath>
#include <cstring>

#include "core/audio_io/non_finite.hpp"

namespace core::audio_io {
namespace {

bool has(std::uint64_t size, std::uint64_t offset, std::uint64_t width) {
    return offset <= size && width <= size - offset;
}

bool has(ByteView bytes, std::uint64_t offset, std::uint64_t width) { return has(bytes.size(), offset, width); }

class ViewAccess final : public ByteAccess {
public:
    explicit ViewAccess(ByteView bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    const std::uint8_t* at(std::uint64_t offset, std::uint64_t width) override {
        return has(bytes_, offset, width) ? bytes_.data() + offset : nullptr;
    }

private:
    ByteView bytes_;
};

bool tag_is(ByteAccess& file, std::uint64_t offset, const char (&tag)[5]) {
    const std::uint8_t* p = file.at(offset, 4);
    return p && std::memcmp(p, tag, 4) == 0;
}

std::uint32_t u32_at(ByteAccess& file, std::uint64_t offset, bool big_endian) {
    const std::uint8_t* p = file.at(offset, 4);
    return p ? read_u32(ByteView(p, 4), 0, big_endian) : 0;
}

std::uint16_t u16_at(ByteAccess& file, std::uint64_t offset, bool big_endian) {
    const std::uint8_t* p = file.at(offset, 2);
    return p ? read_u16(ByteView(p, 2), 0, big_endian) : 0;
}

double extended80_at(ByteAccess& file, std::uint64_t offset) {
    const std::uint8_t* p = file.at(offset, 10);
    return p ? extended80_value(ByteView(p, 10), 0) : std::nan("");
}

std::uint32_t rate_at(ByteAccess& file, std::uint64_t offset) {
    const std::uint8_t* p = file.at(offset, 10);
    return p ? extended80_to_rate(ByteView(p, 10), 0) : 1;
}

// Calls `on_chunk(id offset, data start, size)` for each chunk header from
// offset 12 that leaves 8 bytes inside the file; stops early when it
// returns false, or at a header that cannot be read. Odd-sized chunks are
// followed by one pad byte.
template <class OnChunk>
void walk_chunks(ByteAccess& file, bool big_endian, OnChunk&& on_chunk) {
    std::uint64_t pos = 12;
    while (has(file.size(), pos, 8)) {
        const std::uint8_t* header = file.at(pos, 8);
        if (!header) return;
        const std::uint64_t size = read_u32(ByteView(header, 8), 4, big_endian);
        const std::uint64_t data = pos + 8;
        if (!on_chunk(pos, data, size)) return;
        std::uint64_t next = data + size;
        if (next & 1u) ++next;
        pos = next;
    }
}

bool width_supported(std::uint16_t bits) { return bits == 16 || bits == 24 || bits == 32; }

// Rates the framework accepts: above 0 and within its signed 32-bit field.
// Others are left to it, so both decoders answer with the same error.
bool rate_is_plausible(std::uint32_t rate) { return rate > 0 && rate <= 2147483647u; }

// Frame counts the framework accepts in a "COMM" chunk; anything larger
// cannot be held by a 32-bit chunk of 16-bit samples anyway.
constexpr std::uint64_t kMaxPlausibleFrames = 2147483647u;

} // namespace

std::uint32_t read_u32(ByteView b, std::uint64_t o, bool big_endian) {
    if (!has(b, o, 4)) return 0;
    const std::uint32_t b0 = b[o], b1 = b[o + 1], b2 = b[o + 2], b3 = b[o + 3];
    return big_endian ? (b0 << 24) | (b1 << 16) | (b2 << 8) | b3 : (b3 << 24) | (b2 << 16) | (b1 << 8) | b0;
}

std::uint16_t read_u16(ByteView b, std::uint64_t o, bool big_endian) {
    if (!has(b, o, 2)) return 0;
    const unsigned b0 = b[o], b1 = b[o + 1];
    return static_cast<std::uint16_t>(big_endian ? (b0 << 8) | b1 : (b1 << 8) | b0);
}

double extended80_value(ByteView b, std::uint64_t o) {
    if (!has(b, o, 10)) return std::nan("");
    const bool negative = (b[o] & 0x80u) != 0;
    const int exponent = ((b[o] & 0x7F) << 8) | b[o + 1];
    std::uint64_t mantissa = 0;
    for (int i = 0; i < 8; ++i) mantissa = (mantissa << 8) | b[o + 2 + i];
    const double value = exponent == 0 ? 0.0 : std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
    return negative ? -value : value;
}

std::uint32_t extended80_to_rate(ByteView b, std::uint64_t o) {
    if (!has(b, o, 10)) return 1;
    const double rounded = std::round(extended80_value(b, o));
    if (!(rounded >= 1.0)) return 1; // also NaN
    if (rounded >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(rounded);
}

std::optional<PcmStreamInfo> parse_wav_header(ByteAccess& file) {
    if (file.size() < 20) return std::nullopt;
    const bool rifx = tag_is(file, 0, "RIFX");
    if (!(rifx || tag_is(file, 0, "RIFF")) || !tag_is(file, 8, "WAVE")) return std::nullopt;

    PcmStreamInfo info;
    info.big_endian = rifx;
    std::uint16_t format_tag = 0;
    bool format_seen = false;
    walk_chunks(file, rifx, [&](std::uint64_t id, std::uint64_t data, std::uint64_t size) {
        const bool inside = data + size <= file.size();
        if (tag_is(file, id, "fmt ") && inside && size >= 16) {
            format_tag = u16_at(file, data, rifx);
            info.channels = u16_at(file, data + 2, rifx);
            info.sample_rate = u32_at(file, data + 4, rifx);
            info.bits_per_sample = u16_at(file, data + 14, rifx);
            format_seen = true;
        } else if (tag_is(file, id, "data") && inside) {
            info.data_offset = data;
            info.data_len = size;
        }
        return true;
    });

    if (!format_seen || (format_tag != 1 && format_tag != 3)) return std::nullopt;
    if (!rate_is_plausible(info.sample_rate)) return std::nullopt;
    if (!width_supported(info.bits_per_sample)) return std::nullopt;
    info.is_float = format_tag == 3;
    // Only 32-bit IEEE floats are read; other float widths go to the framework.
    if (info.is_float && info.bits_per_sample != 32) return std::nullopt;
    if (info.data_offset == 0 || info.data_len == 0 || info.bytes_per_frame() == 0) return std::nullopt;
    info.frames = info.data_len / info.bytes_per_frame();
    return info;
}

std::optional<PcmStreamInfo> parse_aiff_header(ByteAccess& file) {
    if (file.size() < 20 || !tag_is(file, 0, "FORM")) return std::nullopt;
    const bool aifc = tag_is(file, 8, "AIFC");
    if (!aifc && !tag_is(file, 8, "AIFF")) return std::nullopt;

    PcmStreamInfo info;
    info.big_endian = true;
    std::uint64_t comm_frames = 0;
    bool compression_known = false;
    bool unsupported = false;
    walk_chunks(file, true, [&](std::uint64_t id, std::uint64_t data, std::uint64_t size) {
        const bool inside = data + size <= file.size();
        if (tag_is(file, id, "COMM") && inside && size >= 18) {
            info.channels = u16_at(file, data, true);
            comm_frames = u32_at(file, data + 2, true);
            info.bits_per_sample = u16_at(file, data + 6, true);
            // A rate that is not a number of at least 1 Hz, and a frame count
            // no chunk can hold, are left to the framework to refuse.
            // The range is checked on the rounded rate: just under 2^31 Hz
            // rounds up to 2^31.
            const double hz = extended80_at(file, data + 8);
            const std::uint32_t rate = hz >= 1.0 ? rate_at(file, data + 8) : 0;
            info.sample_rate = rate_is_plausible(rate) ? rate : 0;
            if (comm_frames > kMaxPlausibleFrames) info.sample_rate = 0;
            if (aifc && size >= 22) {
                if (tag_is(file, data + 18, "fl32") || tag_is(file, data + 18, "FL32")) {
                    info.is_float = true;
                    compression_known = true;
                } else if (tag_is(file, data + 18, "NONE")) {
                    compression_known = true;
                } else {
                    unsupported = true; // e.g. little-endian "sowt"
                    return false;
                }
            }
        } else if (tag_is(file, id, "SSND") && inside && size >= 8) {
            const std::uint64_t stored_offset = u32_at(file, data, true);
            info.data_offset = data + 8 + stored_offset;
            info.data_len = size >= 8 + stored_offset ? size - 8 - stored_offset : 0;
        }
        return true;
    });

    if (unsupported) return std::nullopt;
    if (info.channels == 0 || info.bits_per_sample == 0 || info.sample_rate == 0) return std::nullopt;
    if (!width_supported(info.bits_per_sample)) return std::nullopt;
    if (aifc && !compression_known) return std::nullopt;
    // Only 32-bit IEEE floats are read; other float widths go to the framework.
    if (info.is_float && info.bits_per_sample != 32) return std::nullopt;
    if (info.data_offset == 0 || info.data_len == 0) return std::nullopt;
    info.frames =
        comm_frames != 0 ? comm_frames : info.data_len / (std::uint64_t{info.channels} * info.bits_per_sample / 8);
    return info;
}

std::optional<PcmStreamInfo> parse_wav_header(ByteView file) {
    ViewAccess access(file);
    return parse_wav_header(access);
}

std::optional<PcmStreamInfo> parse_aiff_header(ByteView file) {
    ViewAccess access(file);
    return parse_aiff_header(access);
}

float read_frame_mono(ByteView file, std::uint64_t frame_offset, const PcmStreamInfo& info,
                      std::uint64_t bytes_per_sample) {
    float sum = 0.0f;
    for (std::uint64_t k = 0; k < info.channels; ++k) {
        const std::uint64_t at = frame_offset + k * bytes_per_sample;
        if (!has(file, at, bytes_per_sample)) continue;
        const std::uint8_t* p = file.data() + at;
        float v = 0.0f;
        if (info.is_float) {
            if (bytes_per_sample == 4) {
                const std::uint32_t bits = read_u32(file, at, info.big_endian);
                std::memcpy(&v, &bits, 4);
                v = finite_or_zero(v) / static_cast<float>(info.channels);
            }
        } else if (bytes_per_sample == 2) {
            v = static_cast<float>(static_cast<std::int16_t>(read_u16(file, at, info.big_endian))) / 32768.0f;
        } else if (bytes_per_sample == 3) {
            const std::uint32_t raw = info.big_endian ? (std::uint32_t{p[0]} << 16) | (p[1] << 8) | p[2]
                                                      : (std::uint32_t{p[2]} << 16) | (p[1] << 8) | p[0];
            const std::int32_t s = static_cast<std::int32_t>(raw << 8) >> 8;
            v = static_cast<float>(s) / 8388608.0f;
        } else if (bytes_per_sample == 4) {
            v = static_cast<float>(static_cast<std::int32_t>(read_u32(file, at, info.big_endian))) / 2147483648.0f;
        }
        sum += v;
    }
    // Float samples are scaled before they are summed: finite samples near
    // the float limit must not add up to infinity. For one or two channels
    // both orders give the same value.
    return info.is_float ? sum : sum / static_cast<float>(info.channels > 0 ? info.channels : 1);
}

} // namespace core::audio_io
