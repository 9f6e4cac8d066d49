/*
 * Turns point sets into grid positions on the GPU, for one set or for many slots at once. The
 * batch runs grid_slot_job for each item under TBB, and each job goes through compute_grid_points
 * with a generator of its own. The jobs share the completed counter and the reporter; their
 * results are gathered by input index, whatever order they finish in.
 */
#include "commands/grid/grid.hpp"

#include <tbb/parallel_for.h>

#include "render/compute_grid/compute_grid.hpp"

#include <algorithm>
#include <optional>

namespace commands::grid {

using render::compute_grid::GpuGridGenerator;

core::Result<std::vector<Point>> compute_grid_points(const std::vector<Point>& points, std::uint64_t over_sample,
                                                     std::uint64_t extent, std::uint64_t axis) {
    if (points.empty()) return std::vector<Point>{};
    auto generator = GpuGridGenerator::init();
    if (!generator) return std::move(generator).take_error();
    return generator.value().compute_grid_points_reusing_buffers(points, over_sample, extent, axis);
}

core::Result<GridSlotOutput> grid_slot_job(const GridSlotInput& item, const BatchJob& job,
                                           std::atomic<std::uint64_t>& completed, const BatchReporter& report) {
    auto points = compute_grid_points(item.points, job.over_sample, job.extent, job.axis);
    if (!points) return std::move(points).take_error();

    // fetch_add returns the old count, so adding one gives each finishing slot its own number,
    // with no two alike.
    const std::uint64_t done = completed.fetch_add(1, std::memory_order_seq_cst) + 1;
    const std::uint64_t total = std::max<std::uint64_t>(job.total, 1);
    // With three slots the finishers report 33, 66 and 100. The cap keeps the value at 100 should
    // the counter pass the total.
    const auto percent = static_cast<std::uint8_t>(std::min<std::uint64_t>(done * 100 / total, 100));
    if (report.progress) report.progress(percent);
    // The event takes a copy of the points, so it has to come before the move into the output
    // below.
    if (report.slot_finished) report.slot_finished({job.job_id, item.slot, points.value(), done, total});
    return GridSlotOutput{item.slot, std::move(points).value()};
}

core::Result<std::vector<GridSlotOutput>> compute_grid_points_batch_job(const std::vector<GridSlotInput>& items,
                                                                        const BatchJob& job,
                                                                        std::atomic<std::uint64_t>& completed,
                                                                        const BatchReporter& report) {
    // Sized up front, and each task fills just the element at its own index, so the tasks need no
    // lock between them.
    std::vector<std::optional<core::Result<GridSlotOutput>>> results(items.size());
    tbb::parallel_for(std::size_t{0}, items.size(),
                      [&](std::size_t i) { results[i].emplace(grid_slot_job(items[i], job, completed, report)); });
    std::vector<GridSlotOutput> outputs;
    outputs.reserve(items.size());
    for (auto& result : results) {
        // If items 1 and 3 both failed, item 1's error is the answer and the finished outputs are
        // dropped.
        if (!result->ok()) return std::move(*result).take_error();
        outputs.push_back(std::move(*result).value());
    }
    return outputs;
}

} // namespace commands::grid
