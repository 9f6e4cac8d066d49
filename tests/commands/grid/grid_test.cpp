/*
 * Exercises the grid assignment at three levels: direct calls to the compute functions, JSON
 * reading and writing of the slot records, and the commands run through a dispatcher. Direct batch
 * tests hand callbacks to the job and inspect what they gathered, while command tests read the
 * events that reached a sink on the process-wide application handle. Slots may finish in any
 * order, so reports are sorted before comparison, whereas results must follow input order. Tests
 * that compute real points need a working GPU adapter; others hide the Vulkan drivers to check the
 * empty and failing paths.
 */
#include "commands/grid/grid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "globals/app_handle/app_handle.hpp"
#include "globals/app_services.hpp"
#include "globals/statics.hpp"
#include "lib/dispatch/dispatcher.hpp"
#include "lib/register_all.hpp"
#include "tests/support/command_fixture.hpp"

namespace commands::grid {
namespace {

// Points the Vulkan loader at a driver manifest that does not exist, so no adapter is found while
// the object lives. Keep it in scope across the call under test. Tests that do use the GPU run in
// the same process, so the adapter lookup has to happen per call for this to take effect.
class ScopedNoGpu {
public:
    ScopedNoGpu() { ::setenv("VK_ICD_FILENAMES", "/nonexistent", 1); }
    ~ScopedNoGpu() { ::unsetenv("VK_ICD_FILENAMES"); }
};

// Collects what a batch reports, from any thread.
struct Recorder {
    // Held by both callbacks while a batch runs. The tests read the vectors without it, which
    // relies on no callback running once the job has returned.
    std::mutex mutex;
    std::vector<int> progress;
    std::vector<GridSlotProgressEvent> events;
    // The callbacks capture this, so the Recorder must outlive the job that uses them. Percentages
    // are widened from uint8_t to int, which makes failed comparisons print numbers rather than
    // characters.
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

// Builds a repeatable point set with coordinates between 0.05 and 0.95; different phases give
// different sets. With phase 0 the first point is (0.5, 0.95).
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
    // Of the cells (0,0) and (1,0), the second is nearer: squared distance 0.05 against 0.85.
    // Exact float comparison works because cell coordinates here are exactly 0 or 1.
    EXPECT_EQ(result.value(), (std::vector<Point>{{1.0f, 0.0f}}));
}

TEST(GridBatch, AllSlotsInInputOrderWithProgressAndEvents) {
    // Slot numbers are deliberately out of order, so a result sorted by slot or by finishing time
    // would fail the position checks below.
    const std::vector<GridSlotInput> items = {
        {3, spread(12, 0)}, {0, spread(5, 1)}, {2, spread(9, 2)}, {1, spread(1, 3)}};
    Recorder recorder;
    std::atomic<std::uint64_t> completed{0};
    // The fourth value comes back as each event's job_id and the fifth as its total.
    const BatchJob job{1, 0, 0, 77, items.size()};
    auto result = compute_grid_points_batch_job(items, job, completed, recorder.reporter());
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_EQ(result.value().size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(result.value()[i].slot, items[i].slot);
        // A batch must give the same points as computing each slot alone with the same settings.
        EXPECT_EQ(result.value()[i].points, compute_grid_points(items[i].points, 1, 0, 0).value()) << i;
    }
    EXPECT_EQ(completed.load(), 4u);

    std::sort(recorder.progress.begin(), recorder.progress.end());
    // Each finished slot reports completed * 100 / total, here quarters of 100.
    EXPECT_EQ(recorder.progress, (std::vector<int>{25, 50, 75, 100}));
    ASSERT_EQ(recorder.events.size(), 4u);
    std::vector<std::uint64_t> order;
    for (const auto& e : recorder.events) {
        order.push_back(e.completed);
        EXPECT_EQ(e.job_id, 77u);
        EXPECT_EQ(e.total, 4u);
        // Events arrive in finishing order, so the slot number leads back to the input position,
        // and that position indexes the result.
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
    // A failed slot does not advance the counter: with total 3 the two good ones give 100/3 = 33
    // and 200/3 = 66, rounded down, and 100 is never reached.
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
    // The job itself reports nothing for an empty list; the 0 and 100 seen in the command test for
    // an empty batch come from the command layer.
    EXPECT_TRUE(recorder.progress.empty());
}

TEST(GridRecords, ReadBothFormsAndWriteInOrder) {
    // Keys may come in any order, unknown keys are ignored, and an integer is accepted as a
    // coordinate.
    auto object = core::json::from_text<GridSlotInput>(R"({"points":[[0.5,1]],"slot":2,"extra":true})");
    ASSERT_TRUE(object.ok()) << object.error();
    EXPECT_EQ(object.value().slot, 2u);
    EXPECT_EQ(object.value().points, (std::vector<Point>{{0.5f, 1.0f}}));
    auto array = core::json::from_text<GridSlotInput>(R"([1, [[0, 0.25]]])");
    ASSERT_TRUE(array.ok()) << array.error();
    EXPECT_EQ(array.value().slot, 1u);

    // The rows cover a short array form, a missing key, and a point with one coordinate. Only a
    // fragment is matched, so surrounding text in the message may vary.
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

    // Writing always uses the object form, with keys in a fixed order and whole floats keeping
    // their ".0".
    EXPECT_EQ(core::json::to_json(GridSlotOutput{1, {{0.0f, 1.0f}}}), R"({"slot":1,"points":[[0.0,1.0]]})");
    EXPECT_EQ(core::json::to_json(GridSlotProgressEvent{9, 1, {{0.5f, 0.0f}}, 2, 3}),
              R"({"job_id":9,"slot":1,"points":[[0.5,0.0]],"completed":2,"total":3})");
}

// ---------------------------------------------------------------- commands

using RecordingSink = tests::support::EventRecorder;

// One application handle per process, as in the program.
struct TestApp {
    std::shared_ptr<globals::AppHandle> app = std::make_shared<globals::AppHandle>();
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    TestApp() {
        app->add_sink(sink);
        globals::statics::APP_HANDLE.set(app);
    }
};
TestApp& test_app() {
    // Constructed on first use and kept until the process ends, so the global handle is set just
    // once however many tests run.
    static TestApp instance;
    return instance;
}

class GridCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink is shared by the whole process, so events of earlier tests must be dropped.
        // This call also installs the application handle before any command can run.
        test_app().sink->clear();
        auto registry = std::make_shared<lib::Registry>();
        register_commands(*registry, globals::app_services());
        dispatcher = std::make_unique<lib::Dispatcher>(registry);
    }

