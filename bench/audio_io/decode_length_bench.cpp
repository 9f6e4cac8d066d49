// Full decoding of 44.1 kHz stereo 16-bit WAV files of 1 to 60 minutes beside
// the ffmpeg tool decoding the same file to f32le, to show that decode time
// and peak memory grow linearly with the length.
//
// Counters: user_s and sys_s, the CPU seconds per decode (of the ffmpeg
// process for the reference); frames decoded; and peak_over_samples = the growth of the
// process's peak resident memory during one decode divided by the size of
// the decoded samples (8 bytes per frame); 1.0 means no memory beyond the
// result itself.
//
// BM_DecodeOverFfmpeg is the comparison itself: paired, alternating wall-clock
// runs of the full decode and of the ffmpeg tool on the same file, so both see
// the same load on the machine; over_ffmpeg is the ratio of the medians.
//
// BM_RoughDecodeMinutes is the direct WAV reader's rough decode (1000 bins)
// of the same files, from the page cache (Arg 0 of the pair) or with the
// file's cached pages dropped before each run (1), so it is read from disk.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <fcntl.h>
#include <unistd.h>
#include <variant>
#include <vector>

#include "core/audio_io/decode.hpp"
#include "core/audio_io/rough_pcm.hpp"
#include "tests/support/audio_fixtures.hpp"

namespace {

namespace ts = tests::support;
using namespace core::audio_io;

constexpr std::uint32_t kRate = 44100;

// One file per length, written once in one-second blocks (a whole file of
// doubles would need 2.5 GB at 60 minutes).
const std::string& wav_of_minutes(int minutes) {
    static ts::TempDir dir;
    static std::map<int, std::string> files;
    auto it = files.find(minutes);
    if (it != files.end()) return it->second;

    const std::string path = dir.file(std::to_string(minutes) + "min.wav");
    const std::uint64_t frames = std::uint64_t{60} * kRate * static_cast<std::uint64_t>(minutes);
    const ts::PcmFormat format{kRate, 2, 16};
    ts::WavOptions options;
    options.data_size = static_cast<std::uint32_t>(frames * 4);
    ts::Bytes header = ts::make_wav(format, {}, options);
    const std::uint32_t riff = static_cast<std::uint32_t>(header.size() - 8 + frames * 4);
    for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<std::uint8_t>(riff >> (8 * i));

    // Two tones with whole periods per second, so the block repeats seamlessly.
    std::vector<double> second(2 * kRate);
    for (std::uint32_t i = 0; i < kRate; ++i) {
        const double t = static_cast<double>(i) / kRate;
        second[2 * i] = 0.5 * std::sin(2 * M_PI * 220.0 * t);
        second[2 * i + 1] = 0.4 * std::sin(2 * M_PI * 331.0 * t);
    }
    const ts::Bytes block = ts::encode_pcm(format, second);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    for (int s = 0; s < 60 * minutes; ++s)
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    return files.emplace(minutes, path).first->second;
}

// User and system CPU seconds of `who` (RUSAGE_THREAD, RUSAGE_SELF or RUSAGE_CHILDREN):
// on a loaded machine these say more than the wall clock.
struct CpuTimes {
    double user = 0.0;
    double sys = 0.0;
};
CpuTimes cpu_times(int who) {
    rusage r{};
    ::getrusage(who, &r);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return {seconds(r.ru_utime), seconds(r.ru_stime)};
}

void report_cpu(benchmark::State& state, const CpuTimes& before, const CpuTimes& after) {
    const double n = static_cast<double>(state.iterations());
    state.counters["user_s"] = (after.user - before.user) / n;
    state.counters["sys_s"] = (after.sys - before.sys) / n;
}

// Resident-set figures of this process in bytes: "VmRSS" or "VmHWM".
std::uint64_t status_bytes(const std::string& key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key + ":", 0) == 0) return std::strtoull(line.c_str() + key.size() + 1, nullptr, 10) * 1024;
    return 0;
}

