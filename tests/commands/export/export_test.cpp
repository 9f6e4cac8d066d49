/*
 * Tests the export of analysis results as CSV text and as WAV files with cue markers, from single
 * helpers up to the dispatched commands. A small parser reads the written WAV files back, so that
 * chunk sizes, samples, cue positions and labels can be compared. The first fixture gives each
 * test its own temporary folder, and the second adds a registry and dispatcher on top of it. Many
 * checks are about what must not happen: a file made after an error, a temporary file left behind,
 * or a link, pipe or device replaced.
 */
#include "commands/export/export.hpp"
#include "core/wav_markers.hpp"
#include "globals/app_services.hpp"
#include "tests/support/unprivileged.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sys/stat.h>

namespace fs = std::filesystem;
using analysis_types::AnalysisResult;
using namespace commands::export_;

namespace {

struct Chunk {
    std::string id;
    std::string body;
};

// WAV numbers are little-endian, so the loop starts at the last byte and shifts it up: bytes 2C 00
// 00 00 give 44. Without the cast, a byte of 0x80 or more could be sign-extended and spoil the
// upper bits.
uint32_t u32_at(const std::string& s, std::size_t at) {
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(s[at + k]);
    return v;
}
// The low byte comes first and the outer cast restores the sign: FF 7F is 32767, and 01 80 is
// 0x8001, which is -32767.
int16_t i16_at(const std::string& s, std::size_t at) {
    return static_cast<int16_t>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
}

struct ParsedWav {
    std::string bytes;
    uint32_t riff_size = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    std::vector<int16_t> samples;
    std::vector<uint32_t> cue_positions;
    std::vector<uint32_t> labl_sizes;
    std::vector<std::string> labels;
    uint32_t cue_body = 0, list_body = 0;
};

// Walks the chunks in file order and collects what the tests compare. Format errors are reported
// with EXPECT, since the ASSERT forms need a function that returns void.
ParsedWav read_wav(const fs::path& p) {
    ParsedWav w;
    std::ifstream in(p, std::ios::binary);
    w.bytes.assign(std::istreambuf_iterator<char>(in), {});
    const std::string& b = w.bytes;
    EXPECT_EQ(b.substr(0, 4), "RIFF");
    EXPECT_EQ(b.substr(8, 4), "WAVE");
    w.riff_size = u32_at(b, 4);
    // The RIFF size leaves out its own id and size field, hence the 8 added back.
    EXPECT_EQ(w.riff_size + 8, b.size());
    std::size_t at = 12;
    while (at + 8 <= b.size()) {
        std::string id = b.substr(at, 4);
        uint32_t size = u32_at(b, at + 4);
        std::string body = b.substr(at + 8, size);
        if (id == "fmt ") {
            // Reads four bytes from offset 2 but keeps the lower two. Those are the channel count;
            // the upper two already belong to the sample rate at offset 4.
            w.channels = static_cast<uint16_t>(u32_at(body, 2) & 0xFFFF);
            w.rate = u32_at(body, 4);
        } else if (id == "data") {
            for (std::size_t k = 0; k + 1 < body.size(); k += 2) w.samples.push_back(i16_at(body, k));
        } else if (id == "cue ") {
            w.cue_body = size;
            uint32_t n = u32_at(body, 0);
            for (uint32_t i = 0; i < n; ++i) {
                // A cue body is a count followed by 24 bytes per point, so the second point starts
                // at 4 + 24 = 28. Ids run from 1, and the position at offset 4 of a point must
                // equal its sample offset at 20.
                EXPECT_EQ(u32_at(body, 4 + 24 * i), i + 1);
                EXPECT_EQ(body.substr(4 + 24 * i + 8, 4), "data");
                EXPECT_EQ(u32_at(body, 4 + 24 * i + 4), u32_at(body, 4 + 24 * i + 20));
                w.cue_positions.push_back(u32_at(body, 4 + 24 * i + 4));
            }
        } else if (id == "LIST") {
            w.list_body = size;
            EXPECT_EQ(body.substr(0, 4), "adtl");
            std::size_t k = 4;
            while (k + 8 <= body.size()) {
                EXPECT_EQ(body.substr(k, 4), "labl");
                uint32_t ls = u32_at(body, k + 4);
                w.labl_sizes.push_back(ls);
                // The text follows 8 header bytes and a 4-byte cue id. Building from a C string
                // stops at the terminating zero, so padding does not become part of the label.
                w.labels.push_back(std::string(body.c_str() + k + 12));
                k += 8 + ls;
            }
        }
        // No pad byte is stepped over, which fits even chunk sizes: the data is 16-bit and a cue
        // body is 4 + 24n bytes.
        at += 8 + size;
    }
    return w;
}

class ExportTest : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        // Process id and test name together keep parallel runs apart. A folder of that name from
        // an earlier run is removed first, as the tests count and look for files in it.
        dir = fs::temp_directory_path() / ("tarvix-export-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
};

} // namespace

