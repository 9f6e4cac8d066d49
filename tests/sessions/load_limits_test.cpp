// Loading hostile session archives: entries whose declared or real size
// exceeds what a session can hold, overlapping entries, a full temporary
// folder, and failed loads that must leave no folder behind.
#include "sessions/archive_names.hpp"
#include "sessions/base64.hpp"
#include "sessions/load.hpp"
#include "sessions/save.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace session_test;
using namespace sessions;

namespace {

// Stand-in limits small enough for generated bombs; the base session fits.
LoadLimits small_limits() {
    // Apart from the 1 MiB memory total, no size cap here exceeds 64 KiB, so a test can cross one
    // with a short string. free_space reports 1 << 40 bytes, which keeps the disk check out of the
    // way unless a test replaces it.
    LoadLimits l;
    l.central_directory = 64 * 1024;
    l.manifest = 64 * 1024;
    l.analysis = 16 * 1024;
    l.overview = 4096;
    l.image = 4096;
    l.plot_frame = 1024;
    l.window_file = 8192;
    l.audio = 64 * 1024;
    // Must stay well above each single cap: an entry one byte too large is then reported against
    // its own cap and not against the total.
    l.in_memory_total = 1 << 20;
    l.free_space = [](const std::string&) -> core::Result<uint64_t> { return uint64_t{1} << 40; };
    return l;
}

// SetUp saves one complete session and reads its entries back into a list. Tests copy that list,
// change one thing, pack it with write() and compare the text from load_error(). Pointing TMPDIR
// into the test's own folder lets leftovers() count what a load left on disk.
class LoadLimitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        sys_tmp = dir.file("sys-tmp");
        fs::create_directories(sys_tmp);
        // Copied into a string before setenv runs, because the pointer from getenv may not survive
        // a change to the variable. An unset TMPDIR stays nullopt, which TearDown needs to tell it
        // from an empty one.
        if (const char* t = std::getenv("TMPDIR")) old_tmpdir = t;
        ::setenv("TMPDIR", sys_tmp.c_str(), 1);
        write_file(dir.file("kick.wav"), wav_bytes(3000, 44100, 2, 7));
        write_file(dir.file("pad.wt"), std::string("vawt") + std::string(100, '\x11'));
        write_file(dir.file("card.wav"), wav_bytes(500, 44100, 1, 3));

