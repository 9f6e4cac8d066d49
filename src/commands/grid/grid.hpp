#pragma once
// Grid layout of one point set, and of several source slots in parallel.
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "commands/grid/records.hpp"
#include "core/result.hpp"

namespace commands::grid {

// Grid position of every point, in input order. No points: an empty list,
// without touching the GPU. Otherwise one GPU device is built and released.
core::Result<std::vector<Point>> compute_grid_points(const std::vector<Point>& points, std::uint64_t over_sample,
                                                     std::uint64_t extent, std::uint64_t axis);

// Where a running batch reports. Both may be called from several threads at
// once; their failures are the callee's to ignore.
struct BatchReporter {
    std::function<void(std::uint8_t percent)> progress;
    std::function<void(const GridSlotProgressEvent&)> slot_finished;
};

struct BatchJob {
    std::uint64_t over_sample = 0;
    std::uint64_t extent = 0;
    std::uint64_t axis = 0;
    std::uint64_t job_id = 0;
    std::uint64_t total = 1; // max(item count, 1)
};

// One slot: its grid points, then (on success only) the shared counter, a
// progress percentage and a slot event.
core::Result<GridSlotOutput> grid_slot_job(const GridSlotInput& item, const BatchJob& job,
                                           std::atomic<std::uint64_t>& completed, const BatchReporter& report);

// Every slot in parallel, all of them even after one fails; the outputs in
// input order, or the first failed slot's error in input order.
core::Result<std::vector<GridSlotOutput>> compute_grid_points_batch_job(const std::vector<GridSlotInput>& items,
                                                                        const BatchJob& job,
                                                                        std::atomic<std::uint64_t>& completed,
                                                                        const BatchReporter& report);

} // namespace commands::grid