TEST_F(ExportTest, WriterLayoutWithoutAndWithMarkers) {
    auto plain = dir / "plain.wav";
    ASSERT_TRUE(core::write_wav_with_markers_interleaved(plain, {}, 48000, 1, {}, {}).ok());
    // Without markers there is no cue or LIST chunk: 12 bytes of RIFF header, 24 of fmt and 8 of
    // data header make 44.
    EXPECT_EQ(fs::file_size(plain), 44u);

    auto one = dir / "one.wav";
    std::vector<float> s(10, 0.25f);
    ASSERT_TRUE(core::write_wav_with_markers_interleaved(one, s, 44100, 2, {0}, {"0.0000"}).ok());
    auto w = read_wav(one);
    EXPECT_EQ(w.cue_body, 28u);
    ASSERT_EQ(w.labl_sizes.size(), 1u);
    // 4 bytes of cue id, 6 characters and a terminating zero are 11, padded to 12. The LIST body
    // is then 4 + 8 + 12 = 24.
    EXPECT_EQ(w.labl_sizes[0], 12u);
    EXPECT_EQ(w.list_body, 24u);
    // 36 is the size field of a file without samples or markers, 20 the ten 16-bit samples, 36 the
    // cue chunk of 8 + 28 and 32 the LIST chunk of 8 + 24.
    EXPECT_EQ(w.riff_size, 36u + 20u + 36u + 32u);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.rate, 44100u);

    auto labels = dir / "labels.wav";
    ASSERT_TRUE(core::write_wav_with_markers_interleaved(labels, s, 44100, 1, {0, 3, 10}, {"abc", "", "abcd"}).ok());
    w = read_wav(labels);
    // A label takes 4 + length + 1 bytes, rounded up to even: "abc" gives 8, the empty label 5 and
    // so 6, and "abcd" 9 and so 10.
    EXPECT_EQ(w.labl_sizes, (std::vector<uint32_t>{8, 6, 10}));
    EXPECT_EQ(w.labels, (std::vector<std::string>{"abc", "", "abcd"}));
    EXPECT_EQ(w.cue_positions, (std::vector<uint32_t>{0, 3, 10}));
}

TEST_F(ExportTest, WriterErrorsLeaveExistingFile) {
    auto p = dir / "keep.wav";
    { std::ofstream(p) << "previous"; }
    struct Case {
        std::vector<float> samples;
        uint16_t channels;
        std::vector<uint32_t> offsets;
        std::vector<std::string> labels;
        const char* error;
    };
    // Each row breaks one rule: two offsets for one label, three samples for two channels, and
    // offset 3 in a file of two frames.
    const Case cases[] = {
        {{0, 0}, 1, {0, 1}, {"a"}, "Marker offsets/labels mismatch"},
        {{0, 0, 0}, 2, {}, {}, "Interleaved sample count is not divisible by channel count"},
        {{0, 0}, 1, {3}, {"a"}, "Marker offset out of bounds"},
    };
    for (const auto& c : cases) {
        auto r = core::write_wav_with_markers_interleaved(p, c.samples, 48000, c.channels, c.offsets, c.labels);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
    }
    // Offset 2 equals the frame count and is accepted, so a marker may sit at the very end.
    EXPECT_TRUE(core::write_wav_with_markers_interleaved(p, {0, 0}, 48000, 1, {2}, {"end"}).ok());
    EXPECT_FALSE(core::write_wav_with_markers_interleaved(dir / "missing" / "x.wav", {0}, 1, 1, {}, {}).ok());
    // No temporary files are left behind.
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++n;
    // The one entry is keep.wav, whose name the successful write used again. A temporary file from
    // a failed write would raise the count.
    EXPECT_EQ(n, 1u);
}

