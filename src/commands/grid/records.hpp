#pragma once
// Records of the grid commands: one slot's points in, its grid points out,
// and the event sent as each slot of a batch finishes.
#include <array>
#include <cstdint>
#include <vector>

#include "core/json/record.hpp"

namespace commands::grid {

// (x, y), as everywhere on the map.
using Point = std::array<float, 2>;

struct GridSlotInput {
    std::uint64_t slot = 0;
    std::vector<Point> points;
};

struct GridSlotOutput {
    std::uint64_t slot = 0;
    std::vector<Point> points;
    bool operator==(const GridSlotOutput&) const = default;
};

// Payload of "grid_slot_result".
struct GridSlotProgressEvent {
    std::uint64_t job_id = 0;
    std::uint64_t slot = 0;
    std::vector<Point> points;
    std::uint64_t completed = 0;
    std::uint64_t total = 0;
};

inline constexpr const char* kGridSlotResultEvent = "grid_slot_result";

} // namespace commands::grid

template <>
struct core::json::Record<commands::grid::GridSlotInput> {
    using T = commands::grid::GridSlotInput;
    static constexpr std::string_view name = "GridSlotInput";
    static auto fields() { return std::tuple{field("slot", &T::slot), field("points", &T::points)}; }
};

template <>
struct core::json::Record<commands::grid::GridSlotOutput> {
    using T = commands::grid::GridSlotOutput;
    static constexpr std::string_view name = "GridSlotOutput";
    static auto fields() { return std::tuple{field("slot", &T::slot), field("points", &T::points)}; }
};

template <>
struct core::json::Record<commands::grid::GridSlotProgressEvent> {
    using T = commands::grid::GridSlotProgressEvent;
    static constexpr std::string_view name = "GridSlotProgressEvent";
    static auto fields() {
        return std::tuple{field("job_id", &T::job_id), field("slot", &T::slot), field("points", &T::points),
                          field("completed", &T::completed), field("total", &T::total)};
    }
};
