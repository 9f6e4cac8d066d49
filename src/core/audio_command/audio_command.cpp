/*
 * Turns a command's variant index into its printable name by a plain table lookup, with no
 * allocation.
 */
#include "core/audio_command/audio_command.hpp"

#include <array>

namespace core::audio_command {

namespace {
// Must keep the order of the alternatives in Variant, since the position is the index: 2 is
// LoadSourceSlot in both. A surplus name fails to compile, but a missing one compiles and leaves
// the last entry empty.
constexpr std::array<std::string_view, kVariantCount> kNames = {
    "StartLoops",
    "StartMulti",
    "LoadSourceSlot",
    "SetSourceSlotPoints",
    "ActivateSourceSlot",
    "ClearSourceSlot",
    "StartRecording",
    "StopRecording",
    "SetLoopLevels",
    "SetLoopPans",
    "SetSpatialisationMode",
    "RecoveryPoke",
    "SetLoopMode",
    "SetLoopOverlap",
    "StopLoops",
    "PlayPreviewAt",
    "PlaySegmentOnce",
    "StopLooping",
    "SetCloudMode",
    "SetCloudDensity",
    "SetCloudCost",
    "SetCloudIris",
    "SetDelayDiv",
    "SetDelayTone",
    "SetDelayFeedback",
    "SetDelayMix",
    "SetReverbSend",
    "SetReverbMix",
    "SetMaxSimultaneousGrains",
    "SetBpmAlign",
    "SetOneshotZeroCrossSnap",
    "SetGlobalBpm",
    "ResyncBpmGrid",
    "SetLayerRate",
    "SetOversampling2x",
    "SetOversamplingMode",
    "SetLimiterEnabled",
    "SetOutputAttenuation",
    "SetStereoWidth",
    "SetWindowDuration",
    "SetWindowTable",
    "SetWindowDurationDeviation",
    "SetWindowUseSegmentDuration",
    "RestartLoopTransport",
    "SetSegmentBurnFades",
    "StreamFailed",
    "DeviceSampleRateChanged",
};
} // namespace

// An index past the table, such as the variant_npos of a valueless variant, gives an empty view.
// Other views point at string literals, so they stay valid after the command is gone.
std::string_view variant_name(std::size_t index) { return index < kNames.size() ? kNames[index] : std::string_view{}; }

} // namespace core::audio_command