        Json p = payload_json();
        // An overview holds two values per bin, so these 64 values go with 32 bins.
        Json overview = Json::array();
        for (int k = 0; k < 64; ++k) overview.push_back(0.01 * k);
        p["sources"] = {{{"slot", 0},
                         {"path", dir.file("kick.wav")},
                         {"analysis", analysis_json(4)},
                         {"overview", overview},
                         {"overview_bins", 32},
                         {"waveform_thumbnail", "<svg>wave</svg>"}}};
        p["window"] = {{"window_table_path", dir.file("pad.wt")},
                       {"window_thumbnail", "<svg>window</svg>"},
                       {"window_plot_frames", {"<svg>f0</svg>"}}};
        Json card = postcard_json("c1");
        // Gives the postcard a window file of its own, separate from the session's pad.wt, so the
        // archive also gets an entry under postcards/c1/window/.
        card["realtime_settings"] = realtime_json();
        card["realtime_settings"]["window_table_path"] = dir.file("card.wav");
        p["thumbnails"] = {
            {{"name", "postcard_c1.png"}, {"data_url", "data:image/png;base64," + base64_encode("PNG")}}};
        p["postcards"] = {card};
        const std::string archive = dir.file("base.zaz");
        auto saved = save_session(archive, payload_from(p));
        // The exception makes gtest fail the test and skip its body, which would otherwise run on
        // an empty entry list.
        if (!saved) throw std::runtime_error(saved.error());
        // Variants start from what save_session really writes, so entry names and contents follow
        // the saver without a second description here.
        entries = read_zip(archive);
    }
    void TearDown() override {
        // The environment belongs to the whole process, so the old value, or its absence, has to
        // come back before the next test runs.
        if (old_tmpdir)
            ::setenv("TMPDIR", old_tmpdir->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    // Returns a reference into the given list, so callers edit the entry in place; adding to the
    // list may invalidate it. A missing name throws, since a test that silently changed nothing
    // would be checking the untouched session.
    ZipEntry& entry(std::vector<ZipEntry>& list, const std::string& name) {
        for (auto& e : list)
            if (e.name == name) return e;
        throw std::runtime_error("no entry " + name);
    }
    // Every call gets a new file name, variant1.zaz, variant2.zaz and so on, so one archive never
    // overwrites another within a test.
    std::string write(const std::vector<ZipEntry>& list) {
        const std::string path = dir.file("variant" + std::to_string(++count) + ".zaz");
        write_zip(path, list);
        return path;
    }
    // Folds success into the text "<ok>", so one string comparison covers both outcomes and a
    // mismatch prints the actual error.
    std::string load_error(const std::string& path, const LoadLimits& limits) {
        auto r = load_session(path, {}, limits);
        return r.ok() ? "<ok>" : r.error();
    }
    // Folders a load left in the shared base folder: its entries but the
    // processes' owner files.
    std::size_t leftovers() {
        // Has to name the folder the loader uses. With a different name the count would be 0
        // whatever a load left behind.
        const std::string base = sys_tmp + "/tarvix-sessions";
        // A load refused early may never have created the shared folder, which counts as nothing
        // left.
        if (!fs::exists(base)) return 0;
        std::size_t n = 0;
        // rfind with position 0 tests for a prefix: a name starting with ".owner-" adds 0, any
        // other name adds 1.
        for (const auto& e : fs::directory_iterator(base)) n += e.path().filename().string().rfind(".owner-", 0) != 0;
        return n;
    }

    TempDir dir;
    std::string sys_tmp;
    std::optional<std::string> old_tmpdir;
    // gtest builds a new fixture for each test, so a test may even edit this list directly without
    // affecting the others.
    std::vector<ZipEntry> entries;
    // Numbers the files from write() and also the refused/accepted pairs in the save test.
    int count = 0;
};

} // namespace

// The control for the other tests: with the unchanged archive loading, a refusal elsewhere comes
// from the change made there.
TEST_F(LoadLimitsTest, BaseSessionLoadsUnderTheSmallLimits) {
    auto r = load_session(dir.file("base.zaz"), {}, small_limits());
    ASSERT_TRUE(r.ok()) << r.error();
    // The one folder belongs to the load that succeeded. It also proves that leftovers() looks in
    // the right place, on which the zero counts in the other tests depend.
    EXPECT_EQ(leftovers(), 1u);
}

