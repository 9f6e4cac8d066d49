// Resident memory while long sources play, against their decoded size (mid
// and side as 32-bit floats, 8 bytes a frame): one and four 45-minute stereo
// 44.1 kHz WAV files, each prepared first (its rough form read and its
// overview drawn), decoded through the application state's cache as an
// analysis does, then played by the runtime (loops over the one file; the
// four loaded into slots, merged ahead while the runtime is idle and
// started together), and their overviews drawn again while they play.
// Counters, in MB: Tarvix's resident memory while playing and its peak from
// the first decode on (both above what the process held before), the
// reference (the decoded size) and each ratio; and the seconds the four
// files' preparations and overview requests took while they played
// (prepare_s, overview_s: all four together). The
// four-source case needs about 10 GB free and is skipped without it.
#include "noise_wav.hpp"
#include "commands/analysis/prepare.hpp"
#include "core/audio_io/audio_store.hpp"
#include "core/audio_io/memory_budget.hpp"
#include "core/audio_runtime/runtime.hpp"
#include "dsp/mixer/cloud_stats.hpp"
#include "globals/services.hpp"
#include "platform/audio/null_host.hpp"
#include "tests/support/audio_fixtures.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace ac = core::audio_command;
namespace ts = tests::support;
using namespace core::audio_runtime;

constexpr std::uint32_t kRate = 44100;
constexpr std::uint64_t kFrames = 45ull * 60 * kRate;
constexpr double kMB = 1024.0 * 1024.0;
constexpr std::uint64_t kBins = 2048;

// VmRSS or VmHWM of this process, in bytes.
double status_bytes(const char* field) {
    std::ifstream in("/proc/self/status");
    const std::string key = std::string(field) + ":";
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) * 1024.0;
    return 0.0;
}
// The peak starts again from what is resident now.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The application state over a handle of its own and a runtime on the null
// device, sharing one store of decoded audio as the program's start-up
// makes them.
struct Program {
    Program() {
        app->manage(state);
        RuntimeEnv env;
        env.host = host;
        env.err = &sink;
        env.out = &sink;
        env.emit_rate_change = [](const core::SampleRateChangeEvent&) {};
        env.emit_start_failed = [](const core::AudioStartFailedEvent&) {};
        env.store = store;
        dsp::recorder::RecorderBus bus(recording.first);
        runtime = std::make_unique<RuntimeState>(channel.first, bus, recording.first, bus.control(),
                                                 std::make_shared<dsp::mixer::CloudStats>(), std::move(env));
    }
    ~Program() { runtime->stop_engine(); }

    // What opening `path` does: its rough form read and its overview drawn.
    bool prepare(const std::string& path) const {
        return commands::analysis::prepare_audio_job({path, kBins}, lib::unbounded<std::uint8_t>().first, services)
            .ok();
    }
    // A layer's overview drawn again.
    bool draw(const std::string& path) const {
        return commands::analysis::get_waveform_overview_job({path, kBins}, lib::unbounded<std::uint8_t>().first,
                                                             services)
            .ok();
    }
    // What an analysis of `path` leaves behind: the decode in the state's cache.
    bool analyse(const std::string& path) const { return services.get_audio_cached(path).ok(); }
    void send(core::AudioCommand c) { handle_guarded(*runtime, std::move(c)); }
    // What the runtime thread does when no command waits.
    void idle() {
        runtime->when_idle();
        runtime->ahead.wait_idle();
    }

    std::shared_ptr<core::audio_io::AudioStore> store =
        std::make_shared<core::audio_io::AudioStore>(core::audio_io::default_audio_budget());
    std::shared_ptr<globals::AppHandle> app = std::make_shared<globals::AppHandle>();
    std::shared_ptr<globals::Managed<globals::VqmAppState>> state =
        std::make_shared<globals::Managed<globals::VqmAppState>>(globals::AudioSender{}, nullptr, nullptr, store);
    globals::Services services{[h = app] { return h; }};
    std::shared_ptr<platform::audio::AudioHost> host = platform::audio::make_null_host();
    std::ostringstream sink;
    std::pair<core::AudioCommandSender, core::AudioCommandReceiver> channel = core::audio_command_channel();
    std::pair<dsp::recorder::EventSender, dsp::recorder::EventReceiver> recording =
        lib::unbounded<core::RecordingEvent>();
    std::unique_ptr<RuntimeState> runtime;
};

std::vector<analysis_types::Segment> half_seconds() {
    std::vector<analysis_types::Segment> s;
    for (std::uint64_t k = 0; k + kRate / 2 <= kFrames; k += kRate / 2) s.push_back({k, k + kRate / 2});
    return s;
}

void BM_PlayingMemory(benchmark::State& st) {
    const auto sources = static_cast<std::size_t>(st.range(0));
    const double decoded = static_cast<double>(sources * kFrames * 2 * sizeof(float));
    // Room for the goal's peak and some to spare; a busy machine skips.
    const double needed = 2.6 * decoded + 1024.0 * kMB;
    if (static_cast<double>(core::audio_io::available_memory_bytes()) < needed) {
        st.SkipWithError("not enough memory available for this case");
        return;
    }
    ts::TempDir dir;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < sources; ++i) {
        paths.push_back(dir.file("long" + std::to_string(i) + ".wav"));
        bench::audio_runtime::write_noise_wav(paths.back(), kRate, kFrames, static_cast<std::uint32_t>(i + 1));
    }
    const auto segments = half_seconds();
    double playing = 0.0, peak = 0.0, prepare_s = 0.0, overview_s = 0.0;
    for (auto _ : st) {
        Program p;
        const double before = status_bytes("VmRSS");
        reset_peak();
        for (std::size_t i = 0; i < sources; ++i) {
            if (!p.prepare(paths[i]) || !p.analyse(paths[i])) return st.SkipWithError("decode failed");
            if (sources > 1) {
                ac::LoadSourceSlot load;
                load.slot = static_cast<std::uint8_t>(i);
                load.path = paths[i];
                load.segments = segments;
                p.send(load);
            }
        }
        if (sources == 1) {
            p.send(ac::StartLoops{paths[0], segments});
        } else {
            p.idle();
            std::vector<core::MultiSourceSlot> multi;
            for (std::size_t i = 0; i < sources; ++i)
                multi.push_back(core::MultiSourceSlot{static_cast<std::uint8_t>(i), paths[i], segments});
            p.send(ac::StartMulti{multi, false});
        }
        if (!p.runtime->engine) return st.SkipWithError("start failed");
        p.idle();
        const auto preparing = std::chrono::steady_clock::now();
        for (const auto& path : paths)
            if (!p.prepare(path)) return st.SkipWithError("prepare failed");
        const auto drawing = std::chrono::steady_clock::now();
        for (const auto& path : paths)
            if (!p.draw(path)) return st.SkipWithError("overview failed");
        prepare_s = std::chrono::duration<double>(drawing - preparing).count();
        overview_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - drawing).count();
        std::this_thread::sleep_for(std::chrono::seconds(1)); // it plays meanwhile
        playing = status_bytes("VmRSS") - before;
        peak = status_bytes("VmHWM") - before;
    }
    st.counters["tarvix_mb"] = playing / kMB;
    st.counters["decoded_mb"] = decoded / kMB;
    st.counters["ratio"] = playing / decoded;
    st.counters["tarvix_peak_mb"] = peak / kMB;
    st.counters["peak_ratio"] = peak / decoded;
    st.counters["prepare_s"] = prepare_s;
    st.counters["overview_s"] = overview_s;
}
BENCHMARK(BM_PlayingMemory)->Arg(1)->Arg(4)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
