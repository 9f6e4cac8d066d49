// The whole engine on the fake host at 48 kHz in 256-frame buffers, its
// schedulers stepped once per millisecond of rendered audio: the cloud at
// its cap of 200 grains with eight one-shots, and four looping layers.
// Counters give the render callback's cost as a fraction of real time
// (thread CPU time), its worst buffer, and its heap and lock use. Also the
// engine start over 10,000 segments.
#include "dsp/mixer/cloud_stats.hpp"
#include "dsp/recorder/bus.hpp"
#include "platform/audio/fake_host.hpp"
#include "tests/audio_engine/engine/lockstep.hpp"
#include "tests/audio_engine/harness/harness.hpp"
#include "tests/support/alloc_watch.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kFrames = 256;

// Counts only the calling thread's CPU time, so time spent preempted, or work on other threads,
// stays out of the render cost.
double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// Members are destroyed in reverse order, so the host, bus and stats handed to the engine outlive
// it. The bus is built from events and must stay declared after it.
struct Bench {
    platform::audio::FakeHost host;
    lib::Sender<core::RecordingEvent> events = lib::unbounded<core::RecordingEvent>().first;
    dsp::recorder::RecorderBus bus{events};
    std::shared_ptr<dsp::mixer::CloudStats> stats = std::make_shared<dsp::mixer::CloudStats>();
    tests::engine::Lockstep steps;
    std::optional<audio_engine::SegmentEngine> engine;

    // The lockstep is released while the engine still exists, and only then is the engine
    // destroyed.
    ~Bench() {
        steps.release();
        engine.reset();
    }

    // Returns false and leaves engine empty when the start fails. The lockstep has to be attached
    // to h before the start, which receives h, and is settled once the engine exists.
    bool start(const tests::harness::Corpus& corpus, bool lockstep) {
        audio_engine::EngineHost h;
        h.audio = &host;
        if (lockstep) steps.attach(h);
        // Minimum and maximum are both 256, which leaves the engine no other buffer size to
        // choose.
        host.script().config.buffer_sizes = platform::audio::BufferSizeRange{kFrames, kFrames};
        auto r = audio_engine::SegmentEngine::start(tests::harness::corpus_config(corpus), stats, nullptr, bus, h);
        if (!r) return false;
        engine.emplace(std::move(r).value());
        if (lockstep) steps.settle();
        return true;
    }
};

