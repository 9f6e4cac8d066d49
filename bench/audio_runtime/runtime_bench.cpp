// The runtime's two costs that scale with the corpus: streaming a level per
// segment every frame, and merging four long sources into one engine.
#include "core/audio_runtime/runtime.hpp"
#include "core/audio_runtime/slot_engines.hpp"
#include "dsp/mixer/cloud_stats.hpp"
#include "platform/audio/fake_host.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <sstream>

namespace {

namespace ac = core::audio_command;
using namespace core::audio_runtime;

std::shared_ptr<const core::audio_io::AudioData> noise(std::size_t frames, std::uint32_t rate) {
    auto a = std::make_shared<core::audio_io::AudioData>();
    a->mid.resize(frames);
    a->side.resize(frames);
    std::uint32_t x = 1;
    for (std::size_t i = 0; i < frames; ++i) {
        x = x * 1664525u + 1013904223u;
        a->mid[i] = static_cast<float>(x >> 8) / 16777216.0f - 0.5f;
        a->side[i] = 0.25f * a->mid[i];
    }
    a->sample_rate = rate;
    a->channels = 2;
    return a;
}

struct Bench {
    explicit Bench(std::map<std::string, std::shared_ptr<const core::audio_io::AudioData>> files_)
        : files(std::move(files_)), recording(lib::unbounded<core::RecordingEvent>()) {
        RuntimeEnv env;
        env.host = host;
        env.err = &sink;
        env.out = &sink;
        env.emit_rate_change = [](const core::SampleRateChangeEvent&) {};
        env.decode = [this](const std::string& p) -> core::Result<core::audio_io::AudioDataPtr> { return files.at(p); };
        dsp::recorder::RecorderBus bus(recording.first);
        state = std::make_unique<RuntimeState>(channel.first, bus, recording.first, bus.control(),
                                               std::make_shared<dsp::mixer::CloudStats>(), std::move(env));
    }
    std::map<std::string, std::shared_ptr<const core::audio_io::AudioData>> files;
    std::shared_ptr<platform::audio::FakeHost> host = std::make_shared<platform::audio::FakeHost>();
    std::ostringstream sink;
    std::pair<core::AudioCommandSender, core::AudioCommandReceiver> channel = core::audio_command_channel();
    std::pair<dsp::recorder::EventSender, dsp::recorder::EventReceiver> recording;
    std::unique_ptr<RuntimeState> state;
};

// 10,000 levels: a sender's send, the runtime's receive and handling, the
// engine's level bytes and focus. Frame budget at 60 Hz: 16.67 ms. The
// fraction counters print as times: "1000us" reads 0.001 of the budget.
void BM_SetLoopLevels10k(benchmark::State& st) {
    constexpr std::size_t n = 10000;
    Bench b({{"a.wav", noise(n * 100, 48000)}});
    ac::LoadSourceSlot load{0, "a.wav"};
    for (std::uint64_t k = 0; k < n; ++k) load.segments.push_back({k * 100, k * 100 + 100});
    load.activate = true;
    handle_guarded(*b.state, load);
    std::vector<float> levels(n);
    for (std::size_t i = 0; i < n; ++i) levels[i] = static_cast<float>(i % 97) / 97.0f;
    for (auto _ : st) {
        (void)b.channel.first.send(ac::SetLoopLevels{levels});
        handle_guarded(*b.state, std::move(*b.channel.second.recv()));
    }
    st.counters["frame_fraction"] = benchmark::Counter(static_cast<double>(st.iterations()) / 60.0,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SetLoopLevels10k)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Four 5-minute sources, one at 48 kHz, with 0.5 s segments.
struct FourSources {
    static constexpr std::size_t kSeconds = 300;
    Bench b{{{"a", noise(44100 * kSeconds, 44100)},
             {"b", noise(44100 * kSeconds, 44100)},
             {"c", noise(44100 * kSeconds, 44100)},
             {"d", noise(48000 * kSeconds, 48000)}}};
    std::vector<core::MultiSourceSlot> sources;

    FourSources() {
        std::uint8_t slot = 0;
        for (const char* p : {"a", "b", "c", "d"}) {
            core::MultiSourceSlot s{slot++, p, {}};
            const std::uint64_t frames = b.files.at(p)->mid.size();
            for (std::uint64_t k = 0; k + 22050 <= frames; k += 22050) s.segments.push_back({k, k + 22050});
            sources.push_back(std::move(s));
        }
        for (const auto& s : sources) (void)b.state->cache.get(s.path); // decode excluded
    }
    bool start() {
        const bool ok =
            start_multi_source_engine(sources, b.state->engine, b.state->context(), b.state->cache, true, b.sink)
                .started;
        b.sink.str({});
        return ok;
    }
};

// Seconds of start per second of merged audio (20 minutes).
void count_duration(benchmark::State& st) {
    st.counters["duration_fraction"] =
        benchmark::Counter(static_cast<double>(st.iterations()) * 4.0 * FourSources::kSeconds,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The first start over the decoded sources: the merge with its resampling
// and burn-in fades into fresh memory, and the engine start.
void BM_MultiSourceStartFourFiveMinuteSources(benchmark::State& st) {
    FourSources f;
    for (auto _ : st) {
        st.PauseTiming();
        f.b.state->cache.merged = MergedAudioMemo{}; // as if never merged
        st.ResumeTiming();
        benchmark::DoNotOptimize(f.start());
    }
    count_duration(st);
}
BENCHMARK(BM_MultiSourceStartFourFiveMinuteSources)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A start again over the same sources and segments while the engine plays
// them (loops restarted, settings changed, the device's rate changed): the
// merged audio is taken again; only the lists are merged.
void BM_MultiSourceRestartFourFiveMinuteSources(benchmark::State& st) {
    FourSources f;
    f.start();
    for (auto _ : st) benchmark::DoNotOptimize(f.start());
    count_duration(st);
}
BENCHMARK(BM_MultiSourceRestartFourFiveMinuteSources)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
