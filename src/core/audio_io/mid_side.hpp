#pragma once
// The downmix of interleaved frames into mid and side, and the growth of the
// long sample lists it fills.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace core::audio_io {

// Appends one mid and one side value per complete frame of `channels`
// interleaved samples. Mono: mid is the sample, side 0. Otherwise L is the
// mean of the first channels/2 samples, R of the rest, mid = (L + R) * 0.5
// and side = (L - R) * 0.5, all in 32-bit float. NaN and infinite samples
// count as 0; returns how many there were.
std::uint64_t append_mid_side(const float* samples, std::size_t frames, int channels, std::vector<float>& mid,
                              std::vector<float>& side);

// Makes room for `extra` more values (at least doubling), asking the kernel
// for huge pages: a decoded file is written once, front to back, and
// faulting it in 4 KiB pages costs more than the decoding itself.
void reserve_samples(std::vector<float>& samples, std::size_t extra);

} // namespace core::audio_io
