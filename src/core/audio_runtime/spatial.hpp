#pragma once
// Pans derived from where each segment sits: on the map's x or y axis, or a
// fixed pseudo-random pan per file name, slot and segment.
#include "analysis-types/analysis_types.hpp"
#include "core/audio_command/source_slot_state.hpp"

#include <array>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::audio_runtime {

using analysis_types::Point;

// "xPos" 1, "yPos" 2, "randomPan" 3, anything else 0; case-sensitive.
std::uint8_t spatialisation_mode_from_text(std::string_view mode);

// The part of `path` after its last slash or backslash.
std::string_view file_name_of(std::string_view path);

// N pans for one slot under `mode` (0..3): 0 gives zeros, 1 and 2 spread
// the points' x or y over [-1, 1] (zeros without points), 3 hashes
// "{file name}:{slot}:{segment}".
std::vector<float> spatial_pans(std::uint8_t mode, std::string_view path, std::uint8_t slot, std::size_t n,
                                const std::optional<std::vector<Point>>& points);

// The four source slots of the runtime, index = slot number.
using SourceSlots = std::array<std::optional<SourceSlotState>, 4>;

// Replaces the pans of every loaded slot with those of `mode` and returns
// them all joined in slot order.
std::vector<float> apply_spatialisation_mode_in_place(SourceSlots& slots, std::uint8_t mode);

} // namespace core::audio_runtime