    lib::CommandReply call(const std::string& name, const std::string& args) {
        auto reply = tests::support::call(*dispatcher, name, args);
        test_app().app->wait_for_tasks(); // progress forwarders have emitted everything
        return reply;
    }
    std::vector<std::string> progress() { return test_app().sink->payloads("analysis_progress"); }
    // Decodes the emitted payloads back into records, in the order the sink received them.
    std::vector<GridSlotProgressEvent> slot_events() {
        std::vector<GridSlotProgressEvent> out;
        for (const auto& p : test_app().sink->payloads("grid_slot_result"))
            out.push_back(core::json::from_text<GridSlotProgressEvent>(p).value());
        return out;
    }

    std::unique_ptr<lib::Dispatcher> dispatcher;
};

TEST_F(GridCommands, ComputeGridPointsAnswersThePointList) {
    auto reply = call("compute_grid_points", R"({"points":[[0.9,0.2],[0.1,0.1]],"overSample":0,"extent":0,"axis":0})");
    ASSERT_TRUE(reply.ok) << reply.body;
    EXPECT_EQ(reply.body, "[[1.0,0.0],[0.0,0.0]]");
    // Declared only after the first call, which needs the GPU; the empty list must succeed without
    // one.
    ScopedNoGpu no_gpu;
    reply = call("compute_grid_points", R"({"points":[],"overSample":1,"extent":0,"axis":0})");
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.body, "[]");
}

TEST_F(GridCommands, ArgumentErrorsNameTheKey) {
    // Covers too few and too many coordinates, a missing key, a float where an integer is
    // required, and a negative extent.
    const struct {
        const char* args;
        const char* key;
    } cases[] = {
        {R"({"points":[[0.5]],"overSample":1,"extent":0,"axis":0})", "`points`"},
        {R"({"points":[[0.1,0.2,0.3]],"overSample":1,"extent":0,"axis":0})", "`points`"},
        {R"({"points":[],"extent":0,"axis":0})", "`overSample`"},
        {R"({"points":[],"overSample":1.0,"extent":0,"axis":0})", "`overSample`"},
        {R"({"points":[],"overSample":1,"extent":-1,"axis":0})", "`extent`"},
    };
    for (const auto& c : cases) {
        auto reply = call("compute_grid_points", c.args);
        ASSERT_FALSE(reply.ok) << c.args;
        EXPECT_NE(reply.body.find(c.key), std::string::npos) << reply.body;
        EXPECT_NE(reply.body.find("compute_grid_points"), std::string::npos) << reply.body;
    }
    auto reply = call("compute_grid_points_batch", R"({"items":[[0]],"overSample":1,"extent":0,"axis":0,"jobId":1})");
    ASSERT_FALSE(reply.ok);
    EXPECT_NE(reply.body.find("struct GridSlotInput with 2 elements"), std::string::npos) << reply.body;
    EXPECT_TRUE(progress().empty()); // nothing ran
}

