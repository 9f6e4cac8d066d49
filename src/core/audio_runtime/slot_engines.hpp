#pragma once
// The two ways the runtime starts an engine (over one loaded slot, or over
// several sources merged into one buffer) and the push of the runtime
// settings into a new engine.
#include "core/audio_command/multi_source_slot.hpp"
#include "core/audio_runtime/merge_ahead.hpp"
#include "core/audio_runtime/runtime.hpp"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>

namespace core::audio_runtime {

// Every setting into `engine`, in a fixed order (the layer rates before the
// oversampling mode, so each slot's effect check sees its final rate),
// then `table` as the engine's window table.
void apply_runtime_settings_to_engine(audio_engine::SegmentEngine& engine, const RuntimeSettings& settings,
                                      WindowTableShare table);

// Starts an engine over slot `slot`; nothing started, changing nothing,
// when the slot is empty. The running engine is stopped first. `fade_ms` is
// accepted for a crossfade between engines, which is not made: the switch
// is immediate. The engine plays the slot's record with the slot's burn-in
// fades, made as a one-source merge is (so the same samples as a slot's
// faded copy always were): the running engine's or `ahead`'s when made
// from the same record, segments and flag, else made here; without fades,
// the record itself.
StartOutcome activate_slot_engine(std::uint8_t slot, std::uint32_t fade_ms, const SourceSlots& slots,
                                  std::optional<audio_engine::SegmentEngine>& engine,
                                  std::optional<std::uint8_t>& active_slot, StartContext context, std::ostream& err,
                                  RuntimeDecodeCache& cache, MergeAhead* ahead = nullptr);

// The record a start, a preview or a one-shot over `path` plays: the one
// slot `slot` holds when that slot was loaded from `path` (without a slot,
// a preview: the first slot loaded from it), else `cache`'s (decoded again
// when the file changed; its error when it does not decode). A loaded slot
// plays the audio it was cut from, whatever became of its file since.
core::Result<audio_io::AudioDataPtr> playback_record(const SourceSlots& slots, std::optional<std::size_t> slot,
                                                     const std::string& path, RuntimeDecodeCache& cache);

// Merges the sources and starts an engine over them; nothing started when
// nothing was merged (the running engine is stopped). Each source's record
// is playback_record's for its slot; a source without one is left out. The
// merged audio is the running engine's when it was made from the same
// inputs, else `ahead`'s when it was made (or is being made) from them,
// else merged here (one source without fades: its record itself).
StartOutcome start_multi_source_engine(std::span<const MultiSourceSlot> sources, const SourceSlots& slots,
                                       std::optional<audio_engine::SegmentEngine>& engine, StartContext context,
                                       RuntimeDecodeCache& cache, bool segment_burn_fades, std::ostream& err,
                                       MergeAhead* ahead = nullptr);

// "[0, 2]": numbers in square brackets, separated by a comma and a space.
template <class Range>
std::string bracket_list(const Range& values);

} // namespace core::audio_runtime

#include <string>

template <class Range>
std::string core::audio_runtime::bracket_list(const Range& values) {
    std::string out = "[";
    bool first = true;
    for (const auto& v : values) {
        if (!first) out += ", ";
        first = false;
        out += std::to_string(static_cast<unsigned long long>(v));
    }
    return out + "]";
}
