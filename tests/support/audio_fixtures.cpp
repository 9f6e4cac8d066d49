/*
 * Builds audio files in memory for tests, with control over details that a normal encoder would
 * fix. Samples start as interleaved doubles from sine, constant or ramp; encode_pcm turns them
 * into bytes, and make_wav or make_aiff wraps those in chunks. The options replace declared values
 * or leave chunks out without changing how the samples are encoded. Files, named pipes and ffmpeg
 * conversions serve tests that need a real path.
 */
#include "tests/support/audio_fixtures.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>

namespace tests::support {
namespace {

// Writes the lowest width bytes of value, so 0x1234 with width 2 becomes 12 34 in big-endian order
// and 34 12 otherwise.
void put(Bytes& out, std::uint64_t value, int width, bool big_endian) {
    for (int i = 0; i < width; ++i) {
        const int shift = big_endian ? (width - 1 - i) * 8 : i * 8;
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// An identifier always takes four bytes: shorter ones are padded with spaces and longer ones are
// cut.
void put_id(Bytes& out, const std::string& id) {
    for (int i = 0; i < 4; ++i) out.push_back(i < static_cast<int>(id.size()) ? static_cast<std::uint8_t>(id[i]) : ' ');
}

// declared changes the size field only, and the whole payload is still written. An odd payload
// gets a pad byte that its size does not count: 5 bytes are declared as 5 but the chunk takes 8 +
// 6 = 14.
void put_chunk(Bytes& out, const std::string& id, const Bytes& payload, bool big_endian,
               std::optional<std::uint32_t> declared = std::nullopt) {
    put_id(out, id);
    put(out, declared.value_or(static_cast<std::uint32_t>(payload.size())), 4, big_endian);
    out.insert(out.end(), payload.begin(), payload.end());
    if (payload.size() & 1u) out.push_back(0);
}

// Overwrites four bytes that must already exist, used for sizes known only once the file is
// complete.
void patch_u32(Bytes& out, std::size_t at, std::uint32_t value, bool big_endian) {
    Bytes tmp;
    put(tmp, value, 4, big_endian);
    std::copy(tmp.begin(), tmp.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
}

// Inside single quotes the shell treats only the quote itself as special, so each one closes the
// string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

} // namespace

Bytes encode_pcm(const PcmFormat& format, std::span<const double> interleaved) {
    Bytes out;
    const int width = format.bits / 8;
    out.reserve(interleaved.size() * static_cast<std::size_t>(width));
    for (double x : interleaved) {
        if (format.is_float) {
            if (format.bits == 64) {
                std::uint64_t bits;
                std::memcpy(&bits, &x, 8);
                put(out, bits, 8, format.big_endian);
            } else {
                // A float format with a width other than 64 bits is written as a 4-byte float.
                const float f = static_cast<float>(x);
                std::uint32_t bits;
                std::memcpy(&bits, &f, 4);
                put(out, bits, 4, format.big_endian);
            }
            continue;
        }
        // With 16 bits the scale is 32768: 0.5 gives 16384, -1.0 gives -32768, and 1.0 is clamped
        // to 32767 because 32768 would not fit.
        const double scale = std::ldexp(1.0, format.bits - 1);
        const double v = std::clamp(std::round(x * scale), -scale, scale - 1.0);
        auto s = static_cast<std::int64_t>(v);
        if (format.bits == 8) s += 128; // 8-bit WAV samples are unsigned
        // The cast keeps two's complement, so taking the low bytes is enough: -1 in 24 bits is FF
        // FF FF.
        put(out, static_cast<std::uint64_t>(s), width, format.big_endian);
    }
    return out;
}

Bytes make_wav(const PcmFormat& format, std::span<const double> interleaved, const WavOptions& options) {
    const bool be = format.big_endian;
    Bytes out;
    put_id(out, be ? "RIFX" : "RIFF");
    put(out, 0, 4, be); // patched below
    put_id(out, "WAVE");
    for (const RawChunk& c : options.chunks_before_fmt) put_chunk(out, c.id, c.payload, be);
    if (!options.omit_fmt) {
        Bytes fmt;
        // Bytes per frame: two channels of 24 bits give 6, and at 48000 Hz the byte rate below is
        // 288000.
        const std::uint16_t block = static_cast<std::uint16_t>(format.channels * (format.bits / 8));
        // 3 marks IEEE float and 1 integer PCM. An override changes the tag alone, so it can
        // disagree with the samples.
        put(fmt, options.format_tag.value_or(format.is_float ? 3 : 1), 2, be);
        put(fmt, format.channels, 2, be);
        put(fmt, format.sample_rate, 4, be);
        put(fmt, std::uint64_t{format.sample_rate} * block, 4, be);
        put(fmt, block, 2, be);
        put(fmt, format.bits, 2, be);
        put_chunk(out, "fmt ", fmt, be);
    }
    for (const RawChunk& c : options.chunks_before_data) put_chunk(out, c.id, c.payload, be);
    if (!options.omit_data) put_chunk(out, "data", encode_pcm(format, interleaved), be, options.data_size);
    // Uses the real length less the 8 bytes of identifier and size, so a false data_size does not
    // alter the outer size.
    patch_u32(out, 4, static_cast<std::uint32_t>(out.size() - 8), be);
    return out;
}

// Encodes the 80-bit float that AIFF uses for its sample rate. Zero has no leading one bit to
// normalize, so it returns all zero bytes early.
std::array<std::uint8_t, 10> encode_extended80(double value) {
    std::array<std::uint8_t, 10> out{};
    if (value == 0.0) return out;
    const bool negative = value < 0;
    int exponent = 0;
    const double fraction = std::frexp(std::fabs(value), &exponent); // [0.5, 1)
    // This format stores the leading one bit explicitly; a fraction of at least 0.5 times 2^64
    // puts it in the top bit.
    const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 64));
    // frexp's fraction is half the usual 1.x form, hence the minus 1. For 44100 the exponent is
    // 16, giving 16398, and the bytes start 40 0E AC 44.
    const int biased = exponent - 1 + 16383;
    out[0] = static_cast<std::uint8_t>((negative ? 0x80 : 0) | ((biased >> 8) & 0x7F));
    out[1] = static_cast<std::uint8_t>(biased);
    for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<std::uint8_t>(mantissa >> (56 - 8 * i));
    return out;
}

Bytes make_aiff(const PcmFormat& format, std::span<const double> interleaved, const AiffOptions& options) {
    // Sample bytes are forced to big-endian whatever the caller's format says, to match the chunk
    // fields.
    PcmFormat be = format;
    be.big_endian = true;
    // A channel count of zero divides by one instead, so a test can still declare it.
    const std::uint32_t frames =
        static_cast<std::uint32_t>(interleaved.size() / std::max<std::uint16_t>(format.channels, 1));
    Bytes out;
    put_id(out, "FORM");
    put(out, 0, 4, true);
    put_id(out, options.aifc ? "AIFC" : "AIFF");
    for (const RawChunk& c : options.chunks_before_comm) put_chunk(out, c.id, c.payload, true);
    Bytes comm;
    put(comm, format.channels, 2, true);
    put(comm, options.comm_frames.value_or(frames), 4, true);
    put(comm, format.bits, 2, true);
    const auto rate = options.rate_bytes.value_or(encode_extended80(format.sample_rate));
    comm.insert(comm.end(), rate.begin(), rate.end());
    if (options.aifc) {
        put_id(comm, options.compression);
        comm.push_back(0); // empty Pascal string, padded to even length
        comm.push_back(0);
    }
    put_chunk(out, "COMM", comm, true);
    Bytes ssnd;
    put(ssnd, options.ssnd_offset, 4, true);
    put(ssnd, 0, 4, true);
    // The offset field counts filler bytes between the 8-byte SSND header and the first sample, so
    // the same number of zeros is inserted.
    ssnd.insert(ssnd.end(), options.ssnd_offset, 0);
    const Bytes data = encode_pcm(be, interleaved);
    ssnd.insert(ssnd.end(), data.begin(), data.end());
    put_chunk(out, "SSND", ssnd, true);
    patch_u32(out, 4, static_cast<std::uint32_t>(out.size() - 8), true);
    return out;
}

// Every channel carries the same value, with frames stored one after another.
std::vector<double> sine(std::size_t frames, std::uint16_t channels, double frequency, double rate, double amplitude) {
    std::vector<double> out(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        const double v = amplitude * std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / rate);
        for (std::uint16_t c = 0; c < channels; ++c) out[i * channels + c] = v;
    }
    return out;
}

// The length of frame sets the channel count, with one fixed value for each channel.
std::vector<double> constant(std::size_t frames, std::vector<double> frame) {
    std::vector<double> out;
    out.reserve(frames * frame.size());
    for (std::size_t i = 0; i < frames; ++i) out.insert(out.end(), frame.begin(), frame.end());
    return out;
}

// Rises from -1 and stops one step short of 1: four frames give -1, -0.5, 0 and 0.5.
std::vector<double> ramp(std::size_t frames, std::uint16_t channels) {
    std::vector<double> out(frames * channels);
    for (std::size_t i = 0; i < frames; ++i)
        for (std::uint16_t c = 0; c < channels; ++c)
            out[i * channels + c] = static_cast<double>(i) / static_cast<double>(frames) * 2.0 - 1.0;
    return out;
}

void write_file(const std::string& path, std::span<const std::uint8_t> bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this one check covers opening and
    // writing.
    if (!f) throw std::runtime_error("cannot write fixture " + path);
}

Bytes read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvix-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

bool ffmpeg_available() {
    // The static runs the command once per process, and later calls reuse the answer.
    static const bool available = std::system("ffmpeg -version >/dev/null 2>&1") == 0;
    return available;
}

// ffmpeg applies options to the file that follows them, so input_args must precede -i. Both
// argument strings go in unquoted and may hold several options, while the paths are quoted.
bool ffmpeg_convert(const std::string& input, const std::string& output, const std::string& output_args,
                    const std::string& input_args) {
    const std::string cmd = "ffmpeg -nostdin -y -v error " + input_args + " -i " + shell_quote(input) + " " +
                            output_args + " " + shell_quote(output) + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

bool ffmpeg_generate(const std::string& lavfi, const std::string& output, const std::string& output_args) {
    // With the lavfi input format, the text after -i is a filter description instead of a path.
    return ffmpeg_convert(lavfi, output, output_args, "-f lavfi");
}

// Opening a named pipe for reading normally waits for a writer, so a test must account for the
// other end.
void make_fifo(const std::string& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("cannot make the named pipe " + path);
}

void patch_flac_total_samples(Bytes& flac, std::uint64_t total) {
    // "fLaC", a 4-byte block header, then STREAMINFO: the count is the low 36
    // bits of the 8 bytes at offset 10 of the block.
    constexpr std::size_t at = 4 + 4 + 10;
    if (flac.size() < at + 8 || std::memcmp(flac.data(), "fLaC", 4) != 0)
        throw std::runtime_error("not a FLAC file with STREAMINFO first");
    // The upper four bits belong to the sample-size field and are kept; the lower four take bits
    // 32 to 35 of the total, and the loop writes the other 32. Higher bits of total are dropped.
    flac[at + 3] = static_cast<std::uint8_t>((flac[at + 3] & 0xF0) | ((total >> 32) & 0x0F));
    for (int i = 0; i < 4; ++i) flac[at + 4 + i] = static_cast<std::uint8_t>(total >> (24 - 8 * i));
}

} // namespace tests::support
