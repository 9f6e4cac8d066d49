// Saving and loading a session of four generated sources. Reports time,
// throughput and the resident-memory peak above the level before each run
// (goal: not above the largest single source plus a few MB), and the same
// files packed by `zip -6` for comparison. The paired runs save two sources
// against `tar | zstd` (one thread) over the same files and load that archive
// against `unzip`, alternating, and print both times and the ratio (goals:
// save at most 1.5x, load at most 1.2x); the save is also set against
// `tar | zstd` followed by a sync of its output, as durable as the save, and
// others_cpu_s tells how much of the cores other processes took meanwhile. Source size in MB per file:
// TARVIX_BENCH_SESSION_MB (default 8; 50, about five minutes of 44.1 kHz
// stereo, for the full-size run).
#include "sessions/load.hpp"
#include "sessions/save.hpp"

#include <benchmark/benchmark.h>

#include <chrono>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::size_t source_mb() {
    const char* v = std::getenv("TARVIX_BENCH_SESSION_MB");
    return v ? std::max<std::size_t>(1, std::strtoul(v, nullptr, 10)) : 8;
}

long status_kb(const char* key) {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
    return 0;
}

// Restarts the peak-RSS counter so VmHWM measures only what follows.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void write_wav(const std::string& path, std::size_t bytes, uint32_t seed) {
    const uint32_t frames = static_cast<uint32_t>(bytes / 4);
    std::string out;
    out.reserve(44 + frames * 4);
    const auto put = [&](uint32_t v, int n) {
        for (int k = 0; k < n; ++k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
    };
    out += "RIFF";
    put(36 + frames * 4, 4);
    out += "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(2, 2);
    put(48000, 4);
    put(48000 * 4, 4);
    put(4, 2);
    put(16, 2);
    out += "data";
    put(frames * 4, 4);
    uint32_t state = seed;
    for (uint32_t f = 0; f < frames; ++f) {
        state = state * 1664525u + 1013904223u;
        const double noise = static_cast<double>(state >> 8) / 16777216.0 - 0.5;
        const double tone = 0.4 * std::sin(2 * M_PI * (110.0 + seed * 55) * f / 48000.0);
        const auto l = static_cast<int16_t>((tone + 0.05 * noise) * 32000);
        const auto r = static_cast<int16_t>((tone - 0.05 * noise) * 32000);
        put(static_cast<uint16_t>(l), 2);
        put(static_cast<uint16_t>(r), 2);
    }
    std::ofstream(path, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
}

struct Corpus {
    fs::path dir;
    sessions::SessionSavePayload payload;
    std::size_t total = 0;

    Corpus() {
        dir = fs::temp_directory_path() / ("tarvix-bench-sessions-" + std::to_string(::getpid()));
        fs::create_directories(dir / "tmp");
        ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
        const std::size_t bytes = source_mb() << 20;
        for (uint8_t slot = 0; slot < 4; ++slot) {
            const std::string path = (dir / ("source" + std::to_string(slot) + ".wav")).string();
            write_wav(path, bytes, slot + 1);
            sessions::SessionSourcePayload src;
            src.slot = slot;
            src.path = path;
            src.overview.assign(4000, 0.25f);
            src.overview_bins = 2000;
            for (uint64_t k = 0; k < 2000; ++k) {
                src.analysis.segments.push_back({k * 1000, k * 1000 + 999});
                src.analysis.features.push_back(std::vector<float>(18, 0.125f * static_cast<float>(k % 7)));
                src.analysis.points.push_back({0.001f * static_cast<float>(k), -0.5f});
                src.analysis.positions.push_back(static_cast<float>(k) / 2000.0f);
                src.analysis.novelty.push_back(0.5f);
                src.analysis.rms.push_back(0.1f);
            }
            payload.sources.push_back(std::move(src));
            total += fs::file_size(path);
        }
    }
    ~Corpus() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Corpus& corpus() {
    static Corpus c;
    return c;
}

void report_memory(benchmark::State& state, long base_kb) {
    state.counters["peak_above_start_MB"] = static_cast<double>(status_kb("VmHWM:") - base_kb) / 1024.0;
    state.counters["largest_source_MB"] = static_cast<double>(source_mb());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus().total));
}

