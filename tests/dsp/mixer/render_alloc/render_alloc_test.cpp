// The mixer's render path allocates nothing and takes no lock while grains
// and envelopes start and end in it.
#include "dsp/mixer/envelope.hpp"
#include "dsp/window/window_table.hpp"
#include "tests/dsp/mixer/mixer_rig.hpp"
#include "tests/support/alloc_watch.hpp"

#include <gtest/gtest.h>

namespace dsp::mixer {
namespace {

TEST(SegmentMixerRender, NoAllocationOrLockWhileGrainsComeAndGo) {
    for (bool cloud : {false, true}) {
        testing::Rig rig;
        rig.shared.cloud.enabled.store(cloud);
        rig.shared.cloud_env_active.store(true);
        rig.shared.loop_env_active.store(true);
        const auto table = window::build_default_window_table();
        std::vector<float> l(64), r(64);
        float* out[2] = {l.data(), r.data()};
        tests::support::reset_watch_counts();
        for (int b = 0; b < 200; ++b) {
            // Front-end work, off the render thread: short events that start
            // and end within a few blocks.
            const double now = b * 64 / testing::kRate;
            rig.grain_bus.push(now, now + 0.004, graph::Fade::Smooth, 0.001, 0.001, rig.grain(b * 100, b * 100 + 4000));
            rig.slots[b % 4]->push(now, now + 0.003, graph::Fade::Linear, 0.0005, 0.0005,
                                   rig.grain(b * 50, b * 50 + 2000, 0.3f));
            auto env = std::make_unique<GrainEnvelope>();
            env->table = table;
            env->duration = 0.004f;
            env->sample_rate = static_cast<float>(testing::kRate);
            (cloud ? rig.cloud_envelope : rig.loop_envelope)
                .push(now, now + 0.004, graph::Fade::Smooth, 0.001, 0.001, std::move(env));
            {
                tests::support::AllocWatch watch;
                rig.mixer->process(64, nullptr, out);
            }
            rig.grain_bus.collect();
            rig.cloud_envelope.collect();
            rig.loop_envelope.collect();
            for (auto& s : rig.slots) s->collect();
        }
        const auto counts = tests::support::watch_counts();
        EXPECT_EQ(counts.allocs, 0) << cloud;
        EXPECT_EQ(counts.frees, 0) << cloud;
        EXPECT_EQ(counts.locks, 0) << cloud;
        // The events really ran and were handed back.
        EXPECT_LT(rig.slots[0]->in_flight(), 4u);
    }
}

} // namespace
} // namespace dsp::mixer
