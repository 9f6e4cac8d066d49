// Decode plus analysis of a generated 5-minute 44.1 kHz stereo 16-bit file,
// stage by stage, limited to a number of worker threads (0: every core the
// process may run on, so `taskset -c 0,1` measures two cores). The whole-run
// cases use the parameters estimated for such a file (window 1024, hop 512,
// kernel 29, filter 3, threshold 0.064, minimum slice 12); the stage cases
// keep the finer hop of 256. Peak memory is the process's resident
// high-water mark.
//
// BM_TwoCoresOverOne is the figure for the analysis on two cores: paired,
// alternating runs of the whole analysis (decode excluded) in child
// processes pinned to CPU 0 and to CPUs 0 and 1, so both see the same load on
// the machine (TARVIX_BENCH_CPU_PAIR picks two others); the counter
// two_over_one is the ratio of the medians. Each child's analysis is the
// first of its process, as an application's first analysis is, and pays the
// one-time start of TBB and FFTW; the child then analyses the file again,
// and the warm_ counters give the same figures for that second analysis.
#include "commands/analysis/analyze.hpp"
#include "commands/analysis/epoch.hpp"
#include "commands/analysis/normalize.hpp"
#include "commands/analysis/params.hpp"
#include "commands/analysis/pipeline.hpp"
#include "core/audio_io/cache.hpp"
#include "core/audio_io/decode.hpp"
#include "tests/support/audio_fixtures.hpp"

#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <numbers>
#include <thread>

namespace {

using namespace commands::analysis;

constexpr std::uint32_t kRate = 44100;

// Tones with a second harmonic, noise and near-silence in random lengths of
// 0.5 to 4 s, with short clicks on top.
std::vector<double> corpus_signal(double seconds) {
    std::uint64_t state = 0x5EED0004;
    auto next = [&] {
        state += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<double>((z ^ (z >> 31)) >> 11) * (1.0 / 9007199254740992.0);
    };
    const auto frames = static_cast<std::size_t>(seconds * kRate);
    std::vector<double> out(frames * 2, 0.0);
    std::size_t at = 0;
    while (at < frames) {
        const auto len = std::min(frames - at, static_cast<std::size_t>((0.5 + 3.5 * next()) * kRate));
        const double kind = next(), freq = 80.0 + 900.0 * next(), amp = 0.05 + 0.4 * next();
        for (std::size_t i = 0; i < len; ++i) {
            const double fade = std::min({1.0, i / 441.0, (len - i) / 441.0});
            double v;
            if (kind < 0.45) {
                const double ph = 2.0 * std::numbers::pi * freq * static_cast<double>(i) / kRate;
                v = amp * (std::sin(ph) + 0.3 * std::sin(2.0 * ph));
            } else if (kind < 0.85) {
                v = amp * (2.0 * next() - 1.0);
            } else {
                v = 1e-4 * (2.0 * next() - 1.0);
            }
            out[2 * (at + i)] = fade * v;
            out[2 * (at + i) + 1] = fade * v * 0.8;
        }
        at += len;
    }
    for (std::size_t k = 0; k < 343; ++k) {
        const auto pos = static_cast<std::size_t>(next() * (frames - 4));
        for (std::size_t i = 0; i < 4; ++i) out[2 * (pos + i)] = out[2 * (pos + i) + 1] = 0.9;
    }
    for (auto& v : out) v = std::clamp(v, -1.0, 1.0);
    return out;
}

struct Corpus {
    tests::support::TempDir dir;
    std::string path = dir.file("corpus.wav");
    // Written by a child process so the generator's buffers do not count
    // towards this process's peak memory.
    explicit Corpus(double seconds = 300.0) {
        const pid_t child = fork();
        if (child == 0) {
            tests::support::write_file(path, tests::support::make_wav({kRate, 2, 16, false}, corpus_signal(seconds)));
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
    }
};

const Corpus& corpus() {
    static const Corpus c;
    return c;
}

const core::audio_io::AudioDataPtr& decoded() {
    static const auto audio =
        core::audio_io::decoded_to_audio_data(core::audio_io::decode_audio_mono_with_progress(corpus().path).value());
    return audio;
}

// What the estimator suggests for the corpus file.
AnalysisParams estimated_params() {
    AnalysisParams p;
    p.window_size = 1024;
    p.hop_size = 512;
    p.fft_size = 1024;
    p.novelty_kernel = 29;
    p.novelty_filter = 3;
    p.novelty_threshold = 0.064f;
    p.min_slice_length = 12;
    return p;
}

std::size_t threads(const benchmark::State& state) {
    if (state.range(0) != 0) return static_cast<std::size_t>(state.range(0));
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<std::size_t>(CPU_COUNT(&set));
    return std::thread::hardware_concurrency();
}

void report_memory(benchmark::State& state, std::size_t thread_count) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["threads"] = static_cast<double>(thread_count);
}

void BM_Decode(benchmark::State& state) {
    const auto& path = corpus().path;
    for (auto _ : state) benchmark::DoNotOptimize(core::audio_io::decode_audio_mono_with_progress(path));
    report_memory(state, 1);
}

void BM_StftMel(benchmark::State& state) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads(state));
    const auto& mid = decoded()->mid;
    for (auto _ : state) benchmark::DoNotOptimize(mel_frames_streamed(mid, 1024, 256, 1024, kRate));
    report_memory(state, threads(state));
}