// Argument 1 runs the cloud with one-shots, 0 the four looping layers. The benchmark thread calls
// the render callback itself and steps the schedulers between buffers, so the two do not overlap.
void BM_EngineRender(benchmark::State& state) {
    const bool cloud = state.range(0) == 1;
    const auto corpus = tests::harness::make_corpus(400, kRate);
    Bench b;
    if (!b.start(corpus, true)) {
        state.SkipWithError("engine start failed");
        return;
    }
    auto& e = *b.engine;
    auto* stream = b.host.last_stream();
    const std::size_t n = corpus.segments.size();
    std::vector<float> levels(n, 0.0f);
    if (cloud) {
        // Levels run from 0.5 to 1.0 in a cycle of seven: segment 0 gets 0.5, segment 3 gets 0.75,
        // segment 6 gets 1.0. No segment is left silent.
        for (std::size_t i = 0; i < n; ++i) levels[i] = 0.5f + 0.5f * static_cast<float>(i % 7) / 6.0f;
        e.set_max_grains(200);
        e.set_cloud_cost(3);
        e.set_cloud_density(1.0f);
        e.set_cloud_iris(1.0f);
        e.set_window_duration(0.6f);
        e.set_cloud_mode(true);
    } else {
        for (std::size_t i = 0; i < 4; ++i) levels[i] = 0.8f; // one loudest segment per slot
        e.set_layer_rate(1, 1.5f);
        e.set_oversampling_mode(2);
    }
    e.set_levels(levels);
    e.set_delay_mix(0.2f);
    double elapsed_ms = 0.0, stepped_ms = 0.0;
    // A buffer lasts 5.33 ms, so each call makes five or six steps of 1 ms; the fraction left over
    // carries into the next call.
    auto advance = [&] {
        elapsed_ms += 1000.0 * kFrames / kRate;
        while (stepped_ms + 1.0 <= elapsed_ms) {
            b.steps.step();
            stepped_ms += 1.0;
        }
    };
    // Warm up: the cloud fills to its cap, the loops start.
    for (int k = 0; k < 400; ++k) {
        (void)stream->pump(kFrames);
        advance();
    }
    std::vector<double> cpu;
    const std::size_t buffers = 10 * kRate / kFrames; // 10 s
    // Reserved for all 1,875 buffers because the push_back below runs while allocations are
    // watched; growth there would be counted as the renderer's. clear() keeps the capacity.
    cpu.reserve(buffers);
    tests::support::WatchCounts counts;
    std::size_t oneshot_at = 0;
    for (auto _ : state) {
        cpu.clear();
        // Drops whatever was counted before this pass, such as during warm-up.
        tests::support::reset_watch_counts();
        for (std::size_t k = 0; k < buffers; ++k) {
            // Eight one-shots sound at any time (each 80..240 ms, one every 25 ms).
            if (cloud && k % 5 == 0) {
                // Five buffers last 26.7 ms. The index is raised here, before the slot is worked
                // out, so the first shot plays segment 0 in slot 1; after the last segment the
                // list starts again.
                const auto& s = corpus.segments[oneshot_at++ % n];
                e.play_segment_once(oneshot_at % 4, s.first, s.second, 0.8f);
            }
            // The callback is called directly, not through pump, so that the clock and the watch
            // enclose nothing of the host's. The buffer is allocated on first use, before the
            // watch begins, and holds two samples per frame.
            auto& render = stream->render_callback();
            static thread_local std::vector<float> buffer(kFrames * 2);
            platform::audio::OutputBuffer out{buffer.data(), buffer.size(), platform::audio::SampleFormat::F32};
            double c0;
            {
                // Watches until the closing brace, so the one-shot call above and the scheduler
                // steps below are not counted.
                tests::support::AllocWatch watch;
                c0 = thread_cpu_seconds();
                render(out);
                cpu.push_back(thread_cpu_seconds() - c0);
            }
            benchmark::DoNotOptimize(buffer.data());
            advance();
        }
        counts = tests::support::watch_counts();
    }
    const double period = static_cast<double>(kFrames) / kRate;
    double total = 0.0;
    for (double c : cpu) total += c;
    // Sorting puts the median at index 937 of 1,875 and the worst buffer at the end.
    std::sort(cpu.begin(), cpu.end());
    // CPU time over audio time: 0.5 s spent on the 10 s rendered gives 0.05.
    state.counters["realtime_fraction"] = total / (period * static_cast<double>(cpu.size()));
    state.counters["median_buffer_rt"] = cpu[cpu.size() / 2] / period;
    state.counters["worst_buffer_rt"] = cpu.back() / period;
    state.counters["render_allocs"] = counts.allocs;
    state.counters["render_locks"] = counts.locks;
    state.counters["active_grains"] = static_cast<double>(b.stats->active_events.load());
    state.counters["sounding_oneshots"] = static_cast<double>(e.sounding_previews());
}
BENCHMARK(BM_EngineRender)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

// Measures the start alone, without lockstep, for as many segments as the argument says. Host, bus
// and stats are built once and serve every iteration.
void BM_EngineStart(benchmark::State& state) {
    const auto corpus = tests::harness::make_corpus(static_cast<std::size_t>(state.range(0)), 44100);
    platform::audio::FakeHost host;
    auto events = lib::unbounded<core::RecordingEvent>().first;
    dsp::recorder::RecorderBus bus(events);
    auto stats = std::make_shared<dsp::mixer::CloudStats>();
    for (auto _ : state) {
        audio_engine::EngineHost h;
        h.audio = &host;
        auto r = audio_engine::SegmentEngine::start(tests::harness::corpus_config(corpus), stats, nullptr, bus, h);
        if (!r) {
            state.SkipWithError(r.error().c_str());
            return;
        }
        // Tearing the engine down is kept out of the timing. The engine is moved into a scoped
        // local, so it is gone before the clock resumes and the next one starts on the same host.
        state.PauseTiming();
        { auto gone = std::move(r).value(); }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EngineStart)->Arg(10)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