void BM_SaveSession(benchmark::State& state) {
    Corpus& c = corpus();
    const std::string archive = (c.dir / "bench.zaz").string();
    const long base = status_kb("VmRSS:");
    reset_peak();
    for (auto _ : state) {
        auto r = sessions::save_session(archive, c.payload);
        if (!r) state.SkipWithError(r.error().c_str());
    }
    report_memory(state, base);
    state.counters["archive_MB"] = static_cast<double>(fs::file_size(archive)) / (1 << 20);
}
BENCHMARK(BM_SaveSession)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadSession(benchmark::State& state) {
    Corpus& c = corpus();
    const std::string archive = (c.dir / "bench.zaz").string();
    if (!fs::exists(archive) && !sessions::save_session(archive, c.payload)) {
        state.SkipWithError("save failed");
        return;
    }
    const long base = status_kb("VmRSS:");
    reset_peak();
    for (auto _ : state) {
        auto r = sessions::load_session(archive, {});
        if (!r) state.SkipWithError(r.error().c_str());
        state.PauseTiming();
        fs::remove_all(c.dir / "tmp" / "tarvix-sessions");
        state.ResumeTiming();
    }
    report_memory(state, base);
}
BENCHMARK(BM_LoadSession)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same four files through `zip -6`, for the time comparison.
void BM_ZipCommandBaseline(benchmark::State& state) {
    Corpus& c = corpus();
    if (std::system("command -v zip >/dev/null 2>&1") != 0) {
        state.SkipWithError("zip not installed");
        return;
    }
    std::string cmd = "cd '" + c.dir.string() + "' && rm -f baseline.zip && zip -6 -q baseline.zip";
    for (const auto& s : c.payload.sources) cmd += " '" + fs::path(s.path).filename().string() + "'";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("zip failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.total));
}
BENCHMARK(BM_ZipCommandBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

// Busy seconds (user, nice, system, interrupts) of the cores this process
// may run on, from /proc/stat: with the processor time of the benchmark
// itself taken away, what other processes took from those cores.
double busy_seconds_of_own_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    std::ifstream f("/proc/stat");
    std::string line;
    double busy = 0;
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    while (std::getline(f, line)) {
        int cpu = -1;
        unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0;
        if (std::sscanf(line.c_str(), "cpu%d %llu %llu %llu %llu %llu %llu %llu", &cpu, &user, &nice, &system, &idle,
                        &iowait, &irq, &softirq) == 8 &&
            cpu >= 0 && cpu < CPU_SETSIZE && CPU_ISSET(cpu, &set))
            busy += static_cast<double>(user + nice + system + irq + softirq) / tick;
    }
    return busy;
}

double cpu_seconds(int who) {
    rusage u{};
    ::getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Wall time of `f`; adds the processor time it took (this process's threads
// or, for a shell command, its children's) to `cpu`.
double seconds_of(const std::function<bool()>& f, bool& ok, int who, double& cpu) {
    const double c0 = cpu_seconds(who);
    const auto t0 = std::chrono::steady_clock::now();
    ok = f() && ok;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu += cpu_seconds(who) - c0;
    return wall;
}

sessions::SessionSavePayload two_sources() {
    sessions::SessionSavePayload p = corpus().payload;
    p.sources.resize(2);
    return p;
}

// What other processes took from this benchmark's cores since `busy0`
// (busy_seconds_of_own_cores() at the start), per iteration. The save needs
// most of the cores for its whole run and the peers one or two, so a busy
// machine stretches the save's wall time more and the wall ratio swings
// with it; this figure tells such runs apart.
void report_others(benchmark::State& state, double busy0, double own_cpu) {
    const double n = static_cast<double>(state.iterations());
    state.counters["others_cpu_s"] = std::max(0.0, busy_seconds_of_own_cores() - busy0 - own_cpu) / n;
}

// Wall times and their ratio; processor times too, which a loaded machine
// bends less (the save spreads over the cores, the peers use one or two).
void report_pair(benchmark::State& state, double tarvix, double peer, double tarvix_cpu, double peer_cpu) {
    const double n = static_cast<double>(state.iterations());
    state.counters["tarvix_s"] = tarvix / n;
    state.counters["peer_s"] = peer / n;
    state.counters["ratio"] = tarvix / peer;
    state.counters["tarvix_cpu_s"] = tarvix_cpu / n;
    state.counters["peer_cpu_s"] = peer_cpu / n;
}

// The save syncs its archive and folder before it returns; `tar | zstd` leaves
// its output in the page cache, where it may stay until the next run replaces
// it without a byte reaching the disk. So the peer also runs followed by
// `sync` of its output and folder (same durability), reported beside the
// plain peer as peer_synced_s and ratio_synced. The three run in turn.
void BM_SaveVsTarZstd(benchmark::State& state) {
    Corpus& c = corpus();
    const sessions::SessionSavePayload payload = two_sources();
    const std::string archive = (c.dir / "pair.zaz").string();
    std::string cmd = "cd '" + c.dir.string() + "' && tar cf -";
    for (const auto& s : payload.sources) cmd += " '" + fs::path(s.path).filename().string() + "'";
    cmd += " | zstd -q -T1 -f -o peer.tar.zst";
    const std::string synced_cmd = cmd + " && sync peer.tar.zst .";
    double tarvix = 0, peer = 0, synced = 0, tarvix_cpu = 0, peer_cpu = 0, synced_cpu = 0;
    bool ok = true;
    const double busy0 = busy_seconds_of_own_cores();
    for (auto _ : state) {
        tarvix +=
            seconds_of([&] { return sessions::save_session(archive, payload).ok(); }, ok, RUSAGE_SELF, tarvix_cpu);
        peer += seconds_of([&] { return std::system(cmd.c_str()) == 0; }, ok, RUSAGE_CHILDREN, peer_cpu);
        synced += seconds_of([&] { return std::system(synced_cmd.c_str()) == 0; }, ok, RUSAGE_CHILDREN, synced_cpu);
    }
    if (!ok) state.SkipWithError("save or tar | zstd failed");
    report_pair(state, tarvix, peer, tarvix_cpu, peer_cpu);
    const double n = static_cast<double>(state.iterations());
    state.counters["peer_synced_s"] = synced / n;
    state.counters["peer_synced_cpu_s"] = synced_cpu / n;
    state.counters["ratio_synced"] = tarvix / synced;
    report_others(state, busy0, tarvix_cpu + peer_cpu + synced_cpu);
    state.counters["archive_MB"] = static_cast<double>(fs::file_size(archive)) / (1 << 20);
    state.counters["peer_MB"] = static_cast<double>(fs::file_size(c.dir / "peer.tar.zst")) / (1 << 20);
}
BENCHMARK(BM_SaveVsTarZstd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_LoadVsUnzip(benchmark::State& state) {
    Corpus& c = corpus();
    const std::string archive = (c.dir / "pair.zaz").string();
    if (!sessions::save_session(archive, two_sources())) {
        state.SkipWithError("save failed");
        return;
    }
    const std::string peer_dir = (c.dir / "unzipped").string();
    const std::string cmd = "unzip -q -o '" + archive + "' -d '" + peer_dir + "'";
    double tarvix = 0, peer = 0, tarvix_cpu = 0, peer_cpu = 0;
    bool ok = true;
    const double busy0 = busy_seconds_of_own_cores();
    for (auto _ : state) {
        tarvix += seconds_of([&] { return sessions::load_session(archive, {}).ok(); }, ok, RUSAGE_SELF, tarvix_cpu);
        fs::remove_all(c.dir / "tmp" / "tarvix-sessions");
        fs::remove_all(peer_dir);
        peer += seconds_of([&] { return std::system(cmd.c_str()) == 0; }, ok, RUSAGE_CHILDREN, peer_cpu);
    }
    if (!ok) state.SkipWithError("load or unzip failed");
    report_pair(state, tarvix, peer, tarvix_cpu, peer_cpu);
    report_others(state, busy0, tarvix_cpu + peer_cpu);
}
BENCHMARK(BM_LoadVsUnzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