// Puts each kind of entry one byte over its cap, under four compression methods. The exact message
// is compared, so it must name the entry, its declared size, the cap and the kind.
TEST_F(LoadLimitsTest, EntriesLargerThanASessionNeedsAreRefusedByName) {
    const LoadLimits limits = small_limits();
    struct Case {
        std::string entry;
        uint64_t limit;
        std::string error; // before ": entry {name} declares ..."
        std::string kind;
    } cases[] = {
        {"manifest.json", limits.manifest, "Failed to read manifest", "a manifest"},
        {"analysis/slot0.json", limits.analysis, "Failed to read analysis", "an analysis"},
        {"overview/slot0.bin", limits.overview, "Failed to extract overview", "an overview"},
        {"thumbnails/slot0_waveform.svg", limits.image, "Failed to read thumbnail", "a picture"},
        {"audio/slot0_kick.wav.wav", limits.audio, "Failed to extract audio", "an audio entry"},
        {"window/pad.wt", limits.window_file, "Failed to extract window table", "a window file"},
        {"thumbnails/window.svg", limits.image, "Failed to read window thumbnail", "a picture"},
        {"thumbnails/window_frame_0.svg", limits.plot_frame, "Failed to read window frame", "a plot frame"},
        {"thumbnails/postcard_c1.png", limits.image, "Failed to read thumbnail", "a picture"},
        {"postcards/c1/window/card.wav", limits.window_file, "Failed to extract postcard window table",
         "a window file"},
    };
    for (const Case& c : cases) {
        // ZIP method numbers: 0 is stored, 8 deflate, 12 bzip2 and 93 Zstandard. The refusal rests
        // on the declared size, so it must read the same for all of them.
        for (uint16_t method : {uint16_t(0), uint16_t(8), uint16_t(12), uint16_t(93)}) {
            // A fresh copy each round keeps exactly one entry oversized, so no other entry can
            // cause the refusal.
            std::vector<ZipEntry> list = entries;
            ZipEntry& e = entry(list, c.entry);
            e.data = std::string(c.limit + 1, '\0'); // zeros: the shape of a bomb
            e.method = method;
            // For the manifest this gives "Failed to read manifest: entry manifest.json declares
            // 65537 bytes, more than the 65536 a manifest can need". The kind carries its own
            // article.
            EXPECT_EQ(load_error(write(list), limits), c.error + ": entry " + c.entry + " declares " +
                                                           std::to_string(c.limit + 1) + " bytes, more than the " +
                                                           std::to_string(c.limit) + " " + c.kind + " can need")
                << c.entry << " method " << method;
            EXPECT_EQ(leftovers(), 0u) << c.entry;
        }
    }
    // Exactly at the limit is still a session.
    std::vector<ZipEntry> list = entries;
    // 4096 zero bytes are 1024 floats of four bytes each, so the comparison with the cap must be
    // strictly greater.
    entry(list, "overview/slot0.bin").data = std::string(limits.overview, '\0');
    auto r = load_session(write(list), {}, limits);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->sources[0].overview.size(), limits.overview / 4);
}

// Makes the size in the archive's headers disagree with the data, in both directions, so the
// loader has to count what it really unpacks.
TEST_F(LoadLimitsTest, EntryDataMustMatchItsDeclaredSize) {
    const std::string name = "analysis/slot0.json";
    const std::size_t real = entry(entries, name).data.size();
    for (uint16_t method : {uint16_t(0), uint16_t(8), uint16_t(12), uint16_t(93)}) {
        // Ten bytes off either way: declaring too little means the entry holds "more" than
        // declared, declaring too much means it holds "less". The flag picks the word in the
        // message.
        for (const auto& [declared, more] : {std::pair{real - 10, true}, std::pair{real + 10, false}}) {
            std::vector<ZipEntry> list = entries;
            entry(list, name).method = method;
            const std::string path = write(list);
            // The finished file is patched, so the packed data stays whole and just its declared
            // size is false.
            set_declared_size(path, name, static_cast<uint32_t>(declared));
            const std::string error = load_error(path, small_limits());
            const std::string expected = "Failed to read analysis: entry " + name + " holds " +
                                         (more ? "more" : "less") + " data than its declared " +
                                         std::to_string(declared) + " bytes";
            EXPECT_EQ(error, expected) << "method " << method << " declared " << declared;
            EXPECT_EQ(leftovers(), 0u);
        }
    }
    // A deflated audio entry that inflates past its declared size is stopped
    // at its first surplus byte: nothing larger than declared reaches the disk.
    std::vector<ZipEntry> list = entries;
    ZipEntry& audio = entry(list, "audio/slot0_kick.wav.wav");
    // The data is 1 MiB against an audio cap of 64 KiB, but the declared 1000 bytes pass the cap.
    // What stops it is the count kept while inflating.
    audio.data = std::string(1 << 20, '\0');
    const std::string path = write(list);
    set_declared_size(path, audio.name, 1000);
    EXPECT_EQ(load_error(path, small_limits()),
              "Failed to extract audio: entry " + audio.name + " holds more data than its declared 1000 bytes");
    EXPECT_EQ(leftovers(), 0u);
}

