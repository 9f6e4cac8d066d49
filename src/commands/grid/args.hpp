/*
 * Maps the named arguments of the single and the batch grid command onto plain structs. Each
 * args() pairs a camelCase key with the member it fills, so a changed key changes what callers
 * must send.
 */
#pragma once
// Wire arguments of the grid commands, in reading order.
#include "commands/grid/records.hpp"
#include "lib/dispatch/args.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace commands::grid {

struct ComputeGridPointsArgs {
    std::vector<Point> points;
    uint64_t over_sample = 0;
    uint64_t extent = 0;
    uint64_t axis = 0;
    static auto args() {
        using A = ComputeGridPointsArgs;
        return std::tuple{lib::arg("points", &A::points), lib::arg("overSample", &A::over_sample),
                          lib::arg("extent", &A::extent), lib::arg("axis", &A::axis)};
    }
};

struct ComputeGridPointsBatchArgs {
    std::vector<GridSlotInput> items;
    uint64_t over_sample = 0;
    uint64_t extent = 0;
    uint64_t axis = 0;
    // Copied unchanged into each slot event, which lets a listener tell the events of one batch
    // from those of another.
    uint64_t job_id = 0;
    static auto args() {
        using A = ComputeGridPointsBatchArgs;
        return std::tuple{lib::arg("items", &A::items), lib::arg("overSample", &A::over_sample),
                          lib::arg("extent", &A::extent), lib::arg("axis", &A::axis), lib::arg("jobId", &A::job_id)};
    }
};

} // namespace commands::grid
