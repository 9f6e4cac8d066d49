// The runtime's two costs that scale with the corpus: streaming a level per
// segment every frame, and merging four long sources into one engine.
#include "core/audio_runtime/runtime.hpp"
#include "core/audio_runtime/slot_engines.hpp"
#include "dsp/mixer/cloud_stats.hpp"
#include "platform/audio/fake_host.hpp"
#include "noise_wav.hpp"

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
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
        const bool ok = start_multi_source_engine(sources, b.state->slots, b.state->engine, b.state->context(),
                                                  b.state->cache, true, b.sink)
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

// Four 5-minute WAV files on disk (16-bit stereo; one at 48 kHz), written
// once, with 0.5 s segments.
struct WavSources {
    std::string dir;
    std::vector<core::MultiSourceSlot> sources;

    WavSources() {
        char name[] = "/tmp/tarvix-bench-merge-XXXXXX";
        dir = ::mkdtemp(name) ? name : "/tmp";
        std::uint8_t slot = 0;
        for (const std::uint32_t rate : {44100u, 44100u, 44100u, 48000u}) {
            const std::string path = dir + "/" + std::string(1, static_cast<char>('a' + slot)) + ".wav";
            bench::audio_runtime::write_noise_wav(path, rate, static_cast<std::uint64_t>(rate) * FourSources::kSeconds,
                                                  slot + 1u);
            core::MultiSourceSlot s{slot++, path, {}};
            const std::uint64_t frames = static_cast<std::uint64_t>(rate) * FourSources::kSeconds;
            for (std::uint64_t k = 0; k + 22050 <= frames; k += 22050) s.segments.push_back({k, k + 22050});
            sources.push_back(std::move(s));
        }
    }
    ~WavSources() {
        for (const auto& s : sources) std::remove(s.path.c_str());
        ::rmdir(dir.c_str());
    }
};

// A runtime over the real decoder.
std::unique_ptr<Bench> wav_runtime() {
    auto b = std::make_unique<Bench>(std::map<std::string, std::shared_ptr<const core::audio_io::AudioData>>{});
    RuntimeEnv env;
    env.host = b->host;
    env.err = &b->sink;
    env.out = &b->sink;
    env.emit_rate_change = [](const core::SampleRateChangeEvent&) {};
    dsp::recorder::RecorderBus bus(b->recording.first);
    b->state = std::make_unique<RuntimeState>(b->channel.first, bus, b->recording.first, bus.control(),
                                              std::make_shared<dsp::mixer::CloudStats>(), std::move(env));
    return b;
}

double seconds_of(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The process's peak resident memory since the last reset, in MB.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peak_memory_mb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0.0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// The start of loops over the four files as the user meets it, from the
// request to "[start_multi/ok]", in paired alternating runs on fresh
// runtimes. Cold: nothing decoded yet, so the start decodes, merges and
// starts the engine. Tarvix: the four slots were loaded (as after an
// analysis or a session load) and the runtime fell idle, so their merged
// audio was made on its worker; the start picks it up. Counters: both
// medians in ms, their ratio, and each side's peak resident memory in MB
// (the cold one over the start, Tarvix's over loading and the start).
void BM_MultiSourceStartOverCold(benchmark::State& st) {
    static WavSources wavs;
    std::vector<double> cold, warm, cold_peak, warm_peak;
    for (auto _ : st) {
        {
            auto b = wav_runtime();
            reset_peak_memory();
            cold.push_back(seconds_of([&] { handle_guarded(*b->state, ac::StartMulti{wavs.sources, false}); }));
            cold_peak.push_back(peak_memory_mb());
            if (b->sink.str().find("[start_multi/ok]") == std::string::npos) st.SkipWithError("cold start failed");
        }
        {
            auto b = wav_runtime();
            reset_peak_memory();
            for (const auto& s : wavs.sources) {
                ac::LoadSourceSlot load{static_cast<std::uint8_t>(*s.slot), s.path};
                load.segments = s.segments;
                handle_guarded(*b->state, load);
            }
            b->state->when_idle();
            b->state->ahead.wait_idle();
            b->sink.str({});
            warm.push_back(seconds_of([&] { handle_guarded(*b->state, ac::StartMulti{wavs.sources, false}); }));
            warm_peak.push_back(peak_memory_mb());
            if (b->sink.str().find("[start_multi/ok]") == std::string::npos) st.SkipWithError("start failed");
        }
    }
    st.counters["tarvix_ms"] = 1000.0 * median(warm);
    st.counters["cold_ms"] = 1000.0 * median(cold);
    st.counters["over_cold"] = median(warm) / median(cold);
    st.counters["tarvix_peak_mb"] = median(warm_peak);
    st.counters["cold_peak_mb"] = median(cold_peak);
}
BENCHMARK(BM_MultiSourceStartOverCold)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
