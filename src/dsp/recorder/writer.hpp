#pragma once
// The recorder's writer thread and its WAV file: stereo 24-bit PCM, a
// 44-byte header whose size fields follow every flush, samples appended at
// 44 + data bytes so a retried write never shifts the frames.
#include "core/result.hpp"
#include "dsp/recorder/bus.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace dsp::recorder {

inline constexpr std::uint64_t kWavHeaderBytes = 44;

// The header with both size fields 0.
std::array<std::uint8_t, kWavHeaderBytes> wav_header(std::uint32_t sample_rate);

// Writes the samples (each clamped to 24 bits, low byte first) at `offset`
// of `fd`; the bytes written (3 per sample) or the error text. A short write
// is an error: the caller writes the same samples at the same offset again.
core::Result<std::uint64_t> write_i24_samples(int fd, std::uint64_t offset, std::span<const std::int32_t> samples);

// Writes the RIFF size (data + 36, 0xFFFFFFFF on overflow) and the data size.
core::Result<void> finalize_wav(int fd, std::uint32_t data_bytes);

// The writer loop; returns when the command channel has no sender left,
// after finishing an open file.
void recorder_thread(lib::Receiver<RecorderCommand> commands, std::shared_ptr<SampleRing> ring,
                     std::shared_ptr<std::atomic<bool>> recording, EventSender events);

} // namespace dsp::recorder
