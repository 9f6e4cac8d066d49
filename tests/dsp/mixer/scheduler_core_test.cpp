/*
 * Follows a chosen segment through the steps that make it a grain: lookups in the shared lists,
 * grain_span for the source region and envelope length, grain_voices for the grain and its
 * envelope, and push_grain to queue the two in separate sequencers. Each step needs the result of
 * the one before, so the push tests build a span and voices first. What was queued is then
 * observed from the ends that take_render hands out, by summing output and counting active events.
 * The tests advance each sequencer themselves, block by block.
 */
#include "dsp/mixer/scheduler_core.hpp"

#include "dsp/mixer/envelope.hpp"
#include "dsp/mixer/grain.hpp"
#include "mixer_rig.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace dsp::mixer::testing {
namespace {

// Two segments of 4800 and 9600 frames, but position, radius and slot lists with one entry each.
// Segment 1 is therefore past the end of all three lists, which lets one corpus serve both the
// ordinary and the default cases.
SchedulerShared corpus() {
    SchedulerShared s;
    s.audio = noise_source(48000);
    s.segments = {{0, 4800}, {4800, 14400}};
    s.segment_pos_x = {0.25f};
    s.segment_radius = {1.0f};
    s.segment_slots = {7};
    return s;
}

// Frames of a stereo sequencer's render, summed in absolute value.
float rendered(graph::SequencerRender& r, std::size_t frames) {
    // Runs whole blocks, so the frame count is rounded up to a multiple of kMaxBlock. Absolute
    // values keep samples of opposite sign from cancelling: a sum of zero means every sample was
    // zero.
    std::array<float, graph::kMaxBlock> l{}, rr{};
    float* out[2] = {l.data(), rr.data()};
    float sum = 0.0f;
    for (std::size_t done = 0; done < frames; done += graph::kMaxBlock) {
        r.process(graph::kMaxBlock, nullptr, out);
        for (std::size_t k = 0; k < graph::kMaxBlock; ++k) sum += std::fabs(l[k]) + std::fabs(rr[k]);
    }
    return sum;
}

TEST(SchedulerCore, LookupsPastTheListsGetTheirDefaults) {
    const SchedulerShared s = corpus();
    EXPECT_EQ(segment_slot(s, 0), 3u); // 7 reads as the last slot
    EXPECT_EQ(segment_slot(s, 1), 0u);
    EXPECT_FLOAT_EQ(segment_pos_x(s, 0), 0.25f);
    EXPECT_FLOAT_EQ(segment_pos_x(s, 1), 0.0f);
    EXPECT_EQ(segment_radius(s, 0), std::optional<float>(1.0f));
    // A missing radius is reported as absent, not as 0 like a missing position or pan.
    EXPECT_EQ(segment_radius(s, 1), std::nullopt);
    EXPECT_FLOAT_EQ(segment_pan(SegmentParams(1), 5), 0.0f);
}

TEST(SchedulerCore, SpanFollowsTheRateAndTheEnvelopeRule) {
    const SchedulerShared s = corpus();
    const ConcatMatcher concat = make_concat(s);
    struct Case {
        std::size_t segment;
        float rate;
        EnvelopeLength length;
        // Envelope seconds, or with the segment's duration the factor on it.
        double envelope;
    };
    // Each length holds the deviation, the window duration and whether that duration is a factor
    // on the grain's own. In the second row 0.5 s plus half of it gives 0.75 s.
    const Case cases[] = {
        {0, 1.0f, {0.0f, 0.5f, false}, 0.5},  // no deviation: the window duration
        {0, 1.0f, {0.5f, 0.5f, false}, 0.75}, // radius 1 spreads by half
        {1, 2.0f, {0.5f, 0.5f, false}, 0.5},  // no radius: no spread
        {1, 0.5f, {0.0f, 0.25f, true}, 0.25}, // a quarter of the grain
        {1, 1.0f, {0.0f, 9.0f, false}, 2.5},  // at most 2.5 s
    };
    for (const Case& c : cases) {
        const GrainSpan span = grain_span(s, concat, c.segment, false, c.rate, std::nullopt, c.length);
        const double frames = static_cast<double>(span.selection.end - span.selection.start);
        // The selection counts source frames, so a faster rate shortens the grain: 9600 frames at
        // rate 0.5 last 0.4 s, and a factor of 0.25 on that gives an envelope of 0.1 s.
        EXPECT_NEAR(span.duration, frames / 48000.0 / c.rate, 1e-12) << c.segment << " " << c.rate;
        const double expected = c.length.use_segment_duration ? c.envelope * span.duration : c.envelope;
        EXPECT_NEAR(span.envelope_seconds, expected, 1e-6) << c.segment << " " << c.rate;
    }
}

TEST(SchedulerCore, GrainAndEnvelopeCarryTheChoice) {
    SchedulerShared s = corpus();
    // Differs from the 48000 that source time is reckoned with, so the envelope's sample rate
    // shows which of the two it was given.
    s.output_rate = 44100.0;
    const ConcatMatcher concat = make_concat(s);
    const GrainSpan span = grain_span(s, concat, 0, true, 1.5f, std::nullopt, {0.0f, 0.5f, false});
    GrainVoices v = grain_voices(s, SegmentParams(2), 0, span, {3, 0.5f, 1.5f, 1.0f, false, true, 0.25f, 0.75f});
    // A dynamic_cast to a reference throws std::bad_cast on the wrong type, which fails the test.
    // Both references look into v, which must keep its voices until the last check.
    const auto& env = dynamic_cast<const GrainEnvelope&>(*v.envelope);
    EXPECT_FLOAT_EQ(env.duration, span.envelope_seconds);
    EXPECT_FLOAT_EQ(env.offset, 0.25f);
    EXPECT_FLOAT_EQ(env.morph, 0.75f);
    EXPECT_FLOAT_EQ(env.sample_rate, 44100.0f);
    EXPECT_TRUE(env.reverse);
    const auto& grain = dynamic_cast<const SegmentGrain&>(*v.grain);
    EXPECT_FLOAT_EQ(grain.rate(), 1.5f);
    // Reversed: the grain starts at the region's last frame.
    EXPECT_DOUBLE_EQ(grain.position(), static_cast<double>(span.selection.end - 1));
}

// Grain and envelope go into different queues, so one can be accepted and the other refused. The
// refusal has to cover the pair, under either timing.
TEST(SchedulerCore, AGrainWhoseEnvelopeIsRefusedNeverSounds) {
    for (const GrainTiming timing : {GrainTiming::Absolute, GrainTiming::Relative}) {
        const SchedulerShared s = corpus();
        const ConcatMatcher concat = make_concat(s);
        graph::Sequencer grains(2);
        graph::Sequencer envelopes(1, graph::SequencerConfig{16, 1});
        grains.set_sample_rate(48000.0);
        envelopes.set_sample_rate(48000.0);
        auto grain_render = grains.take_render();
        // The envelope queue's one place is taken and never drained.
        ASSERT_TRUE(envelopes.try_push(0.0, 1.0, graph::Fade::Smooth, 0.0, 0.0, std::make_unique<GrainEnvelope>()));
        const GrainSpan span = grain_span(s, concat, 0, false, 1.0f, std::nullopt, {0.0f, 0.5f, false});
        GrainVoices v = grain_voices(s, SegmentParams(2), 0, span, {0, 1.0f, 1.0f, 1.0f, false, false, 0.0f, 0.0f});
        EXPECT_FALSE(push_grain(grains, envelopes, std::move(v), timing, 0.0, span.duration, 0.002, 0.01));
        EXPECT_EQ(rendered(*grain_render, 4096), 0.0f) << static_cast<int>(timing);
        // Silence would also fit a grain that runs with zero output; the count rules that out.
        EXPECT_EQ(grain_render->active(), 0u);
    }
}

TEST(SchedulerCore, BothEventsSpanTheGrain) {
    for (const GrainTiming timing : {GrainTiming::Absolute, GrainTiming::Relative}) {
        const SchedulerShared s = corpus();
        const ConcatMatcher concat = make_concat(s);
        graph::Sequencer grains(2);
        graph::Sequencer envelopes(1);
        auto grain_render = grains.take_render();
        auto envelope_render = envelopes.take_render();
        const GrainSpan span = grain_span(s, concat, 0, false, 1.0f, std::nullopt, {0.0f, 0.5f, false});
        GrainVoices v = grain_voices(s, SegmentParams(2), 0, span, {0, 1.0f, 1.0f, 1.0f, false, false, 0.0f, 0.0f});
        const auto events = push_grain(grains, envelopes, std::move(v), timing, 0.0, span.duration, 0.002, 0.01);
        ASSERT_TRUE(events);
        EXPECT_GT(rendered(*grain_render, 64), 0.0f);
        // The sequencers advance independently, so the envelope needs its own process call. It has
        // one channel, while rendered passes two output pointers.
        std::array<float, graph::kMaxBlock> e{};
        float* out[1] = {e.data()};
        envelope_render->process(graph::kMaxBlock, nullptr, out);
        EXPECT_EQ(grain_render->active(), 1u);
        EXPECT_EQ(envelope_render->active(), 1u);
        // Both end once the grain's span has played.
        rendered(*grain_render, 4800);
        // Segment 0 is 4800 frames long and plays at rate 1, so this many frames on top of the
        // first block carry the envelope past its end.
        for (std::size_t done = 0; done < 4800; done += graph::kMaxBlock)
            envelope_render->process(graph::kMaxBlock, nullptr, out);
        EXPECT_EQ(grain_render->active(), 0u) << static_cast<int>(timing);
        EXPECT_EQ(envelope_render->active(), 0u) << static_cast<int>(timing);
    }
}

} // namespace
} // namespace dsp::mixer::testing