TEST_F(ExportTest, WriterPermissionsFollowUmask) {
    // Creation mode 0666 without the bits of 027 is 0640. The mask belongs to the whole process,
    // so the old one is kept to be put back.
    mode_t old = ::umask(027);
    auto p = dir / "perm.wav";
    ASSERT_TRUE(core::write_wav_with_markers_interleaved(p, {0.1f}, 8000, 1, {}, {}).ok());
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(ExportConvert, SampleConversion) {
    const std::pair<float, int16_t> cases[] = {
        {1.0f, 32767}, {-1.0f, -32767}, {2.0f, 32767}, {-2.0f, -32768}, {0.5f, 16383}, {std::nanf(""), 0},
    };
    // The scale is 32767 and the fraction is dropped: 0.5 gives 16383.5 and so 16383. -1 gives
    // -32767, so -32768 is reached only by values beyond full scale, and NaN becomes 0.
    for (auto [x, v] : cases) EXPECT_EQ(core::pcm16_from_float(x), v) << x;
}

TEST(ExportFade, LengthExamples) {
    // At 48000 Hz, 24 samples are 0.5 ms and 576 are 12 ms. The fade grows with the length but not
    // in proportion: 48 times the length gives 24 times the fade.
    EXPECT_EQ(fade_length(0, 1000, 0, 48000), 24u);
    EXPECT_EQ(fade_length(0, 48000, 0, 48000), 576u);
    EXPECT_EQ(fade_length(0, 4800, 3, 48000), 65u);
}

TEST(ExportCsv, RowsAndMissingValues) {
    AnalysisResult a;
    a.segments = {{0, 24000}};
    // Only the segment is set, so the row shows that missing values are written as 0.000000. Times
    // are sample over rate, 24000 / 48000 = 0.5.
    EXPECT_EQ(csv_text(a, 48000),
              "index,start_sample,end_sample,start_sec,end_sec,position_norm,loudness,novelty,rms,x,y\n"
              "0,0,24000,0.000000,0.500000,0.000000,0.000000,0.000000,0.000000,0.000000,0.000000\n");
    a.segments.push_back({24000, 48000});
    // The loudness column is the first feature of a segment. The second one, 1.0, does not appear
    // under novelty, which has a list of its own. In row 1, NaN and infinity are written as text,
    // and the missing point gives zeros.
    a.features = {{-20.5f, 1.0f}, {std::nanf("")}};
    a.points = {{0.25f, -1.0f}};
    a.rms = {0.1f, INFINITY};
    EXPECT_EQ(csv_text(a, 48000),
              "index,start_sample,end_sample,start_sec,end_sec,position_norm,loudness,novelty,rms,x,y\n"
              "0,0,24000,0.000000,0.500000,0.000000,-20.500000,0.000000,0.100000,0.250000,-1.000000\n"
              "1,24000,48000,0.500000,1.000000,0.000000,NaN,0.000000,inf,0.000000,0.000000\n");
}

TEST_F(ExportTest, WavExportOrderFadesMarkersAndSkips) {
    // Constant mid and side fix the expected levels: where no fade applies, left is 0.5 + 0.25 =
    // 0.75 and right is 0.5 - 0.25 = 0.25.
    std::vector<float> mid(400), side(400);
    for (std::size_t i = 0; i < mid.size(); ++i) {
        mid[i] = 0.5f;
        side[i] = 0.25f;
    }
    AnalysisResult a;
    a.segments = {{0, 100}, {100, 300}, {300, 301}, {350, 352}, {390, 500}, {20, 10}};
    a.positions = {0.123456f};
    SourceAudio stereo{mid, side, 48000, false};
    WavExport wav = build_wav_export(a, stereo, "loops", false);
    // (20,10) and (390,500) are skipped; loops order: 0, 5(skipped), 1, 2, 3.
    EXPECT_EQ(wav.channels, 2);
    // Offsets count output frames, not source frames. The kept slices are 100, 200, 1 and 2 frames
    // long, so they start at 0, 100, 300 and 301 and end at 303.
    EXPECT_EQ(wav.marker_offsets, (std::vector<uint32_t>{0, 100, 300, 301}));
    // The first label is the given position rounded to four digits. The others have no position
    // and use start over file length: 100 / 400, 300 / 400 and 350 / 400.
    EXPECT_EQ(wav.marker_labels, (std::vector<std::string>{"0.1235", "0.2500", "0.7500", "0.8750"}));
    ASSERT_EQ(wav.samples.size(), 2u * 303u);
    // Each segment starts and ends silent, except the one-frame segment.
    EXPECT_EQ(wav.samples[0], 0.0f);
    EXPECT_EQ(wav.samples[2 * 99], 0.0f);
    EXPECT_FLOAT_EQ(wav.samples[2 * 50], 0.75f);
    EXPECT_FLOAT_EQ(wav.samples[2 * 50 + 1], 0.25f);
    EXPECT_FLOAT_EQ(wav.samples[2 * 300], 0.75f); // one frame, unchanged
    EXPECT_EQ(wav.samples[2 * 301], 0.0f);        // two frames: both zero
    EXPECT_EQ(wav.samples[2 * 302], 0.0f);

    SourceAudio mono{mid, {}, 48000, true};
    WavExport m = build_wav_export(a, mono, "custom", true);
    EXPECT_EQ(m.channels, 1);
    // Reversed custom order without the skipped segments is 3, 2, 1, 0, so lengths of 2, 1 and 200
    // put the markers at 0, 2, 3 and 203.
    EXPECT_EQ(m.marker_offsets, (std::vector<uint32_t>{0, 2, 3, 203}));

    auto out = dir / "export.wav";
    ASSERT_TRUE(write_wav(out.string(), a, stereo, "loops", false).ok());
    auto parsed = read_wav(out);
    EXPECT_EQ(parsed.cue_positions, wav.marker_offsets);
    EXPECT_EQ(parsed.labels, wav.marker_labels);
    EXPECT_EQ(parsed.channels, 2);

    AnalysisResult beyond;
    beyond.segments = {{390, 500}};
    auto r = write_wav((dir / "none.wav").string(), beyond, stereo, "loops", false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "No audio slices to export");
    // The segment ends past the 400 frames and is skipped, so nothing is left to write and not
    // even an empty file may appear.
    EXPECT_FALSE(fs::exists(dir / "none.wav"));
}

TEST_F(ExportTest, WavFadeLengthsInFile) {
    std::vector<float> mid(48000, 1.0f), side;
    AnalysisResult a;
    a.segments = {{0, 1000}};
    SourceAudio src{mid, side, 48000, true};
    WavExport wav = build_wav_export(a, src, "custom", false);
    // n = 24: zero at 0, full level reached at index 23, fade-out over the last 24.
    EXPECT_EQ(wav.samples[0], 0.0f);
    EXPECT_LT(wav.samples[22], 1.0f);
    EXPECT_EQ(wav.samples[23], 1.0f);
    // The fade-out covers samples 976 to 999. Sample 975 lies before it, 976 is its first step and
    // still at full level, and 977 is the first one below.
    EXPECT_EQ(wav.samples[1000 - 25], 1.0f);
    EXPECT_EQ(wav.samples[1000 - 24], 1.0f);
    EXPECT_LT(wav.samples[1000 - 23], 1.0f);
    EXPECT_EQ(wav.samples[999], 0.0f);
}

TEST_F(ExportTest, WriteTargetsOfEveryKind) {
    std::vector<float> mid(1000, 0.5f), side;
    AnalysisResult a;
    a.segments = {{0, 1000}};
    const SourceAudio audio{mid, side, 48000, true};
    using Writer = std::function<core::Result<void>(const std::string&)>;
    const std::pair<const char*, Writer> writers[] = {
        {"csv", [&](const std::string& p) { return write_csv(p, a, 48000); }},
        {"wav", [&](const std::string& p) { return write_wav(p, a, audio, "custom", false); }},
    };
    // The answer is the failure's own text, with nothing before it.
    struct Case {
        const char* what;
        std::string path;
        std::string error; // "" when the export succeeds
        fs::path written;  // where the bytes must land
    };
    const std::string d = dir.string();
    // A link to a file is followed and a dangling link has its target created, while folders and
    // devices are refused even behind a link. The numbers are Linux errno values, such as 21 for
    // EISDIR and 40 for ELOOP.
    const Case cases[] = {
        {"relative", "out.file", "Not an absolute path", {}},
        {"folder", d + "/folder", "Is a directory (os error 21)", {}},
        {"link to a folder", d + "/to-folder", "Is a directory (os error 21)", {}},
        {"in a missing folder", d + "/missing/out.file", "No such file or directory (os error 2)", {}},
        {"below a file", d + "/file/out.file", "Not a directory (os error 20)", {}},
        {"in a read-only folder", d + "/locked/out.file", "Permission denied (os error 13)", {}},
        {"link loop", d + "/loop", "Too many levels of symbolic links (os error 40)", {}},
        {"named pipe", d + "/pipe", "Is a named pipe, not a regular file", {}},
        {"device", "/dev/null", "Is a device, not a regular file", {}},
        {"link to a device", d + "/to-null", "Is a device, not a regular file", {}},
        {"link to a file", d + "/to-file", "", dir / "file"},
        {"dangling link", d + "/dangling", "", dir / "made"},
    };
    fs::create_directories(dir / "folder");
    fs::create_directories(dir / "locked");
    // Run without root: a device must never be replaced, whatever the code does.
    tests::support::hand_to_unprivileged(dir);
    // The callback moves into dir, which TearDown removes, so the old working folder is kept to go
    // back to.
    const fs::path cwd = fs::current_path();
    tests::support::run_unprivileged([&] {
        ASSERT_EQ(::chdir(dir.c_str()), 0); // a relative path would land here
        ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
        fs::create_symlink("/dev/null", dir / "to-null");
        fs::create_symlink("file", dir / "to-file");
        fs::create_symlink(dir / "made", dir / "dangling");
        fs::create_symlink("folder", dir / "to-folder");
        fs::create_symlink("loop", dir / "loop");
        // Without the write bit a normal user cannot create files in this folder. Root could, so
        // the case depends on the unprivileged run.
        fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        for (const auto& [kind, writer] : writers) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(kind) + ": " + c.what);
                // Both link targets are reset, so that the bytes found below come from this case
                // and not from an earlier case or the other writer.
                std::ofstream(dir / "file") << "old";
                fs::remove(dir / "made");
                auto r = writer(c.path);
                EXPECT_EQ(r.ok() ? "" : r.error(), c.error);
                if (!c.written.empty()) {
                    // The path must still be a link. Renaming a temporary file onto it would
                    // replace the link and leave its target without the new bytes.
                    EXPECT_TRUE(fs::is_symlink(c.path));
                    std::ifstream in(c.written, std::ios::binary);
                    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
                    EXPECT_EQ(bytes.substr(0, 4), std::string(kind) == "csv" ? "inde" : "RIFF");
                }
                // These checks run after every case, not only the matching one. The file out.file
                // would show up here if the relative path had been resolved against the working
                // folder.
                EXPECT_FALSE(fs::exists(dir / "out.file"));
                EXPECT_EQ(fs::status(dir / "pipe").type(), fs::file_type::fifo);
                EXPECT_EQ(fs::status("/dev/null").type(), fs::file_type::character);
                EXPECT_TRUE(fs::is_empty(dir / "folder"));
                EXPECT_TRUE(fs::is_empty(dir / "locked"));
                EXPECT_FALSE(fs::exists(dir / "missing"));
                for (const auto& e : fs::directory_iterator(dir))
                    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
            }
        }
    });
    fs::current_path(cwd);
}

