#pragma once
// One source of a multi-source start, as the interface sends it: an object
// (unknown keys ignored) or an array of the six values in field order.
#include "core/json/analysis_records.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace core {

struct MultiSourceSlot {
    std::optional<uint8_t> slot; // absent or null: the entry's position in the list
    std::string path;
    std::vector<analysis_types::Segment> segments;
    std::optional<std::vector<float>> rms;
    std::optional<std::vector<analysis_types::Point>> points;
    std::optional<std::vector<float>> pans;

    // The slot this entry loads into when it is entry `index` of its list.
    std::size_t slot_at(std::size_t index) const { return slot ? *slot : index; }

    bool operator==(const MultiSourceSlot&) const = default;
};

} // namespace core

template <>
struct core::json::Record<core::MultiSourceSlot> {
    using T = core::MultiSourceSlot;
    static constexpr std::string_view name = "MultiSourceSlot";
    static auto fields() {
        return std::tuple{field("slot", &T::slot), field("path", &T::path),     field("segments", &T::segments),
                          field("rms", &T::rms),   field("points", &T::points), field("pans", &T::pans)};
    }
};
