#pragma once
// Short linear fades burnt into both edges of every segment, so a grain cut
// at a segment boundary starts and ends at zero.
#include "analysis-types/analysis_types.hpp"
#include "core/types/audio_data.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace core::audio_runtime {

using analysis_types::Segment;

// Each segment (clipped to the samples) gets a fade of 3 % to 5.5 % of its
// length (a fixed pseudo-random share per segment), between 1 ms and 20 ms
// and at most half the segment, in and out. The first and last samples of
// every segment of two samples or more become 0.
void apply_segment_burn_in_fades(std::span<float> samples, std::span<const Segment> segments,
                                 std::uint32_t sample_rate);

// A new record with copies of both channels, faded when `burn_fades` is set.
// The given record is never changed. The same samples as a merge of the one
// record (merged_audio), which is how the runtime makes a slot's faded audio
// at its engine's start, shared with the merge ahead and never made twice.
audio_io::AudioDataPtr bake_segment_fades_into_audio(const audio_io::AudioData& audio,
                                                     std::span<const Segment> segments, bool burn_fades);

} // namespace core::audio_runtime
