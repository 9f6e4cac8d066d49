#pragma once
// Audio fixtures made in code at test time: WAV (RIFF/RIFX) and AIFF/AIFC
// writers with knobs for damaged or unusual headers, simple signals, and the
// ffmpeg command-line tool for every other format.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tests::support {

using Bytes = std::vector<std::uint8_t>;

struct PcmFormat {
    std::uint32_t sample_rate = 44100;
    std::uint16_t channels = 1;
    std::uint16_t bits = 16; // 8, 16, 24, 32 (int) or 32, 64 (float)
    bool is_float = false;
    bool big_endian = false;
};

// Interleaved samples in [-1, 1] as stored bytes. Integers are round(x *
// 2^(bits-1)) clamped to their range (8-bit is unsigned, as in WAV), so
// 32767/32768 stores 32767 exactly.
Bytes encode_pcm(const PcmFormat& format, std::span<const double> interleaved);

// A chunk as written: 4-character id, payload, pad byte added when odd.
struct RawChunk {
    std::string id;
    Bytes payload;
};

struct WavOptions {
    std::optional<std::uint16_t> format_tag; // default 1 (int) or 3 (float)
    std::optional<std::uint32_t> data_size;  // declared "data" size, default the real one
    std::vector<RawChunk> chunks_before_fmt;
    std::vector<RawChunk> chunks_before_data; // between "fmt " and "data"
    bool omit_fmt = false;
    bool omit_data = false;
};
// RIFF, or RIFX when format.big_endian.
Bytes make_wav(const PcmFormat& format, std::span<const double> interleaved, const WavOptions& options = {});

struct AiffOptions {
    bool aifc = false;
    std::string compression = "NONE";         // AIFC only; "fl32" for floats
    std::uint32_t ssnd_offset = 0;            // stored SSND data offset (padding bytes)
    std::optional<std::uint32_t> comm_frames; // declared frames, default the real count
    std::vector<RawChunk> chunks_before_comm;
    std::optional<std::array<std::uint8_t, 10>> rate_bytes; // stored 80-bit rate, default format.sample_rate
};
// Always big-endian, as AIFF is; format.big_endian is ignored.
Bytes make_aiff(const PcmFormat& format, std::span<const double> interleaved, const AiffOptions& options = {});

// 80-bit IEEE 754 extended encoding of `value` (AIFF sample rates).
std::array<std::uint8_t, 10> encode_extended80(double value);

// Signals, interleaved: every channel gets the same value unless said.
std::vector<double> sine(std::size_t frames, std::uint16_t channels, double frequency, double rate,
                         double amplitude = 0.5);
std::vector<double> constant(std::size_t frames, std::vector<double> frame);
// Frame i holds i / frames * 2 - 1 in every channel: a rising ramp.
std::vector<double> ramp(std::size_t frames, std::uint16_t channels);

void write_file(const std::string& path, std::span<const std::uint8_t> bytes);
Bytes read_file(const std::string& path);

// A fresh folder under the system temporary folder, removed with its content.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The ffmpeg command-line tool, for formats not written here.
bool ffmpeg_available();
// ffmpeg -y -v error {input_args} -i {input} {output_args} {output}; true on success.
bool ffmpeg_convert(const std::string& input, const std::string& output, const std::string& output_args = "",
                    const std::string& input_args = "");
// Renders a lavfi source such as "sine=frequency=440:sample_rate=48000:duration=1".
bool ffmpeg_generate(const std::string& lavfi, const std::string& output, const std::string& output_args = "");

// A named pipe at `path` (nothing ever writes to it).
void make_fifo(const std::string& path);

// Sets the 36-bit total-sample count of a FLAC file's STREAMINFO block.
void patch_flac_total_samples(Bytes& flac, std::uint64_t total);

} // namespace tests::support
