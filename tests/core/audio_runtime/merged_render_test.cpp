// The multi-source start's merged audio, segment list and rendered output
// pinned to fingerprints: any change to how sources are merged, faded or
// read shows as a changed number here.
#include "runtime_fixture.hpp"

#include "tests/audio_engine/engine/lockstep.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

namespace core::audio_runtime::testing {
namespace {

namespace ac = core::audio_command;
using analysis_types::Segment;

// Starts each scheduler thread 100 ms late, as on a loaded machine: what is
// rendered must not depend on when the threads first get a processor.
dsp::mixer::ThreadStarter late_start() {
    return [](std::function<void()> body) {
        return std::thread([body = std::move(body)] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            body();
        });
    };
}

// The runtime's engines start their threads late and run in step with `steps`.
std::function<void(RuntimeEnv&)> stepped(tests::engine::Lockstep& steps) {
    return [&steps](RuntimeEnv& env) {
        env.start_thread = late_start();
        steps.attach(env);
    };
}

// 64-bit FNV-1a over the bytes of each value, in order.
struct Fingerprint {
    std::uint64_t h = 14695981039346656037ull;
    template <class T>
    void add(const T& v) {
        unsigned char b[sizeof(T)];
        std::memcpy(b, &v, sizeof(T));
        for (unsigned char c : b) h = (h ^ c) * 1099511628211ull;
    }
    template <class T>
    void add_all(const std::vector<T>& v) {
        for (const T& x : v) add(x);
    }
};

struct RenderCase {
    const char* name;
    bool burn_fades;
    float layer_rate;
    std::uint64_t audio;    // merged mid and side
    std::uint64_t segments; // merged segment list
    std::uint64_t output;   // 400 ms of rendered stereo
};

// Three sources (the third at another rate, so it is resampled), segments
// reaching each source's end, loops on every segment at full level.
TEST(MergedRender, StaysAsRecorded) {
    const RenderCase cases[] = {
        {"fades", true, 1.0f, 0xdb11142c3280e903ull, 0xd3c1f68964ce98e3ull, 0x085be8c5240ca17dull},
        {"fades, rates apart", true, 1.37f, 0xdb11142c3280e903ull, 0xd3c1f68964ce98e3ull, 0x2513be3911812610ull},
        {"no fades", false, 0.71f, 0x00a93e86d95536baull, 0xd3c1f68964ce98e3ull, 0xac340b86d9b0beb8ull},
    };
    // Merged by the start itself, or ahead of it from the loaded slots.
    for (const auto& c : cases)
        for (const bool ahead : {false, true}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(ahead ? "merged ahead" : "merged by the start");
            tests::engine::Lockstep steps;
            RuntimeFixture f(stepped(steps));
            f.files["a.wav"] = noise_audio(22050, 44100, 1);
            f.files["b.wav"] = noise_audio(13001, 44100, 2);
            f.files["c.wav"] = noise_audio(24000, 48000, 3);
            f.send(ac::SetSegmentBurnFades{c.burn_fades});
            for (std::uint8_t slot = 0; slot < 4; ++slot) f.send(ac::SetLayerRate{c.layer_rate, slot});
            const std::vector<MultiSourceSlot> sources{MultiSourceSlot{0, "a.wav", cut(22050, 2205)},
                                                       MultiSourceSlot{1, "b.wav", cut(13001, 1733)},
                                                       MultiSourceSlot{2, "c.wav", cut(24000, 3001)}};
            if (ahead) {
                for (const auto& s : sources) {
                    ac::LoadSourceSlot load;
                    load.slot = static_cast<std::uint8_t>(s.slot_at(0));
                    load.path = s.path;
                    load.segments = s.segments;
                    f.send(load);
                }
                f.state->when_idle();
                f.state->ahead.wait_idle();
            }
            f.send(ac::StartMulti{sources, false});
            ASSERT_TRUE(f.state->engine);
            EXPECT_EQ(f.state->cache.start_merges, ahead ? 0u : 1u);
            auto& engine = *f.state->engine;
            const auto& segs = engine.segments();
            f.send(ac::SetLoopLevels{std::vector<float>(segs.ranges.size(), 1.0f)});
            steps.settle();

            Fingerprint audio, segments, output;
            audio.add(segs.audio->sample_rate);
            audio.add_all(segs.audio->mid);
            audio.add_all(segs.audio->side);
            for (const auto& r : segs.ranges) {
                segments.add(r.first);
                segments.add(r.second);
            }
            segments.add_all(segs.slots);
            auto* stream = f.host->last_stream();
            float loudest = 0.0f;
            for (int ms = 0; ms < 400; ++ms) {
                const auto block = stream->pump_as<float>(48);
                for (float v : block) loudest = std::max(loudest, std::fabs(v));
                output.add_all(block);
                steps.step();
            }
            steps.release();
            EXPECT_GT(loudest, 0.01f); // the loops sound
            EXPECT_EQ(audio.h, c.audio) << std::hex << "0x" << audio.h;
            EXPECT_EQ(segments.h, c.segments) << std::hex << "0x" << segments.h;
            EXPECT_EQ(output.h, c.output) << std::hex << "0x" << output.h;
        }
}

// What each way of starting playback plays, pinned to fingerprints: the
// engine's audio (one slot's faded audio, or the merged buffer) and a
// minute of its rendered output. However the decoded records are shared,
// faded or merged, these numbers stay.
TEST(PlaybackRender, AMinuteStaysAsRecorded) {
    struct Case {
        const char* name;
        bool burn_fades;
        std::function<void(RuntimeFixture&)> start;
        std::uint64_t audio;  // the engine's mid and side
        std::uint64_t output; // a minute of rendered stereo
    };
    const auto load = [](RuntimeFixture& f, std::uint8_t slot, const char* path, std::uint64_t frames,
                         std::uint64_t step, bool activate) {
        ac::LoadSourceSlot c;
        c.slot = slot;
        c.path = path;
        c.segments = cut(frames, step);
        c.activate = activate;
        f.send(c);
    };
    const Case cases[] = {
        {"loops over one file", true,
         [](RuntimeFixture& f) {
             f.send(ac::StartLoops{"a.wav", cut(22050, 2205)});
         },
         0x6851fa3a7338d71dull, 0xdb240e09262b4fe8ull},
        {"loops over one file, no fades", false,
         [](RuntimeFixture& f) {
             f.send(ac::StartLoops{"a.wav", cut(22050, 2205)});
         },
         0xece6036f785ed097ull, 0x91e829f713ca319cull},
        {"a slot loaded and activated", true, [&](RuntimeFixture& f) { load(f, 1, "c.wav", 24000, 3001, true); },
         0xe286a041d8a43c41ull, 0x67d1a1d0ebb1bce3ull},
        {"the second of two loaded slots activated", true,
         [&](RuntimeFixture& f) {
             load(f, 0, "a.wav", 22050, 2205, false);
             load(f, 2, "b.wav", 13001, 1733, false);
             f.state->when_idle();
             f.state->ahead.wait_idle();
             f.send(ac::ActivateSourceSlot{2, 40});
         },
         0x51db28d578554965ull, 0x12968d19e298424bull},
        {"two loaded slots merged ahead", true,
         [&](RuntimeFixture& f) {
             load(f, 0, "a.wav", 22050, 2205, false);
             load(f, 1, "c.wav", 24000, 3001, false);
             f.state->when_idle();
             f.state->ahead.wait_idle();
             f.send(ac::StartMulti{
                 {MultiSourceSlot{0, "a.wav", cut(22050, 2205)}, MultiSourceSlot{1, "c.wav", cut(24000, 3001)}},
                 false});
         },
         0x9ac5a09324aff44full, 0xef066089cd2cabcdull},
        {"one source merged, no fades", false,
         [](RuntimeFixture& f) {
             f.send(ac::StartMulti{{MultiSourceSlot{0, "b.wav", cut(13001, 1733)}}, false});
         },
         0x36629e2d55396f05ull, 0x105afa5bc109b866ull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tests::engine::Lockstep steps;
        RuntimeFixture f(stepped(steps));
        f.files["a.wav"] = noise_audio(22050, 44100, 1);
        f.files["b.wav"] = noise_audio(13001, 44100, 2);
        f.files["c.wav"] = noise_audio(24000, 48000, 3);
        f.send(ac::SetSegmentBurnFades{c.burn_fades});
        f.send(ac::SetLayerRate{1.21f, 2});
        c.start(f);
        ASSERT_TRUE(f.state->engine);
        const auto& segs = f.state->engine->segments();
        f.send(ac::SetLoopLevels{std::vector<float>(segs.ranges.size(), 1.0f)});
        steps.settle();

        Fingerprint audio, output;
        audio.add(segs.audio->sample_rate);
        audio.add_all(segs.audio->mid);
        audio.add_all(segs.audio->side);
        auto* stream = f.host->last_stream();
        float loudest = 0.0f;
        for (int ms = 0; ms < 60000; ++ms) {
            const auto block = stream->pump_as<float>(48);
            for (float v : block) loudest = std::max(loudest, std::fabs(v));
            output.add_all(block);
            steps.step();
        }
        steps.release();
        EXPECT_GT(loudest, 0.01f);
        EXPECT_EQ(audio.h, c.audio) << std::hex << "0x" << audio.h;
        EXPECT_EQ(output.h, c.output) << std::hex << "0x" << output.h;
    }
}

// A start from the same decoded records, segments and fade flag as the
// running engine's takes its merged audio again; any other input merges anew.
TEST(MergedRender, RepeatedStartsShareTheMergedAudio) {
    struct Change {
        const char* name;
        std::function<void(RuntimeFixture&, std::vector<MultiSourceSlot>&)> apply;
        bool shared;
    };
    const Change changes[] = {
        {"nothing", [](RuntimeFixture&, std::vector<MultiSourceSlot>&) {}, true},
        {"a settings change",
         [](RuntimeFixture& f, std::vector<MultiSourceSlot>&) {
             f.send(ac::SetLayerRate{2.0f, 0});
         },
         true},
        {"rms, points and pans",
         [](RuntimeFixture&, std::vector<MultiSourceSlot>& s) {
             s[0].rms = std::vector<float>{0.5f};
             s[1].pans = std::vector<float>{1.0f};
         },
         true},
        {"another slot number", [](RuntimeFixture&, std::vector<MultiSourceSlot>& s) { s[1].slot = 3; }, true},
        {"one segment moved", [](RuntimeFixture&, std::vector<MultiSourceSlot>& s) { s[1].segments[2].end -= 1; },
         false},
        {"a segment more",
         [](RuntimeFixture&, std::vector<MultiSourceSlot>& s) {
             s[0].segments.push_back({0, 10});
         },
         false},
        {"the order", [](RuntimeFixture&, std::vector<MultiSourceSlot>& s) { std::swap(s[0], s[1]); }, false},
        {"the fade flag",
         [](RuntimeFixture& f, std::vector<MultiSourceSlot>&) { f.send(ac::SetSegmentBurnFades{false}); }, false},
        {"a source left out", [](RuntimeFixture&, std::vector<MultiSourceSlot>& s) { s[1].path = "missing.wav"; },
         false},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        RuntimeFixture f;
        f.files["a.wav"] = noise_audio(22050, 44100, 1);
        f.files["c.wav"] = noise_audio(24000, 48000, 3);
        f.send(ac::SetSegmentBurnFades{true});
        std::vector<MultiSourceSlot> sources{MultiSourceSlot{0, "a.wav", cut(22050, 2205)},
                                             MultiSourceSlot{1, "c.wav", cut(24000, 3001)}};
        f.send(ac::StartMulti{sources, false});
        ASSERT_TRUE(f.state->engine);
        const audio_io::AudioDataPtr first = f.state->engine->segments().audio;
        const auto first_concat = f.state->engine->segments().concat;
        const std::vector<float> first_mid = first->mid;
        c.apply(f, sources);
        f.send(ac::StartMulti{sources, false});
        ASSERT_TRUE(f.state->engine);
        const auto& again = f.state->engine->segments();
        EXPECT_EQ(again.audio == first, c.shared);
        EXPECT_EQ(again.concat == first_concat, c.shared); // the cut points of the same audio and segments
        EXPECT_EQ(first->mid, first_mid);                  // never changed in place
        if (c.shared) {
            EXPECT_EQ(again.ranges.size(), cut(22050, 2205).size() + cut(24000, 3001).size());
        }
    }
}

} // namespace
} // namespace core::audio_runtime::testing
