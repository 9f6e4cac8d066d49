// The JSON reader against nlohmann's on the two texts the user waits for:
// a level stream of 10,000 numbers (`set_loop_levels`, about 190 KB) and a
// session payload (`save_session`: four analysed sources, overviews,
// thumbnails and postcards). Each pair runs in one process and
// the end of the run prints Tarvix's time, nlohmann's and their ratio
// (goal: at most 1.0). "parse" is text to parsed value; "read" goes on to
// the typed record the handler gets.
#include "core/json/parse.hpp"
#include "core/json/record.hpp"
#include "sessions/records.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// A linear congruential step that relies on unsigned wrap-around at 64 bits. Dropping the low 11
// bits leaves 53, which a double holds exactly. The caller owns the state, so a fixed seed gives
// the same sequence on every run.
uint64_t next_random(uint64_t& state) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 11;
}

// What the interface sends: shortest doubles, as JavaScript prints them.
const std::string& levels_text() {
    // Built on the first call and then returned by reference, so both parsers of a pair read the
    // same bytes.
    static const std::string text = [] {
        uint64_t state = 7;
        std::string s = R"({"levels":[)";
        for (int k = 0; k < 10000; ++k) {
            if (k) s += ',';
            // Dividing by 2^53 puts the 53-bit number in the range from 0 up to but not including
            // 1.
            const double v = static_cast<double>(next_random(state)) / 9007199254740992.0;
            // Indices 0, 17, 34 and so on become a bare 0, which mixes 589 short integer tokens in
            // with the long fractions.
            s += k % 17 == 0 ? std::string("0") : core::json::format_f64(v);
        }
        return s + "]}";
    }();
    return text;
}

// The count is of base64 characters after the 22-character prefix, so 20000 yields a string of
// 20022. The characters are random and form no real image; they only give the parser long strings
// without escapes.
std::string data_url(std::size_t bytes, uint64_t seed) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s = "data:image/png;base64,";
    uint64_t state = seed;
    for (std::size_t k = 0; k < bytes; ++k) s += alphabet[next_random(state) % 64];
    return s;
}

// All the numeric fields draw from one generator state in turn, so adding, removing or moving a
// draw changes every number after it, and timings from before and after such a change are then
// taken on different texts.
const std::string& payload_text() {
    static const std::string text = [] {
        sessions::SessionSavePayload p;
        uint64_t state = 11;
        // Yields 0 to 0.99999 in steps of 0.00001; callers scale and shift it, for instance to -30
        // up to just under 10 for the features.
        const auto unit = [&] { return static_cast<float>(next_random(state) % 100000) / 100000.0f; };
        for (uint8_t slot = 0; slot < 4; ++slot) {
            sessions::SessionSourcePayload src;
            src.slot = slot;
            src.path = "/home/user/Music/source " + std::to_string(slot) + ".wav";
            for (uint64_t k = 0; k < 2000; ++k) {
                src.analysis.segments.push_back({k * 11025, k * 11025 + 11025});
                std::vector<float> f(18);
                for (float& x : f) x = unit() * 40.0f - 30.0f;
                src.analysis.features.push_back(std::move(f));
                src.analysis.points.push_back({unit() * 2 - 1, unit() * 2 - 1});
                src.analysis.positions.push_back(static_cast<float>(k) / 2000.0f);
                src.analysis.novelty.push_back(unit());
                src.analysis.rms.push_back(unit() * 0.3f);
            }
            // Two values for each of the 2048 bins set below; change both numbers together.
            for (int k = 0; k < 4096; ++k) src.overview.push_back(unit() * 2 - 1);
            src.overview_bins = 2048;
            // The image seeds are 1 to 4 here, 99 for the window and 100 to 107 for the postcards,
            // so no two images share their text.
            src.waveform_thumbnail = data_url(20000, slot + 1);
            p.sources.push_back(std::move(src));
        }
        for (int k = 0; k < 8000; ++k) p.settings.random_pans.push_back(unit() * 2 - 1);
        p.window.window_thumbnail = data_url(8000, 99);
        for (int k = 0; k < 8; ++k) {
            p.thumbnails.push_back({"postcard_" + std::to_string(k) + ".png", data_url(60000, 100 + k)});
            sessions::SessionPostcardPayload card;
            card.id = "card-" + std::to_string(k);
            card.label = "Postcard " + std::to_string(k);
            // Takes the name from the entry pushed just above, so this must stay after that push
            // for the card to refer to its own thumbnail.
            card.thumbnail_name = p.thumbnails.back().name;
            p.postcards.push_back(std::move(card));
        }
        return core::json::to_json(p);
    }();
    return text;
}