// Lets VmHWM restart from the current resident size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_FullDecodeMinutes(benchmark::State& state) {
    const std::string& path = wav_of_minutes(static_cast<int>(state.range(0)));
    double peak_ratio = 0.0;
    std::size_t frames = 0;
    const CpuTimes before = cpu_times(RUSAGE_THREAD);
    for (auto _ : state) {
        state.PauseTiming();
        reset_peak();
        const std::uint64_t before = status_bytes("VmRSS");
        state.ResumeTiming();
        auto decoded = decode_audio_mono_with_progress(path);
        if (!decoded) return state.SkipWithError(decoded.error().c_str());
        benchmark::DoNotOptimize(decoded.value().mid.data());
        state.PauseTiming();
        frames = decoded.value().mid.size();
        const std::uint64_t peak = status_bytes("VmHWM");
        peak_ratio = static_cast<double>(peak - before) / static_cast<double>(frames * 8);
        decoded = Error{""}; // freed outside the timing
        state.ResumeTiming();
    }
    report_cpu(state, before, cpu_times(RUSAGE_THREAD));
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["peak_over_samples"] = peak_ratio;
}

void BM_FfmpegCliMinutes(benchmark::State& state) {
    if (!ts::ffmpeg_available()) return state.SkipWithError("ffmpeg tool missing");
    const std::string cmd =
        "ffmpeg -nostdin -v error -i '" + wav_of_minutes(static_cast<int>(state.range(0))) + "' -f f32le -y /dev/null";
    const CpuTimes before = cpu_times(RUSAGE_CHILDREN);
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) return state.SkipWithError("ffmpeg failed");
    report_cpu(state, before, cpu_times(RUSAGE_CHILDREN));
}

// Asks the kernel to forget the file's cached pages (those of this file only).
void drop_cached_pages(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

void BM_RoughDecodeMinutes(benchmark::State& state) {
    const std::string& path = wav_of_minutes(static_cast<int>(state.range(0)));
    const bool cold = state.range(1) != 0;
    std::size_t samples = 0;
    const CpuTimes before = cpu_times(RUSAGE_SELF);
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            drop_cached_pages(path);
            state.ResumeTiming();
        }
        FastRoughOutcome outcome = decode_rough_pcm_fast(path, 1000);
        auto* rough = std::get_if<RoughAudio>(&outcome);
        if (!rough) return state.SkipWithError("the direct reader did not decode the WAV");
        samples = rough->samples.size();
        benchmark::DoNotOptimize(rough->samples.data());
    }
    report_cpu(state, before, cpu_times(RUSAGE_SELF));
    state.counters["samples"] = static_cast<double>(samples);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_DecodeOverFfmpeg(benchmark::State& state) {
    if (!ts::ffmpeg_available()) return state.SkipWithError("ffmpeg tool missing");
    const std::string& path = wav_of_minutes(static_cast<int>(state.range(0)));
    const std::string cmd = "ffmpeg -nostdin -v error -i '" + path + "' -f f32le -y /dev/null";
    using clock = std::chrono::steady_clock;
    std::vector<double> ours, theirs, peaks;
    for (auto _ : state) {
        for (int pair = 0; pair < 5; ++pair) {
            auto run_ours = [&] {
                reset_peak();
                const std::uint64_t before = status_bytes("VmRSS");
                const auto t0 = clock::now();
                auto decoded = decode_audio_mono_with_progress(path);
                ours.push_back(std::chrono::duration<double>(clock::now() - t0).count());
                if (!decoded) return false;
                const double bytes = static_cast<double>(decoded.value().mid.size()) * 8.0;
                peaks.push_back(static_cast<double>(status_bytes("VmHWM") - before) / bytes);
                return true;
            };
            auto run_theirs = [&] {
                const auto t0 = clock::now();
                const bool ok = std::system(cmd.c_str()) == 0;
                theirs.push_back(std::chrono::duration<double>(clock::now() - t0).count());
                return ok;
            };
            // The order alternates so neither side always runs first.
            const bool ok = pair % 2 == 0 ? run_ours() && run_theirs() : run_theirs() && run_ours();
            if (!ok) return state.SkipWithError("a decode failed");
        }
    }
    state.counters["tarvix_ms"] = 1000.0 * median(ours);
    state.counters["ffmpeg_ms"] = 1000.0 * median(theirs);
    state.counters["over_ffmpeg"] = median(ours) / median(theirs);
    state.counters["peak_over_samples"] = median(peaks);
}

BENCHMARK(BM_DecodeOverFfmpeg)->Arg(20)->Arg(60)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullDecodeMinutes)
    ->Arg(1)
    ->Arg(5)
    ->Arg(10)
    ->Arg(20)
    ->Arg(60)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RoughDecodeMinutes)
    ->ArgsProduct({{20, 60}, {0, 1}})
    ->ArgNames({"minutes", "cold"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FfmpegCliMinutes)->Arg(1)->Arg(5)->Arg(10)->Arg(20)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