TEST_F(LoadLimitsTest, OverlappingEntriesAreRefused) {
    const std::string audio = "audio/slot0_kick.wav.wav";
    const std::string path = write(entries);
    add_aliases(path, {{"copy1.wav", audio}, {"copy2.wav", audio}});
    // Three names for one stored body: refused at open, before anything is inflated.
    const std::string error = load_error(path, small_limits());
    // Which two of the three names are reported is left open, so the fixed start and the eight
    // characters of " overlap" are matched. Any pair out of the three includes at least one copy,
    // hence the search for "copy".
    EXPECT_EQ(error.rfind("Invalid session: entries ", 0), 0u) << error;
    EXPECT_EQ(error.substr(error.size() - 8), " overlap") << error;
    EXPECT_NE(error.find("copy"), std::string::npos) << error;
    EXPECT_EQ(leftovers(), 0u);
    // The base archive's own entries are laid out one after another.
    EXPECT_EQ(load_error(write(entries), small_limits()), "<ok>");
}

TEST_F(LoadLimitsTest, CentralDirectoryLargerThanASessionNeedsIsRefused) {
    LoadLimits limits = small_limits();
    // A central directory record takes 46 bytes plus its name, so the base session's ten or more
    // entries are far past 100. The reported size depends on the layout, so the checks match the
    // text around it.
    limits.central_directory = 100;
    const std::string error = load_error(dir.file("base.zaz"), limits);
    EXPECT_EQ(error.rfind("Invalid session: central directory of ", 0), 0u) << error;
    EXPECT_NE(error.find("(at most 100)"), std::string::npos) << error;
}

// One small entry can be named many times by the manifest, and each reference costs memory again.
// The total must therefore count references, not distinct entries.
TEST_F(LoadLimitsTest, RepeatedReferencesCountAgainstTheMemoryTotal) {
    std::vector<ZipEntry> list = entries;
    Json m = Json::parse(entry(list, "manifest.json").data);
    // 4000 bytes are under the 4096 allowed for a picture, so this entry passes its own cap and
    // can fail on the total alone.
    entry(list, "thumbnails/postcard_c1.png").data = std::string(4000, 'x');
    for (int k = 0; k < 40; ++k) m["thumbnails"].push_back({{"name", "t"}, {"filename", "thumbnails/postcard_c1.png"}});
    entry(list, "manifest.json").data = m.dump(2);
    LoadLimits limits = small_limits();
    // The 40 added references come to 160,000 bytes, well past this total, although the archive
    // stores the picture once.
    limits.in_memory_total = 100 * 1000;
    EXPECT_EQ(load_error(write(list), limits),
              "Failed to read thumbnail: entry thumbnails/postcard_c1.png would take the entries kept in memory "
              "past 100000 bytes");
    EXPECT_EQ(leftovers(), 0u);
}

TEST_F(LoadLimitsTest, ExtractionMustFitTheFreeSpace) {
    // Sums the entries that are written to disk. The manifest, analysis and pictures are read into
    // memory and must not count, or the number in the message would differ.
    uint64_t needed = 0;
    for (const char* name :
         {"audio/slot0_kick.wav.wav", "overview/slot0.bin", "window/pad.wt", "postcards/c1/window/card.wav"})
        needed += entry(entries, name).data.size();
    const std::string base = sys_tmp + "/tarvix-sessions";
    std::string asked;
    LoadLimits limits = small_limits();
    // Reports one byte less than needed and records the folder it was asked about, which must be
    // the shared base folder. The lambda holds references to locals, so limits must not outlive
    // them.
    limits.free_space = [&](const std::string& d) -> core::Result<uint64_t> {
        asked = d;
        return needed - 1;
    };
    EXPECT_EQ(load_error(dir.file("base.zaz"), limits), "Not enough free space in " + base + ": the session needs " +
                                                            std::to_string(needed) + " bytes, " +
                                                            std::to_string(needed - 1) + " are free");
    EXPECT_EQ(asked, base);
    EXPECT_EQ(leftovers(), 0u);

    // Free space equal to the need is enough; the refusal starts one byte below.
    limits.free_space = [&](const std::string&) -> core::Result<uint64_t> { return needed; };
    EXPECT_EQ(load_error(dir.file("base.zaz"), limits), "<ok>");
    // A failed query refuses the load and passes its reason on, instead of counting as unlimited
    // space.
    limits.free_space = [](const std::string&) -> core::Result<uint64_t> { return core::err("boom"); };
    EXPECT_EQ(load_error(dir.file("base.zaz"), limits), "Failed to check free space in " + base + ": boom");

    // The real query answers for the real folder.
    auto free = free_space_of(sys_tmp);
    // small_limits swaps the query for a fixed answer, so it is called directly here. The amount
    // depends on the machine, so being above zero is all that can be expected.
    ASSERT_TRUE(free.ok()) << free.error();
    EXPECT_GT(*free, 0u);
}

