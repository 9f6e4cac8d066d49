#pragma once
// A recording's file: stereo 24-bit PCM WAV with a 44-byte header whose size
// fields are filled in by finalize_wav, samples at 44 + data bytes.
#include "core/result.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace dsp::recorder {

inline constexpr std::uint64_t kWavHeaderBytes = 44;
// One stereo frame: two 3-byte samples.
inline constexpr std::uint64_t kFrameBytes = 6;

// The header with both size fields 0.
std::array<std::uint8_t, kWavHeaderBytes> wav_header(std::uint32_t sample_rate);
// Writes that header at the start of `fd`.
core::Result<void> write_wav_header(int fd, std::uint32_t sample_rate);

struct TakeFile {
    int fd = -1;
    bool created = false; // this open made the file (so a failed start removes it)
};

// Opens `path` for a new recording, emptying an existing file (links are
// followed). Before anything is opened, a relative path and a target that is
// not a regular file (a folder, named pipe or device) are refused with
// "Unable to create {path}: {reason}", as session saves and exports refuse
// them; the open itself never waits (a pipe swapped in meanwhile fails or is
// refused after the open). Other failures: the system's text.
core::Result<TakeFile> open_take(const std::string& path);

using TakeOpener = std::function<core::Result<TakeFile>(const std::string& path)>;

// `open` on a thread of its own, waited for up to `timeout`: an open that
// hangs (a file system that stopped answering) then holds that thread, not
// the caller, and its file is closed (and removed, if it made it) should it
// ever open. Error on time-out: "Unable to create {path}: no answer from the
// file system within {n} ms".
core::Result<TakeFile> open_take_within(const std::string& path, std::chrono::milliseconds timeout,
                                        const TakeOpener& open);

// Writes the samples at `offset` of `fd`, each clamped to 24 bits, low byte
// first, using `buffer` for the bytes; the bytes written (3 per sample) or the
// error text. `written` receives the bytes that reached the file either way:
// a disk that fills takes part of a buffer before it fails.
core::Result<std::uint64_t> write_i24_samples(int fd, std::uint64_t offset, std::span<const std::int32_t> samples,
                                              std::vector<std::uint8_t>& buffer, std::uint64_t* written = nullptr);
core::Result<std::uint64_t> write_i24_samples(int fd, std::uint64_t offset, std::span<const std::int32_t> samples);

// Writes the RIFF size (data + 36, 0xFFFFFFFF on overflow) and the data size.
core::Result<void> finalize_wav(int fd, std::uint32_t data_bytes);

} // namespace dsp::recorder