// ------------------------------------------------------------ the commands

#include "commands/export/args.hpp"
#include "globals/app_handle/app_handle.hpp"
#include "globals/app_state.hpp"
#include "globals/statics.hpp"
#include "lib/dispatch/dispatcher.hpp"
#include "lib/dispatch/registry.hpp"
#include "lib/register_all.hpp"
#include "tests/support/audio_fixtures.hpp"
#include "tests/support/command_fixture.hpp"

namespace {

using tests::support::call;

class ExportCommands : public ExportTest {
protected:
    static void SetUpTestSuite() {
        if (globals::statics::APP_HANDLE.is_set()) return;
        auto app = std::make_shared<globals::AppHandle>();
        app->manage(std::make_shared<globals::Managed<globals::VqmAppState>>(globals::AudioSender{}, nullptr, nullptr));
        globals::statics::APP_HANDLE.set(app);
    }
    void SetUp() override {
        // The base version does not run by itself once it is overridden, and it makes the folder
        // that write_source needs.
        ExportTest::SetUp();
        registry = std::make_shared<lib::Registry>();
        commands::export_::register_commands(*registry, globals::app_services());
        dispatcher = std::make_unique<lib::Dispatcher>(registry);
    }
    // Samples are interleaved frame by frame, with 0.5 in the first channel and -0.25 in a second,
    // so swapped channels would be noticed.
    std::string write_source(const std::string& name, uint16_t channels, std::size_t frames) {
        std::vector<double> samples(frames * channels);
        for (std::size_t i = 0; i < frames; ++i)
            for (uint16_t c = 0; c < channels; ++c) samples[i * channels + c] = c == 0 ? 0.5 : -0.25;
        auto path = (dir / name).string();
        tests::support::write_file(path, tests::support::make_wav({48000, channels, 16, false}, samples));
        return path;
    }
    std::shared_ptr<lib::Registry> registry;
    std::unique_ptr<lib::Dispatcher> dispatcher;
};

// Leaves the lists other than segments empty, so that labels and columns come from the fallback
// values.
std::string analysis_json(const std::string& segments) {
    return R"({"segments":)" + segments + R"(,"features":[],"points":[],"positions":[],"novelty":[],"rms":[]})";
}

} // namespace

