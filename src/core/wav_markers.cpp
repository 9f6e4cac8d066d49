/*
 * Writes interleaved floats as a 16-bit PCM WAV. It checks the arguments, works out the chunk
 * sizes in 64 bits, then builds header, sample data and marker chunks in memory and hands them to
 * one atomic write. The RIFF size comes before the contents it covers, so the size arithmetic and
 * the code appending the bytes must agree to the byte; change them together. Without markers the
 * tail stays empty and the file ends after the samples.
 */
#include "core/wav_markers.hpp"

#include "core/atomic_file.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <string_view>

namespace core {
namespace {

// Low byte first, as RIFF wants, whatever the host's byte order: 16 becomes 10 00 00 00 in hex.
void put_u32(std::string& out, uint32_t v) {
    for (int k = 0; k < 4; ++k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
}
void put_u16(std::string& out, uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

} // namespace

// NaN is handled first because it would pass both clamps, and converting it or an out-of-range
// float to an integer is undefined. 0.5 gives 16383.5 and is stored as 16383; -1.0 gives -32767,
// so -32768 is reached only by input below -1.
int16_t pcm16_from_float(float x) {
    if (std::isnan(x)) return 0;
    float v = x * 32767.0f;
    if (v < -32768.0f) v = -32768.0f;
    if (v > 32767.0f) v = 32767.0f;
    return static_cast<int16_t>(v); // truncation toward zero
}

Result<void> write_wav_with_markers_interleaved(const std::filesystem::path& path, const std::vector<float>& samples,
                                                uint32_t sample_rate, uint16_t channels,
                                                const std::vector<uint32_t>& marker_offsets,
                                                const std::vector<std::string>& marker_labels) {
    if (marker_offsets.size() != marker_labels.size()) return err("Marker offsets/labels mismatch");
    // The zero test comes first so that the modulo never divides by zero.
    if (channels == 0 || samples.size() % channels != 0)
        return err("Interleaved sample count is not divisible by channel count");
    const uint64_t frames = samples.size() / channels;
    // An offset equal to the frame count passes: it marks the end of the audio.
    for (uint32_t offset : marker_offsets)
        if (offset > frames) return err("Marker offset out of bounds");

    const bool markers = !marker_offsets.empty();
    const uint64_t data_bytes = static_cast<uint64_t>(samples.size()) * 2;
    uint64_t cue_body = 0, list_body = 0;
    if (markers) {
        // A 4-byte count, then six 4-byte fields for each cue point, matching the loop that writes
        // them.
        cue_body = 4 + 24 * static_cast<uint64_t>(marker_offsets.size());
        list_body = 4;
        for (const auto& label : marker_labels) {
            // Cue id, text, terminating zero and, when needed, a filler zero to make the size
            // even: "ab" takes 4 + 2 + 2 = 8 and "abc" takes 4 + 3 + 1 = 8.
            uint64_t labl = 4 + label.size() + ((label.size() % 2 == 0) ? 2 : 1);
            list_body += 8 + labl;
        }
    }
    // 36 is "WAVE" (4), the whole fmt chunk (24) and the data chunk's header (8). The size leaves
    // out the first 8 bytes of the file, which the error text below adds back.
    const uint64_t riff = 36 + data_bytes + (markers ? (8 + cue_body) + (8 + list_body) : 0);
    // Every size field is 32 bits; a larger file would be written with wrapped sizes.
    if (riff > std::numeric_limits<uint32_t>::max())
        return err("WAV file too large: " + std::to_string(riff + 8) + " bytes exceeds the 4 GiB limit of the format");

    std::string header;
    header.reserve(44);
    header += "RIFF";
    put_u32(header, static_cast<uint32_t>(riff));
    header += "WAVEfmt ";
    put_u32(header, 16);
    put_u16(header, 1);
    put_u16(header, channels);
    put_u32(header, sample_rate);
    put_u32(header, static_cast<uint32_t>(static_cast<uint64_t>(sample_rate) * channels * 2));
    put_u16(header, static_cast<uint16_t>(channels * 2));
    put_u16(header, 16);
    header += "data";
    put_u32(header, static_cast<uint32_t>(data_bytes));

    std::string data(static_cast<std::size_t>(data_bytes), '\0');
    for (std::size_t k = 0; k < samples.size(); ++k) {
        auto v = static_cast<uint16_t>(pcm16_from_float(samples[k]));
        data[2 * k] = static_cast<char>(v & 0xFF);
        data[2 * k + 1] = static_cast<char>(v >> 8);
    }

    std::string tail;
    if (markers) {
        tail += "cue ";
        put_u32(tail, static_cast<uint32_t>(cue_body));
        put_u32(tail, static_cast<uint32_t>(marker_offsets.size()));
        for (std::size_t i = 0; i < marker_offsets.size(); ++i) {
            // Ids count from 1, and the labl chunks below must use the same numbers, since the id
            // is what ties a label to its cue point.
            put_u32(tail, static_cast<uint32_t>(i + 1));
            put_u32(tail, marker_offsets[i]);
            tail += "data";
            put_u32(tail, 0);
            put_u32(tail, 0);
            put_u32(tail, marker_offsets[i]);
        }
        tail += "LIST";
        put_u32(tail, static_cast<uint32_t>(list_body));
        tail += "adtl";
        for (std::size_t i = 0; i < marker_labels.size(); ++i) {
            const std::string& label = marker_labels[i];
            const bool filler = (4 + label.size()) % 2 == 0;
            tail += "labl";
            // The size written here includes the filler, just as list_body counted it.
            put_u32(tail, static_cast<uint32_t>(4 + label.size() + (filler ? 2 : 1)));
            put_u32(tail, static_cast<uint32_t>(i + 1));
            tail += label;
            tail += '\0';
            if (filler) tail += '\0';
        }
    }

    const std::array<std::string_view, 3> pieces{header, data, tail};
    return write_file_atomically(path, pieces);
}

} // namespace core