void BM_Novelty(benchmark::State& state) {
    const auto mel = mel_frames_streamed(decoded()->mid, 1024, 256, 1024, kRate);
    for (auto _ : state) benchmark::DoNotOptimize(compute_novelty_peaks_flucoma(mel.mel, 31, 3, 2, 0.1f));
    report_memory(state, 1);
}

void BM_SegmentFeatures(benchmark::State& state) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads(state));
    const auto& mid = decoded()->mid;
    const auto mel = mel_frames_streamed(mid, 1024, 256, 1024, kRate);
    const auto peaks = compute_novelty_peaks_flucoma(mel.mel, 31, 3, 2, 0.1f);
    std::vector<std::uint64_t> bounds;
    for (auto f : peaks.frames) bounds.push_back(f * 256);
    const auto segments = slice_points_to_segments(bounds, mid.size());
    std::vector<float> rms(segments.size());
    for (auto _ : state) {
        tbb::parallel_for(std::size_t{0}, segments.size(), [&](std::size_t i) {
            const auto [s, e] = segments[i];
            benchmark::DoNotOptimize(extract_segment_features(mid, mel.mel, s, e, kRate, 1024, 256));
            rms[i] = segment_rms_from_loudness(std::span<const float>(mid).subspan(s, e - s), kRate);
        });
    }
    state.counters["segments"] = static_cast<double>(segments.size());
    report_memory(state, threads(state));
}

void BM_PreNormaliseGain(benchmark::State& state) {
    const auto& mid = decoded()->mid;
    for (auto _ : state) benchmark::DoNotOptimize(pre_normalize_gain(mid, kRate));
    report_memory(state, 1);
}

// What analyze_audio does after a cache miss: decode, then the job. The
// decode and analysis shares of the time are counted apart.
void BM_DecodeAndAnalyze(benchmark::State& state) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads(state));
    const auto& path = corpus().path;
    std::size_t segments = 0;
    double decode_s = 0.0, analysis_s = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto audio =
            core::audio_io::decoded_to_audio_data(core::audio_io::decode_audio_mono_with_progress(path).value());
        const auto t1 = std::chrono::steady_clock::now();
        auto result = analyze_audio_job(ProgressSender{}, std::move(audio), estimated_params(), false, false,
                                        current_epoch(), &analyze_corpus_with_progress_flucoma);
        const auto t2 = std::chrono::steady_clock::now();
        decode_s += std::chrono::duration<double>(t1 - t0).count();
        analysis_s += std::chrono::duration<double>(t2 - t1).count();
        segments = result.segments.size();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["decode_ms"] = 1000.0 * decode_s / runs;
    state.counters["analysis_ms"] = 1000.0 * analysis_s / runs;
    state.counters["segments"] = static_cast<double>(segments);
    report_memory(state, threads(state));
}

struct ChildSeconds {
    double first = -1.0;  // the process's first analysis
    double second = -1.0; // the same analysis again in that process
};