TEST_F(ExportCommands, WavAndCsvThroughTheDispatcher) {
    const std::string stereo = write_source("stereo.wav", 2, 4800);
    const std::string out = (dir / "out.wav").string();
    auto r = call(*dispatcher, "export_wav",
                  R"({"path":")" + stereo + R"(","outputPath":")" + out + R"(","analysis":)" +
                      analysis_json("[[0,2400],[2400,4800]]") + R"(,"sort":"custom","reverse":true})");
    ASSERT_TRUE(r.ok) << r.body;
    EXPECT_EQ(r.body, "null");
    auto wav = read_wav(out);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.rate, 48000u);
    EXPECT_EQ(wav.cue_positions, (std::vector<uint32_t>{0, 2400}));
    // Reverse puts the slice from 2400 first, with the label 2400 / 4800 = 0.5, and the slice from
    // 0 follows. The cue positions still rise, as they count output frames.
    EXPECT_EQ(wav.labels, (std::vector<std::string>{"0.5000", "0.0000"}));
    // Left = mid + side and right = mid - side give back the file's channels.
    EXPECT_NEAR(wav.samples[2 * 1200] / 32767.0, 0.5, 1e-3);
    // Frame 1200 is the middle of the first slice, away from its fades. With mid 0.125 and side
    // 0.375, right is 0.125 - 0.375 = -0.25; the tolerance covers 16-bit rounding.
    EXPECT_NEAR(wav.samples[2 * 1200 + 1] / 32767.0, -0.25, 1e-3);

    const std::string mono = write_source("mono.wav", 1, 48000);
    const std::string csv = (dir / "out.csv").string();
    r = call(
        *dispatcher, "export_csv",
        R"({"path":")" + mono + R"(","outputPath":")" + csv + R"(","analysis":)" + analysis_json("[[0,24000]]") + "}");
    ASSERT_TRUE(r.ok) << r.body;
    std::ifstream in(csv);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text,
              "index,start_sample,end_sample,start_sec,end_sec,position_norm,loudness,novelty,rms,x,y\n"
              "0,0,24000,0.000000,0.500000,0.000000,0.000000,0.000000,0.000000,0.000000,0.000000\n");
}

