/*
 * A compile-time list that is never built as a value: the records target expands it by index, so
 * each type gets its own instantiation of the round-trip check and must be readable and writable
 * as JSON. Inserting, removing or reordering a type changes what saved inputs exercise.
 */
#pragma once
// The record types the records target reads, in the order its first input
// byte picks them (the seed tool writes that byte from the same list).
#include "commands/grid/records.hpp"
#include "core/json/analysis_records.hpp"
#include "meta_map/records.hpp"
#include "midi/records.hpp"
#include "sessions/records.hpp"

#include <tuple>

namespace tests::fuzz {

using RecordTypes =
    std::tuple<analysis_types::AnalysisParams, analysis_types::Segment, analysis_types::AnalysisResult,
               sessions::SessionViewport, sessions::SessionSettings, sessions::SessionPostcardLayoutSettings,
               sessions::SessionPostcardRealtimeSettings, sessions::SessionSourcePayload,
               sessions::SessionWindowPayload, sessions::SessionThumbnailPayload, sessions::SessionPostcardPayload,
               sessions::SessionManifestPostcard, sessions::SessionSavePayload, sessions::SessionManifestSource,
               sessions::SessionManifestWindow, sessions::SessionManifestThumbnail, sessions::SessionManifest,
               sessions::SessionLoadResult, midi::MidiTarget, midi::MidiCcBinding, midi::MidiPortDevice,
               midi::MidiStatus, midi::MidiActivityEvent, midi::MidiClockBpmEvent, midi::MidiParamUpdateEvent,
               midi::MidiXyEvent, midi::MidiNoteSegmentTriggerEvent, midi::MidiPostcardRecallEvent,
               meta_map::MetaSourceInput, meta_map::MetaPointOutput, commands::grid::GridSlotInput,
               commands::grid::GridSlotOutput, commands::grid::GridSlotProgressEvent>;

// Divisor for the input's first byte: with 33 types, byte 35 gives index 2, AnalysisResult.
// Appending a type keeps bytes 0 to 32 on theirs but moves 35 to index 1, Segment. Past 256 types,
// one byte could not reach the last ones.
inline constexpr std::size_t kRecordTypeCount = std::tuple_size_v<RecordTypes>;

} // namespace tests::fuzz
