#pragma once
// Rough decoding of files the fast WAV/AIFF reader does not handle, through
// the decoding framework, and the rough form of audio decoded in full.
#include <cstdint>
#include <string>

#include "core/audio_io/result.hpp"
#include "core/types/audio_data.hpp"

namespace core::audio_io {

// A single streaming pass (mono = mean of all channels, decimation factor
// rounded to nearest) when the file declares its length and bins > 0;
// otherwise a full decode, decimated by the factor rounded up, with the
// overview over the full-rate mid signal.
Result<RoughAudio> decode_rough_audio_with_progress_fallback(const std::string& path, std::uint64_t bins,
                                                             const ProgressFn& progress = {});

// The rough form of a record decoded in full, as the rough decoders make
// it from its file: every factor-th mid sample (the rate's nearest
// decimation factor) and the overview of the full-rate mid signal, with
// the record's stamp. `bins` must be allowed (overview_bins_error).
RoughAudio rough_of_decoded(const AudioData& audio, std::uint64_t bins);

} // namespace core::audio_io