TEST_F(ExportCommands, ErrorsInOrder) {
    const std::string mono = write_source("short.wav", 1, 1000);
    const std::string out = (dir / "x.wav").string();
    struct Case {
        std::string name, args, error;
    };
    // The rows show which check comes first. A missing source with no segments answers about the
    // segments, so these are looked at before the file. A missing sort key is reported although
    // the segments are empty too, because arguments are decoded before the export starts. The
    // segment from 900 to 1200 runs past the 1000 frames and leaves no slice.
    const Case cases[] = {
        {"export_wav",
         R"({"path":"/nonexistent/a.wav","outputPath":")" + out + R"(","analysis":)" + analysis_json("[]") +
             R"(,"sort":"loops","reverse":false})",
         "No segments to export"},
        {"export_wav",
         R"({"path":")" + mono + R"(","outputPath":")" + out + R"(","analysis":)" + analysis_json("[[900,1200]]") +
             R"(,"sort":"loops","reverse":false})",
         "No audio slices to export"},
        {"export_wav",
         R"({"path":")" + mono + R"(","outputPath":")" + out + R"(","analysis":)" + analysis_json("[]") + "}",
         "invalid args `sort` for command `export_wav`: command export_wav missing required key sort"},
        {"export_csv", R"({"path":")" + mono + R"(","analysis":)" + analysis_json("[]") + "}",
         "invalid args `outputPath` for command `export_csv`: command export_csv missing required key outputPath"},
        // A target that cannot be written answers the system's text alone.
        {"export_wav",
         R"({"path":")" + mono + R"(","outputPath":")" + dir.string() + R"(","analysis":)" +
             analysis_json("[[0,500]]") + R"(,"sort":"loops","reverse":false})",
         "Is a directory (os error 21)"},
        {"export_csv",
         R"({"path":")" + mono + R"(","outputPath":")" + (dir / "missing" / "x.csv").string() + R"(","analysis":)" +
             analysis_json("[[0,500]]") + "}",
         "No such file or directory (os error 2)"},
        // With nothing to write the target is not looked at.
        {"export_wav",
         R"({"path":")" + mono + R"(","outputPath":")" + dir.string() + R"(","analysis":)" +
             analysis_json("[[900,1200]]") + R"(,"sort":"loops","reverse":false})",
         "No audio slices to export"},
    };
    for (const auto& c : cases) {
        auto r = call(*dispatcher, c.name, c.args);
        EXPECT_FALSE(r.ok) << c.args;
        EXPECT_EQ(r.body, c.error);
    }
    EXPECT_FALSE(fs::exists(out));
    // With a missing source, export_csv fails even though there are no segments to write, and it
    // leaves no output file behind.
    auto missing = call(*dispatcher, "export_csv",
                        R"({"path":")" + (dir / "none.wav").string() + R"(","outputPath":")" +
                            (dir / "o.csv").string() + R"(","analysis":)" + analysis_json("[]") + "}");
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(fs::exists(dir / "o.csv"));
}
