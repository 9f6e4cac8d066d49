// Renders the engine session offline on the fake host and writes it as a
// WAV file with a marker at each phase: tarvix-engine-harness [out.wav].
#include "dsp/mixer/cloud_stats.hpp"
#include "dsp/recorder/bus.hpp"
#include "platform/audio/fake_host.hpp"
#include "core/wav_markers.hpp"
#include "tests/audio_engine/engine/lockstep.hpp"
#include "tests/audio_engine/harness/harness.hpp"

#include <algorithm>
#include <cstdio>

// Returns 1 if the engine does not start or the file cannot be written, with the reason on stderr.
int main(int argc, char** argv) {
    const std::string out = argc > 1 ? argv[1] : "engine-session.wav";
    constexpr std::uint32_t kRate = 48000;
    platform::audio::FakeHost host;
    auto [events, events_rx] = lib::unbounded<core::RecordingEvent>();
    dsp::recorder::RecorderBus bus(events);
    auto stats = std::make_shared<dsp::mixer::CloudStats>();
    tests::engine::Lockstep steps;
    audio_engine::EngineHost engine_host;
    engine_host.audio = &host;
    // Attached before the start, because the start is what receives engine_host.
    steps.attach(engine_host);
    const auto corpus = tests::harness::make_corpus(24, kRate);
    auto started =
        audio_engine::SegmentEngine::start(tests::harness::corpus_config(corpus), stats, nullptr, bus, engine_host);
    if (!started) {
        std::fprintf(stderr, "engine start failed: %s\n", started.error().c_str());
        return 1;
    }
    auto engine = std::move(started).value();
    steps.settle();
    std::vector<float> samples;
    std::uint64_t most_grains = 0;
    // Looked up after the start, which is what opens the stream.
    auto* stream = host.last_stream();
    const auto marks = tests::harness::run_session(engine, corpus, [&](std::size_t ms) {
        for (std::size_t k = 0; k < ms; ++k) {
            // One millisecond is 48 frames. Rendering and stepping the schedulers take turns at
            // that grain, so the output does not depend on how fast the machine runs.
            const auto v = stream->pump_as<float>(kRate / 1000);
            samples.insert(samples.end(), v.begin(), v.end());
            steps.step();
        }
        // Read once at the end of each wait, so the printed figure is the largest of those
        // readings.
        most_grains = std::max<std::uint64_t>(most_grains, stats->active_events.load());
    });
    // The threads are let go before stop(), which waits for them to end.
    steps.release();
    engine.stop();
    std::vector<std::uint32_t> offsets;
    std::vector<std::string> labels;
    for (const auto& m : marks) {
        // Multiplied before dividing, in 64 bits: a mark at 1500 ms lands on frame 72000.
        offsets.push_back(static_cast<std::uint32_t>(m.at_ms * kRate / 1000));
        labels.push_back(m.label);
    }
    if (auto w = core::write_wav_with_markers_interleaved(out, samples, kRate, 2, offsets, labels); !w) {
        std::fprintf(stderr, "%s\n", w.error().c_str());
        return 1;
    }
    // The samples are interleaved stereo, so half their number is the frame count.
    std::printf("%s: %zu frames, at most %llu events sounding\n", out.c_str(), samples.size() / 2,
                static_cast<unsigned long long>(most_grains));
    return 0;
}
