/*
 * Tests the command that reports the mixer's cloud statistics as JSON. The suite keeps the stats
 * block that it hands to the application state, so a test can store values in it and look for them
 * in the reply. The block is shared by the whole suite, so a test that depends on its content
 * resets it first.
 */
#include "dsp/mixer/cloud_stats.hpp"
#include "dsp/window/window_table.hpp"
#include "globals/app_services.hpp"
#include "globals/statics.hpp"
#include "lib/dispatch/dispatcher.hpp"
#include "lib/dispatch/registry.hpp"
#include "lib/playback_state.hpp"
#include "lib/register_all.hpp"
#include "tests/support/command_fixture.hpp"

#include <gtest/gtest.h>

namespace {

class CloudStatsCommand : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite, while SetUp gives each test its own registry
    // and dispatcher over the same handle.
    static void SetUpTestSuite() {
        stats = lib::make_cloud_stats();
        auto app = std::make_shared<globals::AppHandle>();
        app->manage(lib::make_app_state(globals::AudioSender{}, stats));
        globals::statics::APP_HANDLE.set(app);
    }
    void SetUp() override {
        registry = std::make_shared<lib::Registry>();
        commands::cloud::register_commands(*registry, globals::app_services());
        dispatcher = std::make_unique<lib::Dispatcher>(registry);
    }
    static inline std::shared_ptr<dsp::mixer::CloudStats> stats;
    std::shared_ptr<lib::Registry> registry;
    std::unique_ptr<lib::Dispatcher> dispatcher;
};

TEST_F(CloudStatsCommand, AnswersTheSharedBlocksSnapshot) {
    stats->reset();
    auto reply = tests::support::call(*dispatcher, "get_cloud_stats", "{}");
    ASSERT_TRUE(reply.ok) << reply.body;
    // A reset block must read the same as a newly built one, so no default values need to be
    // listed here.
    EXPECT_EQ(reply.body, dsp::mixer::to_json(dsp::mixer::CloudStats().snapshot()));

    stats->loop_active_idx.store(7);
    // Slot 2 gets a count of 1 and a first index of 7, so the reply names 2 as an active slot and
    // has [7] in third place. The other slots keep a count of 0 and give empty lists.
    stats->slot_active_counts[2].store(1);
    stats->slot_active_indices[2][0].store(7);
    reply = tests::support::call(*dispatcher, "get_cloud_stats", "{}");
    ASSERT_TRUE(reply.ok);
    EXPECT_NE(reply.body.find(R"("loop_active_idx":7,)"), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find(R"("active_slots":[2])"), std::string::npos);
    EXPECT_NE(reply.body.find(R"("slot_active_indices":[[],[],[7],[]])"), std::string::npos);
}

TEST_F(CloudStatsCommand, AnswersTheStatsOfTheServicesItWasRegisteredWith) {
    auto own_stats = lib::make_cloud_stats();
    own_stats->loop_active_idx.store(5);
    auto app = std::make_shared<globals::AppHandle>();
    app->manage(lib::make_app_state(globals::AudioSender{}, own_stats));
    // The provider captures the shared pointer and so keeps this second application alive. It is
    // never stored in APP_HANDLE, so a handler that looked up the process's handle would answer
    // the wrong block.
    const globals::Services own([app] { return app; });
    auto own_registry = std::make_shared<lib::Registry>();
    commands::cloud::register_commands(*own_registry, own);
    lib::Dispatcher own_dispatcher(own_registry);

    // Clears what an earlier test may have stored in the shared block, so that index 5 comes from
    // the second one.
    stats->reset();
    auto reply = tests::support::call(own_dispatcher, "get_cloud_stats", "{}");
    ASSERT_TRUE(reply.ok) << reply.body;
    EXPECT_EQ(reply.body, dsp::mixer::to_json(own_stats->snapshot()));
    EXPECT_NE(reply.body.find(R"("loop_active_idx":5,)"), std::string::npos) << reply.body;
    // The registration over the process's handle still answers its block.
    EXPECT_EQ(tests::support::call(*dispatcher, "get_cloud_stats", "{}").body, dsp::mixer::to_json(stats->snapshot()));
}

TEST_F(CloudStatsCommand, StartUpStateHoldsTheDefaultWindowTable) {
    // No test here stores a table, so it has to be in the state from make_app_state on.
    auto table = globals::statics::with_state([](const globals::VqmAppState& s) { return s.window_table; });
    ASSERT_TRUE(table);
    EXPECT_EQ(table->frame_length, dsp::window::kBuiltInFrameLength);
    EXPECT_EQ(table->sample(0.5f), 1.0f);
}

} // namespace