TEST_F(LoadLimitsTest, EveryFailedLoadRemovesItsFolder) {
    // One failure per step that runs after the folder exists.
    const auto manifest = [&](std::vector<ZipEntry>& list) -> Json {
        return Json::parse(entry(list, "manifest.json").data);
    };
    const auto set_manifest = [&](std::vector<ZipEntry>& list, const Json& m) {
        entry(list, "manifest.json").data = m.dump(2);
    };
    // Every entry except manifest.json gives two variants, one without it and one with it damaged,
    // and three special ones follow. For a failing index k before those three, k / 2 is the
    // entry's position with the manifest left out, and an odd k means damaged.
    std::vector<std::vector<ZipEntry>> variants;
    for (const ZipEntry& e : entries) {
        if (e.name == "manifest.json") continue;
        std::vector<ZipEntry> missing; // each entry absent in turn
        for (const ZipEntry& other : entries)
            if (other.name != e.name) missing.push_back(other);
        variants.push_back(missing);
        std::vector<ZipEntry> damaged = entries; // each entry damaged in turn
        entry(damaged, e.name).damage_crc = true;
        variants.push_back(damaged);
    }
    std::vector<ZipEntry> list = entries;
    // Ten bytes are two and a half floats, so the entry unpacks without trouble but cannot be
    // turned into an overview.
    entry(list, "overview/slot0.bin").data = std::string(10, '\0');
    variants.push_back(list);
    list = entries;
    // This is valid JSON, so reading and parsing succeed and the failure comes when the analysis
    // is built from it.
    entry(list, "analysis/slot0.json").data = "{}";
    variants.push_back(list);
    list = entries;
    Json m = manifest(list);
    // The manifest points outside the archive's own folders; such a reference must fail the load
    // and not be followed.
    m["postcards"][0]["realtime_settings"]["window_table_path"] = "../../escape.wav";
    set_manifest(list, m);
    variants.push_back(list);

    for (std::size_t k = 0; k < variants.size(); ++k) {
        const std::string error = load_error(write(variants[k]), small_limits());
        // Each variant has to fail, so no entry of the base session may be treated as optional.
        EXPECT_NE(error, "<ok>") << "variant " << k;
        EXPECT_EQ(leftovers(), 0u) << "variant " << k << ": " << error;
    }
}

TEST_F(LoadLimitsTest, ParallelProcessesAllGetAFolderOfTheirOwn) {
    // Processes forked from one parent share its counter value, so loads
    // started together in one millisecond try the same folder name.
    constexpr int kProcesses = 16;
    // Used as a starting gate. Nothing is ever written: a child's read returns at end of file,
    // which comes once every copy of the write end is closed. The parent closes its copy after the
    // last fork, so all children are released together.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    const std::string archive = dir.file("base.zaz");
    for (int k = 0; k < kProcesses; ++k) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child must first close its inherited write end, or it would keep the pipe open and
        // neither its own read nor its siblings' would return.
        if (pid == 0) {
            ::close(gate[1]);
            char c;
            (void)::read(gate[0], &c, 1); // returns when the parent closes its end
            // The child reports through its exit code, as a gtest failure here would be recorded
            // in the child's copy of the test state. _exit also skips destructors and TearDown, so
            // the child cannot clean up files the parent and the other children still use.
            auto r = load_session(archive, {}, small_limits());
            if (!r) std::fprintf(stderr, "%s\n", r.error().c_str());
            ::_exit(r.ok() ? 0 : 1);
        }
        children.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    int failed = 0;
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child killed by a signal has no exit code to read, so WIFEXITED is tested first and
        // such a child counts as failed.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    }
    EXPECT_EQ(failed, 0);
    // If two children had ended up sharing a folder, the count would be below 16 even with every
    // load reporting success.
    EXPECT_EQ(leftovers(), static_cast<std::size_t>(kProcesses));
}

