// Full and rough decoding of a 5-minute 44.1 kHz stereo 16-bit WAV and of a
// 5-minute MP3, beside the ffmpeg tool decoding the same files to f32le and
// beside reading the WAV once.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

#include "core/audio_io/decode.hpp"
#include "core/audio_io/rough_pcm.hpp"
#include "tests/support/audio_fixtures.hpp"

namespace {

namespace ts = tests::support;
using namespace core::audio_io;

constexpr std::uint32_t kRate = 44100;
// 5 * 60 * 44100 gives 13,230,000 frames; with two 16-bit channels at 4 bytes a frame, the WAV
// holds about 53 MB of sample data.
constexpr std::size_t kFrames = 5 * 60 * kRate;

// The directory must stay declared first: members are initialised in declaration order, and both
// path initialisers call dir.file().
struct Fixtures {
    ts::TempDir dir;
    std::string wav = dir.file("long.wav");
    std::string mp3 = dir.file("long.mp3");
    bool have_mp3 = false;

    Fixtures() {
        // Two detuned tones with a slow swell, so no codec sees silence.
        std::vector<double> samples(kFrames * 2);
        for (std::size_t i = 0; i < kFrames; ++i) {
            const double t = static_cast<double>(i) / kRate;
            // The swell runs between 0.1 and 0.9 over a 10-second period, so the tones never reach
            // full scale and never fade out completely.
            const double swell = 0.5 + 0.4 * std::sin(2 * M_PI * 0.1 * t);
            samples[2 * i] = swell * std::sin(2 * M_PI * 220.0 * t);
            samples[2 * i + 1] = swell * std::sin(2 * M_PI * 331.0 * t);
        }
        ts::write_file(wav, ts::make_wav({kRate, 2, 16}, samples));
        // Stays false when the tool is missing or the conversion fails; the && keeps the
        // conversion from being tried without the tool. The MP3 benchmarks check this flag and
        // skip themselves.
        have_mp3 = ts::ffmpeg_available() && ts::ffmpeg_convert(wav, mp3, "-b:a 192k");
    }
};

Fixtures& fixtures() {
    // Built on the first call and shared by all benchmarks after that. Callers reach it before
    // their timed loop, so generating and encoding the files is not measured.
    static Fixtures f;
    return f;
}

void run_ffmpeg_cli(benchmark::State& state, const std::string& path) {
    if (!ts::ffmpeg_available()) return state.SkipWithError("ffmpeg tool missing");
    // The path sits in single quotes for the shell, so it must not contain one itself. Output goes
    // to /dev/null, which leaves disk writes out of the comparison.
    const std::string cmd = "ffmpeg -nostdin -v error -i '" + path + "' -f f32le -y /dev/null";
    // Each iteration pays for a shell and a fresh ffmpeg process as well as the decode.
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) return state.SkipWithError("ffmpeg failed");
}

void BM_FullDecodeWav(benchmark::State& state) {
    const std::string& path = fixtures().wav;
    for (auto _ : state) {
        // The result lives inside the loop body, so freeing the decoded samples counts towards
        // each iteration's time.
        auto decoded = decode_audio_mono_with_progress(path);
        if (!decoded) return state.SkipWithError(decoded.error().c_str());
        benchmark::DoNotOptimize(decoded.value().mid.data());
    }
}

void BM_FfmpegCliWav(benchmark::State& state) { run_ffmpeg_cli(state, fixtures().wav); }

void BM_FullDecodeMp3(benchmark::State& state) {
    if (!fixtures().have_mp3) return state.SkipWithError("no MP3 fixture (ffmpeg tool missing)");
    for (auto _ : state) {
        auto decoded = decode_audio_mono_with_progress(fixtures().mp3);
        if (!decoded) return state.SkipWithError(decoded.error().c_str());
        benchmark::DoNotOptimize(decoded.value().mid.data());
    }
}

void BM_FfmpegCliMp3(benchmark::State& state) {
    if (!fixtures().have_mp3) return state.SkipWithError("no MP3 fixture (ffmpeg tool missing)");
    run_ffmpeg_cli(state, fixtures().mp3);
}

void BM_RoughDecodeWav1000Bins(benchmark::State& state) {
    const std::string& path = fixtures().wav;
    for (auto _ : state) {
        FastRoughOutcome outcome = decode_rough_pcm_fast(path, 1000);
        // get_if yields null when the outcome holds another alternative, which ends the benchmark
        // with an error. The pointer refers into outcome and is valid only as long as it.
        auto* rough = std::get_if<RoughAudio>(&outcome);
        if (!rough) return state.SkipWithError("fast path did not decode the WAV");
        benchmark::DoNotOptimize(rough->samples.data());
    }
}

// The floor for the rough decode: every byte of the file read once.
void BM_ReadWavOnce(benchmark::State& state) {
    const std::string& path = fixtures().wav;
    // One 1 MiB buffer is allocated ahead of the loop and reused, so no iteration pays for it.
    std::vector<char> buffer(1 << 20);
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        std::size_t total = 0;
        for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) total += static_cast<std::size_t>(n);
        ::close(fd);
        benchmark::DoNotOptimize(total);
    }
}

BENCHMARK(BM_FullDecodeWav)->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall-clock time matters here: the work happens in a child process, whose CPU time would not
// appear in this process's own figure.
BENCHMARK(BM_FfmpegCliWav)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullDecodeMp3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegCliMp3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RoughDecodeWav1000Bins)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadWavOnce)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