void BM_LevelsParse_Tarvix(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(core::json::parse_arguments(levels_text()));
}
void BM_LevelsParse_Nlohmann(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(levels_text()));
}
void BM_LevelsRead_Tarvix(benchmark::State& state) {
    for (auto _ : state) {
        auto v = core::json::parse_arguments(levels_text());
        // Both dereferences are unchecked and rely on levels_text being valid JSON with a
        // top-level "levels" member.
        auto levels = core::json::from_node<std::vector<float>>(*v->root().find("levels"));
        benchmark::DoNotOptimize(levels);
    }
}
void BM_LevelsRead_Nlohmann(benchmark::State& state) {
    for (auto _ : state) {
        // Converts to the same vector of floats as the Tarvix case, so the two timings cover the
        // same work.
        auto levels = nlohmann::json::parse(levels_text())["levels"].get<std::vector<float>>();
        benchmark::DoNotOptimize(levels);
    }
}
void BM_PayloadParse_Tarvix(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(core::json::parse_arguments(payload_text()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload_text().size()));
}
void BM_PayloadParse_Nlohmann(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(payload_text()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload_text().size()));
}
// nlohmann has no reader of the payload record: this one is Tarvix's alone.
void BM_PayloadRead_Tarvix(benchmark::State& state) {
    for (auto _ : state) {
        // Parsing is inside the loop, so this figure includes it; subtract the PayloadParse time
        // to see what building the record costs.
        auto v = core::json::parse_arguments(payload_text());
        benchmark::DoNotOptimize(sessions::payload_from_value(*v));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload_text().size()));
}

// Finalize looks these results up by name, so a renamed function loses its ratio line without any
// error. Adding an Arg would do the same, since the library appends it to the name.
BENCHMARK(BM_LevelsParse_Tarvix);
BENCHMARK(BM_LevelsParse_Nlohmann);
BENCHMARK(BM_LevelsRead_Tarvix);
BENCHMARK(BM_LevelsRead_Nlohmann);
BENCHMARK(BM_PayloadParse_Tarvix)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PayloadParse_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PayloadRead_Tarvix)->Unit(benchmark::kMillisecond);

// The console's lines as usual, then one ratio line per pair.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // Keeps seconds per iteration, whatever display unit the benchmark chose. Aggregate rows
        // such as mean or median are left out, and with repetitions the last one overwrites those
        // before it.
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                seconds_[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nJSON reader, per text (ratio = Tarvix / nlohmann, goal <= 1.0)\n");
        for (const char* pair : {"LevelsParse", "LevelsRead", "PayloadParse"}) {
            const double ours = find(std::string("BM_") + pair + "_Tarvix");
            const double theirs = find(std::string("BM_") + pair + "_Nlohmann");
            // A benchmark excluded by a filter has no stored time and comes back as 0, so its pair
            // is skipped, which also avoids dividing by zero.
            if (ours <= 0 || theirs <= 0) continue;
            // The stored seconds are shown as milliseconds. With 0.8 ms against 1.6 ms the ratio
            // prints as 0.50, so below 1 means Tarvix was faster.
            std::printf("  %-13s Tarvix %9.3f ms  nlohmann %9.3f ms  ratio %.2f\n", pair, ours * 1e3, theirs * 1e3,
                        ours / theirs);
        }
        std::printf("  texts: levels %zu bytes, payload %zu bytes\n", levels_text().size(), payload_text().size());
    }

private:
    double find(const std::string& name) const {
        auto it = seconds_.find(name);
        return it == seconds_.end() ? 0.0 : it->second;
    }
    std::map<std::string, double> seconds_;
};

} // namespace

// Written out in place of BENCHMARK_MAIN because the custom reporter has to be passed to the run.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