// ------------------------------------------------------------------ saving what loading reads

namespace {

// A linear congruential generator that relies on unsigned wrap-around modulo 2^64. The shift keeps
// the upper 31 bits, because the low bits of such a generator repeat with short periods.
uint64_t next_random(uint64_t& state) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 33;
}

} // namespace

// The finest analysis of an hour (hop 128, slices of at least 2 hops) and
// an overview far wider than any canvas, with per-segment settings lists as
// long as the analysis: saved, then loaded back whole under the real limits.
TEST_F(LoadLimitsTest, TheLargestAnalysisAndOverviewTheCommandsMakeLoadBack) {
    constexpr uint64_t kSegments = 293'561;
    constexpr uint64_t kBins = 600'000;
    SessionSavePayload p = payload_from(payload_json());
    SessionSourcePayload src;
    src.slot = 0;
    src.path = dir.file("kick.wav");
    // A fixed seed produces the same data on each run, so a failure can be repeated.
    uint64_t state = 5;
    // Divides the range into a million steps: with lo -1 and hi 1, a remainder of 250,000 gives
    // -0.5.
    const auto value = [&](float lo, float hi) {
        return lo + (hi - lo) * static_cast<float>(next_random(state) % 1'000'000) / 1e6f;
    };
    for (uint64_t k = 0; k < kSegments; ++k) {
        // Segments join without gaps: the first covers 0 to 588, the second 588 to 1176.
        src.analysis.segments.push_back({k * 588, k * 588 + 588});
        std::vector<float> f(18);
        for (float& x : f) x = value(-80.0f, 6.0f);
        src.analysis.features.push_back(std::move(f));
        src.analysis.points.push_back({value(-1, 1), value(-1, 1)});
        src.analysis.positions.push_back(static_cast<float>(k) / kSegments);
        src.analysis.novelty.push_back(value(0, 1));
        src.analysis.rms.push_back(value(0, 0.5f));
        // Settings are stored in the manifest, not in the analysis entry, so this list and the
        // anchor snapshot below make the manifest large as well.
        p.settings.random_pans.push_back(value(-1, 1));
    }
    p.settings.map_anchor_snapshot = src.analysis.points;
    for (uint64_t k = 0; k < 2 * kBins; ++k) src.overview.push_back(value(-1, 1));
    src.overview_bins = kBins;
    // Stores a copy, so src stays available for the comparisons after loading.
    p.sources.push_back(src);

    // The sizes that the earlier limits (32 MiB, 4 MiB) refused.
    EXPECT_GT(core::json::to_json(src.analysis).size(), 64u << 20);
    // 1,200,000 floats take 4,800,000 bytes, more than the 4,194,304 of 4 MiB.
    EXPECT_GT(4 * src.overview.size(), 4u << 20);
    const std::string archive = dir.file("largest.zaz");
    auto saved = save_session(archive, p);
    ASSERT_TRUE(saved.ok()) << saved.error();
    // No limits are passed, so the defaults apply here, unlike in the tests built on small_limits.
    auto loaded = load_session(archive, {});
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    ASSERT_EQ(loaded->sources.size(), 1u);
    const SessionLoadSource& back = loaded->sources[0];
    // The values are compared exactly, so each float in the analysis must survive being written as
    // JSON text and parsed again.
    EXPECT_EQ(back.analysis.segments, src.analysis.segments);
    EXPECT_EQ(back.analysis.features, src.analysis.features);
    EXPECT_EQ(back.analysis.points, src.analysis.points);
    EXPECT_EQ(back.analysis.rms, src.analysis.rms);
    EXPECT_EQ(back.overview, src.overview);
    EXPECT_EQ(back.overview_bins, kBins);
    EXPECT_EQ(loaded->settings.random_pans, p.settings.random_pans);
    EXPECT_EQ(loaded->settings.map_anchor_snapshot, p.settings.map_anchor_snapshot);
}