// Seconds of two analyses of the decoded corpus, one after the other, in a
// child process limited to `cpus` (TBB sizes its pool from the child's
// affinity); negative values when the child failed.
ChildSeconds analysis_seconds_on(std::initializer_list<int> cpus) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int c : cpus) CPU_SET(c, &set);
        ChildSeconds seconds;
        if (sched_setaffinity(0, sizeof set, &set) == 0) {
            auto audio = decoded();
            for (double* out : {&seconds.first, &seconds.second}) {
                const auto t0 = std::chrono::steady_clock::now();
                auto result = analyze_audio_job(ProgressSender{}, audio, estimated_params(), false, false,
                                                current_epoch(), &analyze_corpus_with_progress_flucoma);
                benchmark::DoNotOptimize(result);
                *out = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            }
        }
        (void)!write(fds[1], &seconds, sizeof seconds);
        _exit(0);
    }
    close(fds[1]);
    ChildSeconds seconds;
    if (child < 0 || read(fds[0], &seconds, sizeof seconds) != sizeof seconds) seconds = {};
    close(fds[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    return seconds;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The two CPUs of the paired runs: TARVIX_BENCH_CPU_PAIR="a,b" (default
// "0,1"), for a machine whose first cores are kept for other work.
std::pair<int, int> cpu_pair() {
    const char* v = std::getenv("TARVIX_BENCH_CPU_PAIR");
    int a = 0, b = 1;
    if (v && std::sscanf(v, "%d,%d", &a, &b) == 2 && a >= 0 && b >= 0 && a != b) return {a, b};
    return {0, 1};
}

void BM_TwoCoresOverOne(benchmark::State& state) {
    // Decoded before the first fork, so every child shares the same pages.
    (void)decoded();
    const auto [c0, c1] = cpu_pair();
    std::vector<double> one, two, warm_one, warm_two;
    for (auto _ : state) {
        for (int pair = 0; pair < 9; ++pair) {
            // The order alternates so neither side always runs first.
            const bool one_first = pair % 2 == 0;
            const ChildSeconds a =
                analysis_seconds_on(one_first ? std::initializer_list<int>{c0} : std::initializer_list<int>{c0, c1});
            const ChildSeconds b =
                analysis_seconds_on(one_first ? std::initializer_list<int>{c0, c1} : std::initializer_list<int>{c0});
            if (a.first < 0.0 || b.first < 0.0 || a.second < 0.0 || b.second < 0.0)
                return state.SkipWithError("analysis child failed");
            one.push_back(one_first ? a.first : b.first);
            two.push_back(one_first ? b.first : a.first);
            warm_one.push_back(one_first ? a.second : b.second);
            warm_two.push_back(one_first ? b.second : a.second);
        }
    }
    state.counters["one_core_ms"] = 1000.0 * median(one);
    state.counters["two_cores_ms"] = 1000.0 * median(two);
    state.counters["two_over_one"] = median(two) / median(one);
    state.counters["warm_one_core_ms"] = 1000.0 * median(warm_one);
    state.counters["warm_two_cores_ms"] = 1000.0 * median(warm_two);
    state.counters["warm_two_over_one"] = median(warm_two) / median(warm_one);
}

// The predicted time of estimate_analysis_time against the measured
// analysis of a corpus file of range(0) minutes, with the parameters that
// prepare_audio suggests for it (preset A) and pre-normalisation range(1).
// The file is decoded before timing, as the estimate leaves it in the cache.
void BM_EstimateAgainstAnalysis(benchmark::State& state) {
    const double minutes = static_cast<double>(state.range(0));
    const bool pre_normalize = state.range(1) != 0;
    static std::map<int, std::unique_ptr<Corpus>> files;
    auto& file = files[static_cast<int>(state.range(0))];
    if (!file) file = std::make_unique<Corpus>(minutes * 60.0);
    auto audio =
        core::audio_io::decoded_to_audio_data(core::audio_io::decode_audio_mono_with_progress(file->path).value());
    const auto rough = core::audio_io::decode_rough_uncached(file->path, 1024, {}).value();
    const AnalysisParams params =
        estimate_params(rough.source_frames, rough.source_sample_rate, rough.samples, rough.rough_sample_rate);
    double measured_s = 0.0;
    std::size_t segments = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto result = analyze_audio_job(ProgressSender{}, audio, params, pre_normalize, false, current_epoch(),
                                        &analyze_corpus_with_progress_flucoma);
        measured_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        segments = result.segments.size();
    }
    measured_s /= static_cast<double>(state.iterations());
    const double estimate_s = estimate_analysis_seconds(audio->mid.size(), audio->sample_rate, params, pre_normalize);
    state.counters["measured_s"] = measured_s;
    state.counters["estimate_s"] = estimate_s;
    state.counters["estimate_over_measured"] = estimate_s / measured_s;
    state.counters["frames_per_hop"] = static_cast<double>(audio->mid.size()) / static_cast<double>(params.hop_size);
    state.counters["hop"] = static_cast<double>(params.hop_size);
    state.counters["fft"] = static_cast<double>(params.fft_size);
    state.counters["kernel"] = static_cast<double>(params.novelty_kernel);
    state.counters["filter"] = static_cast<double>(params.novelty_filter);
    state.counters["min_slice"] = static_cast<double>(params.min_slice_length);
    state.counters["segments"] = static_cast<double>(segments);
}

} // namespace

BENCHMARK(BM_TwoCoresOverOne)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_EstimateAgainstAnalysis)
    ->ArgsProduct({{1, 5, 20}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_DecodeAndAnalyze)
    ->Arg(1)
    ->Arg(2)
    ->Arg(8)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_StftMel)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Novelty)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PreNormaliseGain)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SegmentFeatures)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

BENCHMARK_MAIN();
