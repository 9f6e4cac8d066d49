// A 16-bit stereo WAV of seeded noise written in blocks, for the runtime's
// benchmarks over the real decoder; files of any length without holding them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace bench::audio_runtime {

// Shifting out the lowest byte first gives little-endian fields on any host: 44100 in 4 bytes
// becomes 44 AC 00 00 in hex.
inline void put_le(std::ofstream& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>(v >> (8 * i)));
}

inline void write_noise_wav(const std::string& path, std::uint32_t rate, std::uint64_t frames, std::uint32_t seed) {
    std::ofstream out(path, std::ios::binary);
    // Four bytes a frame; the size fields are 32-bit, so frames may not exceed 1,073,741,814.
    const auto bytes = static_cast<std::uint32_t>(frames * 4);
    out.write("RIFF", 4);
    // 36 counts what follows this field before the samples: 4 for WAVE, 24 for the format chunk, 8
    // for the data header.
    put_le(out, 36 + bytes, 4);
    out.write("WAVEfmt ", 8);
    put_le(out, 16, 4);
    put_le(out, 1, 2);
    put_le(out, 2, 2);
    put_le(out, rate, 4);
    put_le(out, rate * 4, 4);
    put_le(out, 4, 2);
    put_le(out, 16, 2);
    out.write("data", 4);
    put_le(out, bytes, 4);
    std::vector<std::int16_t> block(2 * 65536);
    std::uint32_t x = seed;
    for (std::uint64_t done = 0; done < frames;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(65536, frames - done));
        for (std::size_t i = 0; i < 2 * n; ++i) {
            // The state carries on across blocks, so equal seeds repeat a file exactly.
            x = x * 1664525u + 1013904223u;
            // The top 16 bits, centred and quartered, span -8192 to 8191.
            block[i] = static_cast<std::int16_t>(static_cast<std::int32_t>(x >> 16) - 32768) / 4;
        }
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(4 * n));
        done += n;
    }
}

} // namespace bench::audio_runtime
