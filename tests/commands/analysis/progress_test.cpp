/*
 * Sends progress values through start_progress_forwarder and checks that they reach the
 * application's sink as text, in order and with repeats kept. The sink locks because events may
 * arrive from another thread, and the test reads them only after wait_for_tasks, which needs both
 * senders gone. A null application must accept values and drop them.
 */
#include "commands/analysis/progress.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "globals/app_handle/app_handle.hpp"

namespace commands::analysis {
namespace {

class RecordingSink final : public globals::EventSink {
public:
    // The event name is only a view, so it is copied to outlive the call.
    void emit(std::string_view event, std::string payload) override {
        std::lock_guard lock(mutex);
        events.emplace_back(std::string(event), std::move(payload));
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;
};

TEST(ProgressForwarder, ForwardsEveryValueInOrderUntilTheLastSenderGoes) {
    auto app = std::make_shared<globals::AppHandle>();
    auto sink = std::make_shared<RecordingSink>();
    app->add_sink(sink);
    std::vector<std::string> expected;
    {
        auto progress = start_progress_forwarder(app);
        auto second = progress; // a second sender: the forwarder waits for both
        // Repeats and decreases are forwarded as they come.
        for (int v : {0, 10, 10, 5, 100}) {
            ASSERT_TRUE(progress.send(static_cast<std::uint8_t>(v)).ok());
            expected.push_back(std::to_string(v));
        }
        // The second sender alone must now keep the forwarder running.
        progress.reset();
        // Joining at once puts these 50 values behind the first five, which makes the expected
        // order certain.
        std::thread([second]() mutable {
            for (int v = 0; v < 50; ++v) (void)second.send(static_cast<std::uint8_t>(v));
        }).join();
        for (int v = 0; v < 50; ++v) expected.push_back(std::to_string(v));
    }
    app->wait_for_tasks(); // returns only once the forwarder has ended
    std::lock_guard lock(sink->mutex);
    ASSERT_EQ(sink->events.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(sink->events[i].first, "analysis_progress");
        EXPECT_EQ(sink->events[i].second, expected[i]) << i;
    }
}

TEST(ProgressForwarder, WithoutAnApplicationHandleValuesAreDropped) {
    auto progress = start_progress_forwarder(nullptr);
    EXPECT_TRUE(progress.send(50).ok());
    emit_analysis_progress(nullptr, 100); // no crash, nothing to send to
}

} // namespace
} // namespace commands::analysis