// Saving measures every entry against what loading accepts and refuses,
// before writing anything, what a load would refuse, in the load's words.
TEST_F(LoadLimitsTest, SaveRefusesUpFrontWhatLoadWouldRefuseInTheLoadsWords) {
    // Each case grows one part of a payload that otherwise fits, then saves it twice: with the
    // small limits, which must refuse, and with the defaults, which must accept. Loading the
    // accepted archive under the small limits yields the text that the first refusal has to
    // repeat.
    const LoadLimits limits = small_limits();
    write_file(dir.file("big.wt"), std::string("vawt") + std::string(limits.window_file, '\x11'));
    // The cap applies to the decoded picture: the base64 text is about a third longer, yet the
    // size expected in the message is 4097.
    const std::string big_picture = "data:image/png;base64," + base64_encode(std::string(limits.image + 1, 'p'));
    struct Case {
        std::string what;
        std::function<void(Json&)> grow;
        std::string entry;
        std::string load_step; // the load's message before ": entry ..."
        // 0 stands for a JSON entry whose exact length is not predicted; the full message is then
        // not spelled out, but the comparison with the load's text still applies.
        uint64_t size;
        uint64_t limit;
        std::string kind;
    };
    // Sizes follow from the stored form. The overview has 4096 / 4 + 1 = 1025 floats, so 4100
    // bytes, and big.wt is its 4-byte "vawt" start plus 8192 bytes, so 8196.
    std::vector<Case> cases = {
        {"analysis", [](Json& p) { p["sources"][0]["analysis"] = analysis_json(80); }, "analysis/slot0.json",
         "Failed to read analysis", 0, limits.analysis, "an analysis"},
        {"overview",
         [&](Json& p) { p["sources"][0]["overview"] = Json(std::vector<float>(limits.overview / 4 + 1, 0.5f)); },
         "overview/slot0.bin", "Failed to extract overview", limits.overview + 4, limits.overview, "an overview"},
        {"waveform thumbnail", [&](Json& p) { p["sources"][0]["waveform_thumbnail"] = big_picture; },
         "thumbnails/slot0_waveform.svg", "Failed to read thumbnail", limits.image + 1, limits.image, "a picture"},
        {"window file", [&](Json& p) { p["window"]["window_table_path"] = dir.file("big.wt"); }, "window/big.wt",
         "Failed to extract window table", limits.window_file + 4, limits.window_file, "a window file"},
        {"plot frame", [&](Json& p) { p["window"]["window_plot_frames"][0] = std::string(limits.plot_frame + 1, 'f'); },
         "thumbnails/window_frame_0.svg", "Failed to read window frame", limits.plot_frame + 1, limits.plot_frame,
         "a plot frame"},
        {"named thumbnail", [&](Json& p) { p["thumbnails"][0]["data_url"] = big_picture; },
         "thumbnails/postcard_c1.png", "Failed to read thumbnail", limits.image + 1, limits.image, "a picture"},
        {"postcard window",
         [&](Json& p) { p["postcards"][0]["realtime_settings"]["window_table_path"] = dir.file("big.wt"); },
         "postcards/c1/window/big.wt", "Failed to extract postcard window table", limits.window_file + 4,
         limits.window_file, "a window file"},
        {"manifest", [](Json& p) { p["settings"]["random_pans"] = Json(std::vector<float>(5000, 0.123456f)); },
         "manifest.json", "Failed to read manifest", 0, limits.manifest, "a manifest"},
    };
    // Fits within every small limit, which the last check of this test confirms, so a refusal in
    // the loop is due to what grow changed.
    const Json base = [&] {
        Json p = payload_json();
        p["sources"] = {{{"slot", 0},
                         {"path", dir.file("kick.wav")},
                         {"analysis", analysis_json(4)},
                         {"overview", {0.5, -0.5}},
                         {"overview_bins", 1},
                         {"waveform_thumbnail", "<svg>wave</svg>"}}};
        p["window"] = {{"window_table_path", dir.file("pad.wt")},
                       {"window_thumbnail", "<svg>w</svg>"},
                       {"window_plot_frames", {"<svg>f0</svg>"}}};
        Json card = postcard_json("c1");
        card["realtime_settings"] = realtime_json();
        card["realtime_settings"]["window_table_path"] = dir.file("card.wav");
        p["thumbnails"] = {{{"name", "postcard_c1.png"}, {"data_url", "<svg>c</svg>"}}};
        p["postcards"] = {card};
        return p;
    }();
    SaveOptions small;
    small.limits = limits;
    for (const Case& c : cases) {
        Json p = base;
        c.grow(p);
        const std::string target = dir.file("refused-" + std::to_string(++count) + ".zaz");
        auto refused = save_session(target, payload_from(p), small);
        ASSERT_FALSE(refused.ok()) << c.what;
        EXPECT_FALSE(exists(target)) << c.what;
        // The same payload saved without the small limits: the load refuses
        // the very entry with the same text.
        const std::string archive = dir.file("accepted-" + std::to_string(count) + ".zaz");
        auto saved = save_session(archive, payload_from(p));
        ASSERT_TRUE(saved.ok()) << c.what << ": " << saved.error();
        const std::string loaded = load_error(archive, limits);
        const std::string inner = ": entry " + c.entry + " declares ";
        // Must be an ASSERT: the next comparison cuts off the step and ": " by length, which makes
        // sense only once this prefix is known to be there. "Failed to read analysis: entry ..."
        // becomes "entry ...".
        ASSERT_EQ(loaded.rfind(c.load_step + inner, 0), 0u) << c.what << ": " << loaded;
        EXPECT_EQ(refused.error(), "Cannot save session: " + loaded.substr(c.load_step.size() + 2)) << c.what;
        if (c.size) {
            EXPECT_EQ(refused.error(), "Cannot save session: entry " + c.entry + " declares " + std::to_string(c.size) +
                                           " bytes, more than the " + std::to_string(c.limit) + " " + c.kind +
                                           " can need")
                << c.what;
        }
    }

    // The central directory and the memory total follow the load's rules too.
    LoadLimits tight = limits;
    // base.zaz and this payload differ in content, so their directories may differ in size. The
    // two messages are therefore matched by their beginnings and not against each other.
    tight.central_directory = 200;
    small.limits = tight;
    auto refused = save_session(dir.file("cd.zaz"), payload_from(base), small);
    ASSERT_FALSE(refused.ok());
    const std::string cd_error = load_error(dir.file("base.zaz"), tight);
    EXPECT_EQ(cd_error.rfind("Invalid session: central directory of ", 0), 0u) << cd_error;
    EXPECT_EQ(refused.error().rfind("Cannot save session: central directory of ", 0), 0u) << refused.error();
    EXPECT_NE(refused.error().find("(at most 200)"), std::string::npos);
    tight = limits;
    // Each entry is still within its own cap here; together the ones held in memory pass 2000
    // bytes.
    tight.in_memory_total = 2000;
    small.limits = tight;
    refused = save_session(dir.file("total.zaz"), payload_from(base), small);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("would take the entries kept in memory past 2000 bytes"), std::string::npos)
        << refused.error();
    EXPECT_FALSE(exists(dir.file("total.zaz")));
    // Within every limit the small-limit save goes through and loads.
    small.limits = limits;
    ASSERT_TRUE(save_session(dir.file("fits.zaz"), payload_from(base), small).ok());
    EXPECT_EQ(load_error(dir.file("fits.zaz"), limits), "<ok>");
}