TEST_F(GridCommands, BatchWhoseSecondSlotFails) {
    // Joins 6000 identical points into a JSON array, with a comma before each one except the
    // first. The items below also mix object and array forms in one list.
    std::string big = "[";
    for (int i = 0; i < 6000; ++i) big += std::string(i ? "," : "") + "[0.5,0.5]";
    big += "]";
    auto reply = call("compute_grid_points_batch",
                      R"({"items":[{"slot":0,"points":[[0.1,0.1],[0.9,0.9]]},{"slot":1,"points":)" + big +
                          R"(},[2,[[0.2,0.8]]]],"overSample":1,"extent":0,"axis":0,"jobId":42})");
    ASSERT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, "grid cost matrix too large");

    auto p = progress();
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0], "0");
    // The leading 0 must arrive first, so only the slot reports after it are sorted.
    std::sort(p.begin() + 1, p.end());
    EXPECT_EQ(p, (std::vector<std::string>{"0", "33", "66"})); // and no 100
    auto events = slot_events();
    ASSERT_EQ(events.size(), 2u);
    std::vector<std::uint64_t> done, slots;
    for (const auto& e : events) {
        done.push_back(e.completed), slots.push_back(e.slot);
        EXPECT_EQ(e.job_id, 42u);
        EXPECT_EQ(e.total, 3u);
    }
    std::sort(done.begin(), done.end());
    std::sort(slots.begin(), slots.end());
    EXPECT_EQ(done, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(slots, (std::vector<std::uint64_t>{0, 2}));
}

TEST_F(GridCommands, BatchAnswersInInputOrderWithProgressEndingAt100) {
    auto reply = call("compute_grid_points_batch",
                      R"({"items":[{"slot":3,"points":[[0.9,0.1]]},{"slot":1,"points":[[0.1,0.1],[0.2,0.1]]}],)"
                      R"("overSample":1,"extent":0,"axis":0,"jobId":7})");
    ASSERT_TRUE(reply.ok) << reply.body;
    // Both points of slot 1 lie nearer to x = 0, but each cell takes one point. Moving 0.1 to 0
    // and 0.2 to 1 shifts x by 0.9 in total, against 1.1 the other way round.
    EXPECT_EQ(reply.body, R"([{"slot":3,"points":[[1.0,0.0]]},{"slot":1,"points":[[0.0,0.0],[1.0,0.0]]}])");
    auto p = progress();
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p.front(), "0");
    EXPECT_EQ(p.back(), "100");
    // These are strings, so "100" sorts before "50". The first and last entries stay in place
    // because their order is part of the check.
    std::sort(p.begin() + 1, p.end() - 1);
    EXPECT_EQ(p[1], "100"); // the second slot to finish reports 100 too
    EXPECT_EQ(p[2], "50");
    EXPECT_EQ(slot_events().size(), 2u);
}

TEST_F(GridCommands, EmptyBatchSendsZeroThenHundred) {
    ScopedNoGpu no_gpu;
    auto reply = call("compute_grid_points_batch", R"({"items":[],"overSample":1,"extent":0,"axis":0,"jobId":1})");
    ASSERT_TRUE(reply.ok) << reply.body;
    EXPECT_EQ(reply.body, "[]");
    // No slot reports here, so the order is fixed and needs no sorting.
    EXPECT_EQ(progress(), (std::vector<std::string>{"0", "100"}));
    EXPECT_TRUE(slot_events().empty());
}

TEST_F(GridCommands, BatchWithoutGpuFailsWithTheAdapterError) {
    ScopedNoGpu no_gpu;
    auto reply = call("compute_grid_points_batch",
                      R"({"items":[[0,[[0.5,0.5]]],[1,[[0.5,0.5]]]],"overSample":1,"extent":0,"axis":0,"jobId":1})");
    ASSERT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, "request_adapter failed: no suitable adapter");
    // The opening 0 is sent before the adapter is known to be missing, and a failed batch gets no
    // closing 100.
    EXPECT_EQ(progress(), (std::vector<std::string>{"0"}));
}

} // namespace
} // namespace commands::grid
