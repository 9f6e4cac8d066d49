// The two grid commands and their registration.
#include <algorithm>
#include <atomic>
#include <memory>

#include "commands/analysis/progress.hpp"
#include "commands/grid/args.hpp"
#include "commands/grid/grid.hpp"
#include "globals/services.hpp"
#include "lib/dispatch/blocking_pool.hpp"
#include "lib/dispatch/registry.hpp"

namespace commands::grid {

namespace {

core::Result<std::vector<Point>> compute_grid_points_command(const ComputeGridPointsArgs& a) {
    return compute_grid_points(a.points, a.over_sample, a.extent, a.axis);
}

core::Result<std::vector<GridSlotOutput>> compute_grid_points_batch(const ComputeGridPointsBatchArgs& a,
                                                                    const globals::Services& services) {
    using analysis::emit_analysis_progress;
    std::shared_ptr<globals::AppHandle> app = services.try_app();
    emit_analysis_progress(app.get(), 0);

    const BatchJob job{a.over_sample, a.extent, a.axis, a.job_id, std::max<std::uint64_t>(a.items.size(), 1)};
    auto completed = std::make_shared<std::atomic<std::uint64_t>>(0);
    lib::Sender<std::uint8_t> progress = analysis::start_progress_forwarder(app);

    BatchReporter report{
        [progress](std::uint8_t percent) { (void)progress.send(percent); },
        [app](const GridSlotProgressEvent& event) {
            if (app) app->emit(kGridSlotResultEvent, core::json::to_json(event));
        },
    };
    // An exception escaping the job fails the command with the pool's text.
    auto result = lib::blocking_pool()
                      .run([items = a.items, job, completed, report = std::move(report)]() mutable {
                          auto outcome = compute_grid_points_batch_job(items, job, *completed, report);
                          report = {}; // the job's senders go before the answer
                          return outcome;
                      })
                      .get();
    // The final 100 goes through the forwarder too, so it cannot overtake a
    // slot's percentage still queued there.
    if (result.ok()) (void)progress.send(100);
    return result;
}

} // namespace

void register_commands(lib::Registry& registry, const globals::Services& services) {
    registry.begin_area(lib::Area::Grid);
    // Waiting for the GPU happens on the pool, not on the command thread.
    registry.add<ComputeGridPointsArgs>("compute_grid_points", &compute_grid_points_command, {lib::Mode::Async});
    registry.add<ComputeGridPointsBatchArgs>(
        "compute_grid_points_batch", services.bind(&compute_grid_points_batch),
        {lib::Mode::Async, {"analysis_progress", std::string_view(kGridSlotResultEvent)}});
}

} // namespace commands::grid
