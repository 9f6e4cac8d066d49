// The largest wavetable (512 waves of 4096 floats): reading the file and
// building its window table (a loudness measurement per frame). Goal: both
// together well under 200 ms.
#include "dsp/window/window_table.hpp"
#include "tests/support/audio_fixtures.hpp"
#include "tests/wt_parser/wt_bytes.hpp"
#include "wt_parser/wt_file.hpp"
#include "wt_parser/wt_parser.hpp"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

const tests::wt::Bytes& largest_table() {
    // Built on the first call and kept for the life of the program. The three benchmarks call this
    // before their timing loops, so neither the sine synthesis nor the encoding is measured.
    static const tests::wt::Bytes bytes = [] {
        std::vector<float> samples(512 * 4096);
        // The phase restarts with each wave: i % 4096 runs through half a sine period, so sample
        // 2048 of a wave is sin(pi / 2) = 1 and the 512 waves are identical.
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<float>(std::sin(static_cast<double>(i % 4096) / 4096.0 * 3.14159265358979));
        return tests::wt::vawt_floats(4096, 512, samples);
    }();
    return bytes;
}

void BM_ParseInMemory(benchmark::State& state) {
    const auto& bytes = largest_table();
    for (auto _ : state) {
        auto waves = wt_parser::parse_wt_as_waves(bytes);
        benchmark::DoNotOptimize(waves);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ParseInMemory)->Unit(benchmark::kMillisecond);

void BM_ReadFileAndBuildTable(benchmark::State& state) {
    tests::support::TempDir dir;
    const std::string path = dir.file("largest.wt");
    tests::support::write_file(path, largest_table());
    for (auto _ : state) {
        auto waves = wt_parser::read_wt_file(path);
        // The frames are moved out, so no copy of them is made here; the next iteration reads a
        // fresh set from the file.
        auto table = dsp::window::WindowTable::create(std::move(waves->frames));
        benchmark::DoNotOptimize(table);
    }
}
BENCHMARK(BM_ReadFileAndBuildTable)->Unit(benchmark::kMillisecond);

void BM_BuildTableOnly(benchmark::State& state) {
    const auto waves = wt_parser::parse_wt_as_waves(largest_table());
    for (auto _ : state) {
        // The table takes its frames by move, while the parsed waves must survive for the next
        // iteration. Hence this copy, whose cost is part of the measured time.
        auto frames = waves->frames;
        auto table = dsp::window::WindowTable::create(std::move(frames));
        benchmark::DoNotOptimize(table);
    }
}
BENCHMARK(BM_BuildTableOnly)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
