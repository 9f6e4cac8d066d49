#include "commands/grid/grid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace commands::grid {
namespace {

class ScopedNoGpu {
public:
    ScopedNoGpu() { ::setenv("VK_ICD_FILENAMES", "/nonexistent", 1); }
    ~ScopedNoGpu() { ::unsetenv("VK_ICD_FILENAMES"); }
};

// Collects what a batch reports, from any thread.
struct Recorder {
    std::mutex mutex;
    std::vector<int> progress;
    std::vector<GridSlotProgressEvent> events;
    BatchReporter reporter() {
        return {[this](std::uint8_t p) {
                    std::lock_guard lock(mutex);
                    progress.push_back(p);
                },
                [this](const GridSlotProgressEvent& e) {
                    std::lock_guard lock(mutex);
                    events.push_back(e);
                }};
    }
};

std::vector<Point> spread(std::size_t n, float phase) {
    std::vector<Point> points(n);
    for (std::size_t i = 0; i < n; ++i)
        points[i] = {0.5f + 0.45f * std::sin(phase + 0.7f * i), 0.5f + 0.45f * std::cos(phase + 1.3f * i)};
    return points;
}

TEST(ComputeGridPoints, EmptyListNeedsNoGpu) {
    ScopedNoGpu no_gpu;
    auto result = compute_grid_points({}, 1, 0, 0);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(result.value().empty());
}

TEST(ComputeGridPoints, WithoutGpuFailsWithTheAdapterError) {
    ScopedNoGpu no_gpu;
    auto result = compute_grid_points({{0.5f, 0.5f}}, 1, 0, 0);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "request_adapter failed: no suitable adapter");
}

TEST(ComputeGridPoints, OnePointOnTwoCells) {
    auto result = compute_grid_points({{0.9f, 0.2f}}, 0, 0, 0);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(), (std::vector<Point>{{1.0f, 0.0f}}));
}

TEST(GridBatch, AllSlotsInInputOrderWithProgressAndEvents) {
    const std::vector<GridSlotInput> items = {{3, spread(12, 0)}, {0, spread(5, 1)}, {2, spread(9, 2)}, {1, spread(1, 3)}};
    Recorder recorder;
    std::atomic<std::uint64_t> completed{0};
    const BatchJob job{1, 0, 0, 77, items.size()};
    auto result = compute_grid_points_batch_job(items, job, completed, recorder.reporter());
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_EQ(result.value().size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(result.value()[i].slot, items[i].slot);
        EXPECT_EQ(result.value()[i].points, compute_grid_points(items[i].points, 1, 0, 0).value()) << i;
    }
    EXPECT_EQ(completed.load(), 4u);

    std::sort(recorder.progress.begin(), recorder.progress.end());
    EXPECT_EQ(recorder.progress, (std::vector<int>{25, 50, 75, 100}));
    ASSERT_EQ(recorder.events.size(), 4u);
    std::vector<std::uint64_t> order;
    for (const auto& e : recorder.events) {
        order.push_back(e.completed);
        EXPECT_EQ(e.job_id, 77u);
        EXPECT_EQ(e.total, 4u);
        auto item = std::find_if(items.begin(), items.end(), [&](const auto& it) { return it.slot == e.slot; });
        ASSERT_NE(item, items.end());
        EXPECT_EQ(e.points, result.value()[item - items.begin()].points);
    }
    std::sort(order.begin(), order.end());
    EXPECT_EQ(order, (std::vector<std::uint64_t>{1, 2, 3, 4}));
}

TEST(GridBatch, FailedMiddleSlotIsTheErrorButTheOthersStillReport) {
    // 6000 points: a cost matrix over one binding's limit.
    const std::vector<GridSlotInput> items = {{0, spread(10, 0)}, {1, spread(6000, 1)}, {2, spread(7, 2)}};
    Recorder recorder;
    std::atomic<std::uint64_t> completed{0};
    auto result = compute_grid_points_batch_job(items, {1, 0, 0, 5, items.size()}, completed, recorder.reporter());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "grid cost matrix too large");

    std::sort(recorder.progress.begin(), recorder.progress.end());
    EXPECT_EQ(recorder.progress, (std::vector<int>{33, 66}));
    ASSERT_EQ(recorder.events.size(), 2u);
    std::vector<std::uint64_t> slots, done;
    for (const auto& e : recorder.events) slots.push_back(e.slot), done.push_back(e.completed);
    std::sort(slots.begin(), slots.end());
    std::sort(done.begin(), done.end());
    EXPECT_EQ(slots, (std::vector<std::uint64_t>{0, 2}));
    EXPECT_EQ(done, (std::vector<std::uint64_t>{1, 2}));
}

TEST(GridBatch, NoItemsIsAnEmptyList) {
    Recorder recorder;
    std::atomic<std::uint64_t> completed{0};
    auto result = compute_grid_points_batch_job({}, {1, 0, 0, 1, 1}, completed, recorder.reporter());
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result.value().empty());
    EXPECT_TRUE(recorder.progress.empty());
}

TEST(GridRecords, ReadBothFormsAndWriteInOrder) {
    auto object = core::json::from_text<GridSlotInput>(R"({"points":[[0.5,1]],"slot":2,"extra":true})");
    ASSERT_TRUE(object.ok()) << object.error();
    EXPECT_EQ(object.value().slot, 2u);
    EXPECT_EQ(object.value().points, (std::vector<Point>{{0.5f, 1.0f}}));
    auto array = core::json::from_text<GridSlotInput>(R"([1, [[0, 0.25]]])");
    ASSERT_TRUE(array.ok()) << array.error();
    EXPECT_EQ(array.value().slot, 1u);

    const struct {
        const char* text;
        const char* error;
    } bad[] = {
        {R"([1])", "invalid length 1, expected struct GridSlotInput with 2 elements"},
        {R"({"slot":1})", "missing field `points`"},
        {R"({"slot":1,"points":[[0.5]]})", "invalid length 1"},
    };
    for (const auto& b : bad) {
        auto r = core::json::from_text<GridSlotInput>(b.text);
        ASSERT_FALSE(r.ok()) << b.text;
        EXPECT_NE(r.error().find(b.error), std::string::npos) << r.error();
    }

    EXPECT_EQ(core::json::to_json(GridSlotOutput{1, {{0.0f, 1.0f}}}), R"({"slot":1,"points":[[0.0,1.0]]})");
    EXPECT_EQ(core::json::to_json(GridSlotProgressEvent{9, 1, {{0.5f, 0.0f}}, 2, 3}),
              R"({"job_id":9,"slot":1,"points":[[0.5,0.0]],"completed":2,"total":3})");
}

} // namespace
} // namespace commands::grid
