#pragma once
// Decoded forms of an audio file: full-rate mid/side audio and the rough
// decimated preview with its waveform overview. Plain records of the
// decoders (core::audio_io), shared by everything that plays or analyses
// audio; the decoders themselves sit in core/audio_io.
#include "core/types/file_stamp.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace core::audio_io {

// Decoded audio owned by the caller. mid = (L + R) / 2, side = (L - R) / 2,
// where L is the mean of the first half of the channels and R of the rest;
// side is all zeros for mono. `channels` is 1 when every decoded block was
// mono and 2 otherwise. `non_finite` counts the stored samples that were NaN
// or infinite and decoded as 0, for callers that must refuse such files.
// `source` is the file as it was when the decode opened it.
struct DecodedAudio {
    std::vector<float> mid;
    std::vector<float> side;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 1;
    std::uint64_t non_finite = 0;
    FileStamp source;
};

// The same content, immutable and shared between caches, slots and grains.
struct AudioData {
    std::vector<float> mid;
    std::vector<float> side;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 1;
    std::uint64_t non_finite = 0;
    FileStamp source;
};
using AudioDataPtr = std::shared_ptr<const AudioData>;

// A fast preview: mono samples decimated to about 12 kHz and a waveform
// overview of `bins` (min, max) pairs, flat, in bin order. A bin that got no
// value holds (1.0, -1.0).
struct RoughAudio {
    std::vector<float> samples;
    std::vector<float> overview;
    std::uint64_t source_frames = 0;
    std::uint64_t bins = 0;
    std::uint32_t source_sample_rate = 0;
    std::uint32_t rough_sample_rate = 0;
    FileStamp source; // the file as the decode opened it
};
using RoughAudioPtr = std::shared_ptr<const RoughAudio>;

} // namespace core::audio_io
