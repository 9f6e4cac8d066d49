/*
 * Tests the decoding of audio files into samples. A full decode gives mid and side lists, and a
 * rough decode gives thinned samples with a minimum and maximum per overview bin, taken by a
 * direct WAV/AIFF reader or, where that answers NotHandled, by the decoding framework. Most tests
 * write a small file into a temporary folder and compare a result with known values, with a simple
 * reference pass or with a twin file. Later parts cover the caches and their file stamps, files
 * that change during a decode, the memory budget and the late loading of the framework.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <elf.h>
#include <fcntl.h>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <time.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>

#include "core/audio_io/byte_source.hpp"
#include "core/audio_io/cache.hpp"
#include "core/audio_io/decode.hpp"
#include "core/audio_io/file_stamp.hpp"
#include "core/audio_io/memory_budget.hpp"
#include "core/audio_io/overview.hpp"
#include "core/audio_io/pcm_header.hpp"
#include "core/audio_io/prefault.hpp"
#include "core/audio_io/rough.hpp"
#include "core/audio_io/rough_pcm.hpp"
#include "lib/support/log.hpp"
#include "tests/support/audio_fixtures.hpp"

namespace core::audio_io {
namespace {

namespace ts = tests::support;
using ts::PcmFormat;

// The members are public because some parameter tables hold lambdas that get the fixture as
// AudioIo& and call wav() from outside the class. Writing the same name twice replaces the file,
// which several loops below rely on.
class AudioIo : public ::testing::Test {
public:
    ts::TempDir dir;

    std::string wav(const std::string& name, const PcmFormat& format, const std::vector<double>& samples,
                    const ts::WavOptions& options = {}) {
        const std::string path = dir.file(name);
        ts::write_file(path, ts::make_wav(format, samples, options));
        return path;
    }
    std::string aiff(const std::string& name, const PcmFormat& format, const std::vector<double>& samples,
                     const ts::AiffOptions& options = {}) {
        const std::string path = dir.file(name);
        ts::write_file(path, ts::make_aiff(format, samples, options));
        return path;
    }
    // A file rendered by the ffmpeg tool; skips the test when it is missing.
    std::string generated(const std::string& name, const std::string& lavfi, const std::string& args = "") {
        const std::string path = dir.file(name);
        // Without the tool this returns an empty path and leaves the test running; REQUIRE_FFMPEG
        // in the test body is what skips it.
        if (!ts::ffmpeg_available()) return {};
        EXPECT_TRUE(ts::ffmpeg_generate(lavfi, path, args)) << name;
        return path;
    }
};

// Has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper
// function it would not leave the test. The do/while makes it one statement. Checks placed before
// it in a test body still run on a machine without the tool.
#define REQUIRE_FFMPEG()                           \
    do {                                           \
        if (!ts::ffmpeg_available()) {             \
            GTEST_SKIP() << "ffmpeg tool missing"; \
        }                                          \
    } while (0)

// Options with a few fields set.
template <class T, class Fn>
T with(Fn&& set) {
    T options;
    set(options);
    return options;
}

// fn() captures this, so the log has to stay in place for as long as the decode may report. Values
// are widened to int so that they compare with int lists and print as numbers.
struct ProgressLog {
    std::vector<int> values;
    ProgressFn fn() {
        return [this](std::uint8_t p) { values.push_back(p); };
    }
};

// Checks the opening 1, the closing 100 and a strict rise in between. The first middle value is
// not compared with the opening one, so {1, 1, 50, 100} passes while {1, 50, 50, 100} fails. The
// ASSERT leaves this helper, not the calling test.
void expect_progress_shape(const std::vector<int>& values) {
    ASSERT_GE(values.size(), 2u);
    EXPECT_EQ(values.front(), 1);
    EXPECT_EQ(values.back(), 100);
    for (std::size_t i = 1; i + 1 < values.size(); ++i) {
        EXPECT_GE(values[i], 1);
        EXPECT_LE(values[i], 99);
        if (i > 1) {
            EXPECT_GT(values[i], values[i - 1]);
        }
    }
}

// Runs the direct reader where it is expected to succeed. An error or a NotHandled answer is
// recorded as a failure and an empty RoughAudio comes back, so the caller goes on; callers that
// index the samples check the size or use at() first.
RoughAudio fast_rough(const std::string& path, std::uint64_t bins, const ProgressFn& progress = {}) {
    FastRoughOutcome outcome = decode_rough_pcm_fast(path, bins, progress);
    if (auto* error = std::get_if<Error>(&outcome)) {
        ADD_FAILURE() << error->message;
    } else if (std::holds_alternative<NotHandled>(outcome)) {
        ADD_FAILURE() << "not handled: " << path;
    }
    auto* rough = std::get_if<RoughAudio>(&outcome);
    return rough ? std::move(*rough) : RoughAudio{};
}

// ---------------------------------------------------------------- full decode

TEST_F(AudioIo, MonoWavKeepsSamplesAndZeroSide) {
    // Every value is a multiple of 1/32768 within the 16-bit range, from -32768 to 32767, so
    // nothing is lost on the way into the file.
    const std::vector<double> samples = {0.0, 0.5, -0.5, 32767.0 / 32768.0, -1.0};
    auto decoded = decode_audio_mono_with_progress(wav("mono.wav", {44100, 1, 16}, samples));
    ASSERT_TRUE(decoded) << decoded.error();
    const DecodedAudio& audio = decoded.value();
    EXPECT_EQ(audio.channels, 1);
    EXPECT_EQ(audio.sample_rate, 44100u);
    ASSERT_EQ(audio.mid.size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) EXPECT_FLOAT_EQ(audio.mid[i], samples[i]);
    EXPECT_TRUE(std::all_of(audio.side.begin(), audio.side.end(), [](float s) { return s == 0.0f; }));
}

// Long enough for the decoder's output lists to be faulted in ahead of it on
// a helper thread: every value must still be the one decoded.
TEST_F(AudioIo, LongWavKeepsEverySampleWhileItsOutputIsFaultedInAhead) {
    // Just over the least length for which the helper starts, with an uneven rest so that the end
    // does not fall on a round block.
    const std::uint64_t frames = Prefault::kMinValues + 12345;
    const PcmFormat format{44100, 2, 16};
    ts::WavOptions options;
    // Two channels of two bytes make 4 bytes per frame. make_wav gets no samples here and writes a
    // header that declares them; the sample bytes are appended below.
    options.data_size = static_cast<std::uint32_t>(frames * 4);
    ts::Bytes bytes = ts::make_wav(format, {}, options);
    // The RIFF size counts everything after the first 8 bytes of the file. It has to be patched by
    // hand, lowest byte first, because the sample data was not there when the header was made.
    const std::uint32_t riff = static_cast<std::uint32_t>(bytes.size() - 8 + frames * 4);
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<std::uint8_t>(riff >> (8 * i));
    // Left walks every 16-bit value; right another order of them.
    auto left = [](std::uint64_t i) { return static_cast<std::int16_t>(i * 7919u); };
    // Both factors are odd, so within 65536 frames each channel takes every 16-bit value once.
    // Frame 1 has left 7919 and right 104746, which wraps to 39210 and so to -26326 as a signed
    // value. Neighbouring frames differ widely, so shifted or repeated blocks cannot pass
    // unnoticed.
    auto right = [](std::uint64_t i) { return static_cast<std::int16_t>(i * 104729u + 17u); };
    bytes.reserve(bytes.size() + frames * 4);
    for (std::uint64_t i = 0; i < frames; ++i)
        for (const std::int16_t v : {left(i), right(i)}) {
            bytes.push_back(static_cast<std::uint8_t>(v & 0xff));
            bytes.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
        }
    const std::string path = dir.file("long.wav");
    ts::write_file(path, bytes);
    bytes = {};

    auto decoded = decode_audio_mono_with_progress(path);
    ASSERT_TRUE(decoded) << decoded.error();
    const DecodedAudio& audio = decoded.value();
    ASSERT_EQ(audio.mid.size(), frames);
    ASSERT_EQ(audio.side.size(), frames);
    // Counts the differences and keeps the first one, instead of one expectation per frame, which
    // could print millions of lines.
    std::uint64_t wrong = 0, first_wrong = frames;
    for (std::uint64_t i = 0; i < frames; ++i) {
        const float l = static_cast<float>(left(i)) * (1.0f / 32768.0f);
        const float r = static_cast<float>(right(i)) * (1.0f / 32768.0f);
        // Exact comparison is right here. A 16-bit value over 32768, the sum or difference of two
        // such values and half of it all fit a float without rounding. For frame 1 mid is (7919 -
        // 26326) / 65536 and side is (7919 + 26326) / 65536.
        if (audio.mid[i] != (l + r) * 0.5f || audio.side[i] != (l - r) * 0.5f) {
            if (wrong++ == 0) first_wrong = i;
        }
    }
    EXPECT_EQ(wrong, 0u) << "first at frame " << first_wrong;
}

struct PrefaultCase {
    const char* name;
    std::size_t room;  // values reserved per list
    std::size_t lead;  // how far the helper may go ahead
    std::size_t block; // values written per step
    bool expect_helper;
};

// The cases vary the distance between helper and writer: far ahead, close by, and a writer whose
// steps of 3 << 20 values are longer than the helper's lead of 1 << 20. The last case has one
// value less room than the minimum and expects no helper at all.
class PrefaultAhead : public ::testing::TestWithParam<PrefaultCase> {};

// The helper populates pages the writer is filling at the same time: not a
// value may change, wherever the two threads are.
TEST_P(PrefaultAhead, NeverChangesWrittenValues) {
    const PrefaultCase& c = GetParam();
    std::vector<float> a, b;
    a.reserve(c.room);
    b.reserve(c.room);
    // Both lists get their full room before this line, because the helper works on the memory they
    // own now. Filling them must not reallocate.
    Prefault prefault({&a, &b}, 1u << 20, c.lead);
    EXPECT_EQ(prefault.running(), c.expect_helper);
    // The value is never 0, so a page that came back zeroed would be noticed, and it stays below
    // 2^24, so a float holds it exactly. The sign keeps the two lists apart.
    auto value = [](std::size_t i, float sign) { return sign * static_cast<float>(i % 1000003 + 1); };
    while (a.size() < c.room) {
        // Cuts the last block to the room that is left, so the lists never outgrow their
        // reservation. With room 6291456 and blocks of 1000, the last step writes 456 values.
        const std::size_t n = std::min(c.block, c.room - a.size());
        for (std::size_t k = 0; k < n; ++k) {
            a.push_back(value(a.size(), 1.0f));
            b.push_back(value(b.size(), -1.0f));
        }
        // Asked before progress is passed on: once a list has moved, the addresses the helper
        // works on no longer belong to it.
        ASSERT_TRUE(prefault.still_covers());
        prefault.written(a.size());
    }
    // Ends the helper before the check, so the comparison sees the final state of the memory.
    prefault.stop();
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < c.room; ++i) wrong += a[i] != value(i, 1.0f) || b[i] != value(i, -1.0f);
    EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PrefaultAhead,
                         ::testing::Values(PrefaultCase{"helper_far_ahead", 6u << 20, 64u << 20, 4096, true},
                                           PrefaultCase{"helper_just_ahead", 6u << 20, 1024, 1000, true},
                                           PrefaultCase{"writer_in_big_steps", 6u << 20, 1u << 20, 3u << 20, true},
                                           PrefaultCase{"too_little_room", (1u << 20) - 1, 1u << 20, 4096, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AudioIoUnits, PrefaultNoticesAReallocatedList) {
    std::vector<float> a;
    a.reserve(2u << 20);
    Prefault prefault({&a}, 1u << 20, 1u << 20);
    EXPECT_TRUE(prefault.running());
    EXPECT_TRUE(prefault.still_covers());
    // Asks for more than the present capacity, whatever reserve() granted above, so the list is
    // sure to move to another block.
    a.reserve(a.capacity() * 2);
    EXPECT_FALSE(prefault.still_covers());
}

struct DownmixCase {
    std::vector<double> frame;
    float mid;
    float side;
};

class Downmix : public AudioIo, public ::testing::WithParamInterface<DownmixCase> {};

// The first half of the channels makes left and the second half right, then mid = (L + R) / 2 and
// side = (L - R) / 2. For the six-channel frame L = (0.5 + 0.25 + 0.75) / 3 = 0.5 and R = (-0.25 +
// 0 - 0.5) / 3 = -0.25, which gives mid 0.125 and side 0.375. With an odd count the middle channel
// goes to the right half.
TEST_P(Downmix, MidSideFromChannelHalves) {
    const DownmixCase& c = GetParam();
    const auto channels = static_cast<std::uint16_t>(c.frame.size());
    // Float samples reach the downmix as they are; 16-bit ones through the sample converter.
    for (const PcmFormat format : {PcmFormat{48000, channels, 32, true}, PcmFormat{48000, channels, 16}}) {
        auto decoded = decode_audio_mono_with_progress(wav("multi.wav", format, ts::constant(64, c.frame)));
        ASSERT_TRUE(decoded) << decoded.error();
        const DecodedAudio& audio = decoded.value();
        // Reports the channels left after the downmix, so files with three or six channels answer
        // 2.
        EXPECT_EQ(audio.channels, channels == 1 ? 1 : 2);
        ASSERT_EQ(audio.mid.size(), 64u);
        ASSERT_EQ(audio.side.size(), 64u);
        // Every frame of the file is the same, so one frame away from the start stands for all of
        // them.
        EXPECT_FLOAT_EQ(audio.mid[10], c.mid) << format.bits << " bits";
        EXPECT_FLOAT_EQ(audio.side[10], c.side) << format.bits << " bits";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Channels, Downmix,
    ::testing::Values(DownmixCase{{0.25}, 0.25f, 0.0f},                                   // mono
                      DownmixCase{{0.5, -0.5}, 0.0f, 0.5f},                               // stereo
                      DownmixCase{{0.5, 0.25, -0.75}, 0.125f, 0.375f},                    // L = a, R = (b + c) / 2
                      DownmixCase{{0.5, 0.25, 0.75, -0.25, 0.0, -0.5}, 0.125f, 0.375f})); // halves of three

struct FormatCase {
    const char* file;
    const char* args;
    std::uint32_t rate;
};

class Formats : public AudioIo, public ::testing::WithParamInterface<FormatCase> {};

// One tone goes through each container and codec. Lossy codecs change single samples and may add
// or drop some at the ends, so the test compares length and loudness rather than values.
TEST_P(Formats, DecodesEveryInputFormat) {
    REQUIRE_FFMPEG();
    const FormatCase& c = GetParam();
    // Two equal channels, so every codec's stereo layout is converted too.
    const std::string tone = "0.125*sin(2*PI*441*t)";
    const std::string path =
        generated(c.file, "aevalsrc=" + tone + "|" + tone + ":s=" + std::to_string(c.rate) + ":d=0.5", c.args);
    ProgressLog log;
    auto decoded = decode_audio_mono_with_progress(path, log.fn());
    ASSERT_TRUE(decoded) << decoded.error();
    const DecodedAudio& audio = decoded.value();
    EXPECT_EQ(audio.sample_rate, c.rate);
    const double expected = c.rate * 0.5;
    // Ten percent either way: half a second at 44100 Hz is 22050 frames, and 19845 to 24255 are
    // accepted.
    EXPECT_NEAR(static_cast<double>(audio.mid.size()), expected, expected * 0.1);
    double energy = 0.0;
    for (float v : audio.mid) energy += double{v} * v;
    // The RMS of a sine is its amplitude over the square root of 2, here about 0.088. Both
    // channels are equal, so mid is the tone itself; a wrong scale or channel layout in a codec's
    // conversion would move this number.
    EXPECT_NEAR(std::sqrt(energy / audio.mid.size()), 0.125 / std::sqrt(2.0), 0.01);
    EXPECT_EQ(audio.channels, 2);
    EXPECT_EQ(log.values.front(), 1);
    EXPECT_EQ(log.values.back(), 100);
}

INSTANTIATE_TEST_SUITE_P(
    Containers, Formats,
    ::testing::Values(FormatCase{"a.wav", "", 44100}, FormatCase{"a.aiff", "", 44100}, FormatCase{"a.caf", "", 44100},
                      FormatCase{"a.flac", "", 96000}, FormatCase{"a.mp3", "", 44100},
                      FormatCase{"a.ogg", "-c:a libvorbis", 44100}, FormatCase{"a.m4a", "-c:a aac", 48000},
                      FormatCase{"b.m4a", "-c:a alac", 44100}, FormatCase{"a.mka", "-c:a flac", 44100},
                      FormatCase{"a.webm", "-c:a libopus", 48000}, FormatCase{"noext", "-f flac", 44100}),
    [](const auto& info) {
        // Test names may hold letters, digits and underscores, so "a.mp3" becomes "a_mp3". The
        // file names also have to stay distinct after this change.
        std::string name = info.param.file;
        std::replace(name.begin(), name.end(), '.', '_');
        return name;
    });

TEST_F(AudioIo, SampleRateLimitIs96000) {
    // The limit itself is accepted and one Hz above it is refused. The samples are the same, so
    // the rate in the header alone decides.
    const auto samples = ts::sine(100, 1, 440, 96000);
    EXPECT_TRUE(decode_audio_mono_with_progress(wav("ok.wav", {96000, 1, 16}, samples)));
    auto refused = decode_audio_mono_with_progress(wav("high.wav", {96001, 1, 16}, samples));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Unsupported sample rate 96001 Hz. Max supported is 96000 Hz.");
}

TEST_F(AudioIo, BadInputAnswersWithClearErrors) {
    EXPECT_EQ(decode_audio_mono_with_progress(dir.file("missing.wav")).error(), "No such file or directory");
    EXPECT_EQ(decode_audio_mono_with_progress(dir.path()).error(), "Is a directory");

    const std::string text = dir.file("notes.wav");
    // Has an audio name and some length but no known header, so the refusal has to come from the
    // contents. The exact text is the framework's and is left open.
    ts::write_file(text, std::vector<std::uint8_t>(4000, 'x'));
    auto not_audio = decode_audio_mono_with_progress(text);
    ASSERT_FALSE(not_audio);
    EXPECT_FALSE(not_audio.error().empty());

    const std::string empty = dir.file("empty.mp3");
    ts::write_file(empty, {});
    EXPECT_FALSE(decode_audio_mono_with_progress(empty));

    if (::geteuid() != 0) { // root reads anything
        const std::string locked = wav("locked.wav", {44100, 1, 16}, ts::sine(10, 1, 440, 44100));
        std::filesystem::permissions(locked, std::filesystem::perms::none);
        EXPECT_EQ(decode_audio_mono_with_progress(locked).error(), "Permission denied");
    }
}

TEST_F(AudioIo, ContainerWithoutSamplesDecodesToNothing) {
    // The header says two channels, but no block of samples ever arrives, so the answer stays at
    // 1: the count follows what was decoded, not what was declared. An empty result is a success
    // here, not an error.
    auto decoded = decode_audio_mono_with_progress(wav("silent.wav", {44100, 2, 16}, {}));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_TRUE(decoded.value().mid.empty());
    EXPECT_TRUE(decoded.value().side.empty());
    EXPECT_EQ(decoded.value().channels, 1);
}

TEST_F(AudioIo, ProgressRisesWithDeclaredLengthAndOnlyBracketsWithout) {
    ProgressLog declared;
    ASSERT_TRUE(decode_audio_mono_with_progress(wav("long.wav", {44100, 2, 16}, ts::sine(200000, 2, 440, 44100)),
                                                declared.fn()));
    expect_progress_shape(declared.values);
    // More than three values means at least two real steps between the opening 1 and the closing
    // 100.
    EXPECT_GT(declared.values.size(), 3u);

    REQUIRE_FFMPEG();
    // An MP3 without a length header: only a bit-rate guess, which does not count.
    const std::string path =
        generated("nolength.mp3", "sine=frequency=440:sample_rate=44100:duration=1", "-write_xing 0 -id3v2_version 0");
    ProgressLog undeclared;
    ASSERT_TRUE(decode_audio_mono_with_progress(path, undeclared.fn()));
    // A rising figure needs a length to divide by; without a declared one the log holds just the
    // two ends.
    EXPECT_EQ(undeclared.values, (std::vector<int>{1, 100}));
}

// Reads a real file but fails with EIO once `fail_after` bytes were read.
class FailingSource : public ByteSource {
public:
    // Takes over the real source and passes seeks and the size straight through, so the file looks
    // complete until a read reaches the limit.
    FailingSource(std::unique_ptr<ByteSource> inner, std::int64_t fail_after)
        : inner_(std::move(inner)), fail_after_(fail_after) {}
    std::int64_t read(std::uint8_t* buffer, std::size_t size) override {
        // Asks the inner source where it stands instead of counting the bytes itself, so the limit
        // holds for a file position even after seeks back and forth.
        const std::int64_t pos = inner_->seek(0, SEEK_CUR);
        if (pos >= fail_after_) return -EIO;
        // Cuts the read at the limit: with fail_after 400000, a read of 4096 bytes at 399000 gives
        // 1000 bytes, and the next one gives -EIO.
        return inner_->read(buffer, std::min<std::size_t>(size, static_cast<std::size_t>(fail_after_ - pos)));
    }
    std::int64_t seek(std::int64_t offset, int whence) override { return inner_->seek(offset, whence); }
    std::int64_t size() const override { return inner_->size(); }

private:
    std::unique_ptr<ByteSource> inner_;
    std::int64_t fail_after_;
};

TEST_F(AudioIo, ReadErrorFailsTheDecodeWhileTruncationShortensIt) {
    // 300000 frames of 4 bytes make 1.2 million bytes, so both the failing read and the cut at
    // 400000 fall about a third of the way in.
    const std::string path = wav("read.wav", {44100, 2, 16}, ts::sine(300000, 2, 440, 44100));
    auto source = open_file_source(path);
    ASSERT_TRUE(source);
    auto failed =
        decode_audio_mono_with_progress(std::make_unique<FailingSource>(std::move(source).value(), 400000), path);
    ASSERT_FALSE(failed) << "a read error must not pass for the end of the file";
    EXPECT_EQ(failed.error(), "Input/output error");

    // The same bytes cut short on disk: a shorter result, no error.
    ts::Bytes bytes = ts::read_file(path);
    bytes.resize(400000);
    const std::string cut = dir.file("cut.wav");
    ts::write_file(cut, bytes);
    auto shorter = decode_audio_mono_with_progress(cut);
    ASSERT_TRUE(shorter) << shorter.error();
    // After the 44-byte header, 399956 bytes remain, which is 99989 whole frames. The header still
    // declares all 300000, so this also shows that a declared length is not filled up with
    // silence.
    EXPECT_NEAR(static_cast<double>(shorter.value().mid.size()), (400000 - 44) / 4.0, 1.0);
}

TEST_F(AudioIo, DecodesOnlyTheSelectedAudioStream) {
    REQUIRE_FFMPEG();
    const std::string path = dir.file("two.mka");
    // Two inputs mapped into one file as separate streams, one constant 0.25 and the other -0.5.
    // They are stored as floats, so the values come back exactly.
    const std::string cmd =
        "ffmpeg -nostdin -y -v error -f lavfi -i aevalsrc=0.25:s=44100:d=0.5 -f lavfi -i aevalsrc=-0.5:s=44100:d=0.5 "
        "-map 0 -map 1 -c:a pcm_f32le '" +
        path + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto decoded = decode_audio_mono_with_progress(path);
    ASSERT_TRUE(decoded) << decoded.error();
    const auto& mid = decoded.value().mid;
    // Half a second of one stream. Appending the second stream would double the count, and mixing
    // it in would change the value.
    EXPECT_EQ(mid.size(), 22050u);
    EXPECT_TRUE(std::all_of(mid.begin(), mid.end(), [](float v) { return v == 0.25f; }));
}

TEST_F(AudioIo, DamagedPacketsAreSkipped) {
    REQUIRE_FFMPEG();
    const std::string path = generated("damaged.flac", "sine=frequency=440:sample_rate=44100:duration=2");
    auto whole = decode_audio_mono_with_progress(path);
    ASSERT_TRUE(whole);
    ts::Bytes bytes = ts::read_file(path);
    // Flips bits in 64 bytes in the middle and leaves the header alone. XOR with a non-zero mask
    // changes each byte it touches, so the damage is certain.
    for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) bytes[i] ^= 0x5A;
    ts::write_file(path, bytes);
    auto damaged = decode_audio_mono_with_progress(path);
    ASSERT_TRUE(damaged) << damaged.error();
    // Shorter than the whole file, since the hit packets give nothing, but longer than half of it:
    // the decode has to go on after the damage instead of stopping there.
    EXPECT_LT(damaged.value().mid.size(), whole.value().mid.size());
    EXPECT_GT(damaged.value().mid.size(), whole.value().mid.size() / 2);
}

TEST_F(AudioIo, ChannelsStayTwoOnceABlockIsStereo) {
    REQUIRE_FFMPEG();
    // Two raw MP3 streams back to back: mono frames, then stereo frames.
    const std::string mono = generated("m.mp3", "aevalsrc=0.25:s=44100:d=0.5", "-ac 1 -write_xing 0 -id3v2_version 0");
    const std::string stereo =
        generated("s.mp3", "aevalsrc=0.25|-0.25:s=44100:d=0.5", "-ac 2 -write_xing 0 -id3v2_version 0");
    // The streams can be joined byte by byte because they were written without a length header and
    // without tags, so both consist of bare frames.
    ts::Bytes bytes = ts::read_file(mono);
    const ts::Bytes tail = ts::read_file(stereo);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    const std::string both = dir.file("both.mp3");
    ts::write_file(both, bytes);
    auto decoded = decode_audio_mono_with_progress(both);
    ASSERT_TRUE(decoded) << decoded.error();
    // Once one block had two channels the answer stays 2, and the mono frames before it get side
    // 0. In the stereo part left is 0.25 and right -0.25, so side is (0.25 + 0.25) / 2 = 0.25. The
    // two positions lie 5000 samples in from the ends, away from the codec's edges.
    EXPECT_EQ(decoded.value().channels, 2);
    EXPECT_EQ(decoded.value().side[5000], 0.0f);                                         // mono part
    EXPECT_NEAR(decoded.value().side[decoded.value().side.size() - 5000], 0.25f, 0.02f); // stereo part
}

TEST_F(AudioIo, DecodedToAudioDataMovesTheSamples) {
    DecodedAudio decoded;
    decoded.mid = {0.5f, 0.25f};
    decoded.side = {0.0f, 0.125f};
    decoded.sample_rate = 22050;
    decoded.channels = 2;
    // Moving a vector hands over its buffer, so an equal address afterwards proves that the
    // samples were not copied. A long file would otherwise take twice the memory for a moment.
    const float* storage = decoded.mid.data();
    AudioDataPtr data = decoded_to_audio_data(std::move(decoded));
    EXPECT_EQ(data->mid.data(), storage);
    EXPECT_EQ(data->side, (std::vector<float>{0.0f, 0.125f}));
    EXPECT_EQ(data->sample_rate, 22050u);
    EXPECT_EQ(data->channels, 2);
}

// ----------------------------------------------------------- fast WAV / AIFF

struct GateCase {
    const char* name;
    bool handled;
};

class ExtensionGate : public AudioIo, public ::testing::WithParamInterface<GateCase> {};

// Each case writes the same valid WAV bytes, so only the name can make the difference. The match
// ignores upper and lower case, ".wav" alone counts as a name without an extension, and WAV bytes
// named .aiff go to the AIFF parser, which declines them.
TEST_P(ExtensionGate, PicksTheParserByExtensionAlone) {
    const std::string path = wav(GetParam().name, {44100, 1, 16}, ts::sine(100, 1, 440, 44100));
    EXPECT_EQ(!std::holds_alternative<NotHandled>(decode_rough_pcm_fast(path, 4)), GetParam().handled);
}

INSTANTIATE_TEST_SUITE_P(Names, ExtensionGate,
                         ::testing::Values(GateCase{"a.wav", true}, GateCase{"B.WAV", true}, GateCase{"c.Wave", true},
                                           GateCase{"noext", false}, GateCase{"d.flac", false},
                                           GateCase{"wav_named.aiff", false}, GateCase{".wav", false}));

TEST_F(AudioIo, FastReaderSampleValues) {
    RoughAudio stereo = fast_rough(wav("s.wav", {44100, 2, 16}, {32767.0 / 32768.0, 0.0}), 1);
    ASSERT_EQ(stereo.samples.size(), 1u);
    // A stereo frame becomes the mean of its two channels.
    EXPECT_EQ(stereo.samples[0], 32767.0f / 32768.0f / 2.0f);

    // Checks sign extension. Taken as unsigned, the three FF bytes would be 16777215 and give
    // nearly 2.0 instead of the small negative value.
    RoughAudio be24 = fast_rough(aiff("n.aiff", {44100, 1, 24}, {-1.0 / 8388608.0}), 1); // bytes FF FF FF
    ASSERT_EQ(be24.samples.size(), 1u);
    EXPECT_EQ(be24.samples[0], -1.0f / 8388608.0f);

    ts::PcmFormat rifx{44100, 1, 32, false, true};
    EXPECT_EQ(fast_rough(wav("x.wav", rifx, {-0.5}), 1).samples.at(0), -0.5f);
    EXPECT_EQ(fast_rough(wav("f.wav", {44100, 2, 32, true}, {0.75, -0.25}), 1).samples.at(0), 0.25f);
    const auto fl32 = with<ts::AiffOptions>([](auto& o) {
        o.aifc = true;
        o.compression = "fl32";
    });
    EXPECT_EQ(fast_rough(aiff("f.aifc", {44100, 1, 32, true}, {0.375}, fl32), 1).samples.at(0), 0.375f);
    const auto none = with<ts::AiffOptions>([](auto& o) {
        o.aifc = true;
        // The SSND chunk can say that its samples start some bytes further in; a reader that
        // ignored this would take filler bytes for the first sample.
        o.ssnd_offset = 6;
    });
    EXPECT_EQ(fast_rough(aiff("o.aifc", {44100, 1, 16}, {0.5}, none), 1).samples.at(0), 0.5f);
}

struct NotHandledCase {
    const char* why;
    // A function rather than ready bytes, so each file is built by the test that needs it and not
    // while the cases are being listed.
    std::function<ts::Bytes()> bytes;
    const char* ext;
};

class FastNotHandled : public AudioIo, public ::testing::WithParamInterface<NotHandledCase> {};

// Being unable to read a layout is no failure for the direct reader: it answers NotHandled so that
// its caller can try the framework. An Error here would end the decode of files that the framework
// reads well.
TEST_P(FastNotHandled, FallsBackWithoutError) {
    const std::string path = dir.file(std::string("f.") + GetParam().ext);
    ts::write_file(path, GetParam().bytes());
    EXPECT_TRUE(std::holds_alternative<NotHandled>(decode_rough_pcm_fast(path, 10))) << GetParam().why;
}

const std::vector<double> kShort = ts::sine(1000, 1, 440, 44100);
const std::vector<double> kShortStereo = ts::sine(1000, 2, 440, 44100);

INSTANTIATE_TEST_SUITE_P(
    Layouts, FastNotHandled,
    ::testing::Values(
        NotHandledCase{"extensible",
                       [] {
                           return ts::make_wav({44100, 1, 16}, kShort,
                                               with<ts::WavOptions>([](auto& o) { o.format_tag = 0xFFFE; }));
                       },
                       "wav"},
        NotHandledCase{"8-bit",
                       [] {
                           return ts::make_wav({44100, 1, 8}, kShort);
                       },
                       "wav"},
        NotHandledCase{"6 channels",
                       [] {
                           return ts::make_wav({44100, 6, 16}, ts::sine(100, 6, 440, 44100));
                       },
                       "wav"},
        NotHandledCase{"data past end",
                       [] {
                           // The file holds 2000 bytes of samples and claims 999999, so the
                           // claimed data would reach past its end.
                           return ts::make_wav({44100, 1, 16}, kShort,
                                               with<ts::WavOptions>([](auto& o) { o.data_size = 999999; }));
                       },
                       "wav"},
        NotHandledCase{
            "16-bit float",
            [] {
                // Tag 3 means float samples, which the direct reader takes at 32 bits. This case
                // and the 24-bit one have the tag with another width.
                return ts::make_wav({44100, 1, 16}, kShort, with<ts::WavOptions>([](auto& o) { o.format_tag = 3; }));
            },
            "wav"},
        NotHandledCase{"24-bit float",
                       [] {
                           return ts::make_wav({44100, 2, 24}, kShortStereo,
                                               with<ts::WavOptions>([](auto& o) { o.format_tag = 3; }));
                       },
                       "wav"},
        NotHandledCase{
            "no fmt",
            [] {
                return ts::make_wav({44100, 1, 16}, kShort, with<ts::WavOptions>([](auto& o) { o.omit_fmt = true; }));
            },
            "wav"},
        NotHandledCase{
            "no data",
            [] {
                return ts::make_wav({44100, 1, 16}, kShort, with<ts::WavOptions>([](auto& o) { o.omit_data = true; }));
            },
            "wav"},
        NotHandledCase{"too short",
                       [] {
                           // Shorter than any header, so the parser has to check the length before
                           // it reads a field.
                           return ts::Bytes{'R', 'I', 'F', 'F'};
                       },
                       "wav"},
        NotHandledCase{"sowt",
                       [] {
                           return ts::make_aiff({44100, 1, 16}, kShort, with<ts::AiffOptions>([](auto& o) {
                                                    o.aifc = true;
                                                    // This compression name stands for samples in
                                                    // little-endian order, the reverse of plain AIFF;
                                                    // read the usual way, they would be noise.
                                                    o.compression = "sowt";
                                                }));
                       },
                       "aifc"},
        NotHandledCase{"fl32 at 24 bits",
                       [] {
                           return ts::make_aiff({44100, 1, 24}, kShort, with<ts::AiffOptions>([](auto& o) {
                                                    o.aifc = true;
                                                    // The name promises 32-bit floats while the header
                                                    // says 24 bits. The two contradict each other, so
                                                    // the layout is left alone.
                                                    o.compression = "fl32";
                                                }));
                       },
                       "aifc"},
        NotHandledCase{"aiff named wav",
                       [] {
                           // The extension picks the WAV parser, which does not find its own
                           // header. It does not go on to try the AIFF parser.
                           return ts::make_aiff({44100, 1, 16}, kShort);
                       },
                       "wav"}),
    [](const auto& info) {
        std::string name = info.param.why;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

TEST_F(AudioIo, FastRateLimitComesBeforeTheChannelCheckAndIsFinal) {
    // Breaks both rules at once. Six channels alone give NotHandled, so an Error shows that the
    // rate was looked at first.
    const std::string path = wav("hi.wav", {192000, 6, 16}, ts::sine(100, 6, 440, 192000));
    FastRoughOutcome outcome = decode_rough_pcm_fast(path, 10);
    ASSERT_TRUE(std::holds_alternative<Error>(outcome));
    const std::string expected = "Unsupported sample rate 192000 Hz. Max supported is 96000 Hz.";
    EXPECT_EQ(std::get<Error>(outcome).message, expected);
    // An Error ends the rough decode with the same text, whereas NotHandled would have sent the
    // file on to the framework. A missing file is an Error in the same way.
    EXPECT_EQ(decode_rough_uncached(path, 10, {}).error(), expected);
    EXPECT_EQ(std::get<Error>(decode_rough_pcm_fast(dir.file("gone.wav"), 10)).message, "No such file or directory");
}

TEST_F(AudioIo, ZeroBinsOrFramesGiveAnEmptyResult) {
    ProgressLog log;
    // With no bins the direct reader answers from the header alone: frame count and rate are
    // filled in, the lists stay empty, the rough rate equals the source rate because nothing was
    // thinned, and no progress is reported.
    RoughAudio none = fast_rough(wav("z.wav", {44100, 1, 16}, ts::sine(100, 1, 440, 44100)), 0, log.fn());
    EXPECT_TRUE(none.samples.empty());
    EXPECT_TRUE(none.overview.empty());
    EXPECT_EQ(none.source_frames, 100u);
    EXPECT_EQ(none.source_sample_rate, 44100u);
    EXPECT_EQ(none.rough_sample_rate, 44100u);
    EXPECT_TRUE(log.values.empty());
}

TEST_F(AudioIo, FastProgressMovesOneChunkAtATime) {
    ProgressLog three;
    RoughAudio rough = fast_rough(wav("big.wav", {44100, 1, 16}, ts::sine(2'500'000, 1, 440, 44100)), 100, three.fn());
    // One report after each of three chunks, scaled so that they reach 99, and then the closing
    // 100. Unlike the full decode there is no opening 1. A million frames fit into one chunk, so
    // the second file reports just 99 and 100.
    EXPECT_EQ(three.values, (std::vector<int>{33, 66, 99, 100}));
    EXPECT_EQ(rough.source_frames, 2'500'000u);
    // The thinning factor for 44100 Hz is 4, and 2500000 / 4 = 625000.
    EXPECT_EQ(rough.samples.size(), 625'000u);

    ProgressLog one;
    fast_rough(wav("one.wav", {44100, 1, 16}, ts::sine(1'000'000, 1, 440, 44100)), 100, one.fn());
    EXPECT_EQ(one.values, (std::vector<int>{99, 100}));
}

TEST_F(AudioIo, BinsBeyondFramesStayEmpty) {
    RoughAudio rough = fast_rough(wav("500.wav", {44100, 1, 16}, ts::sine(500, 1, 440, 44100)), 1000);
    ASSERT_EQ(rough.overview.size(), 2000u);
    // Frame j goes to bin j * 1000 / 500 = 2j, so the odd bins get nothing. They keep the starting
    // pair, minimum 1 and maximum -1, which no real sample can produce because its minimum would
    // not exceed its maximum.
    for (std::size_t bin = 1; bin < 1000; bin += 2) {
        EXPECT_EQ(rough.overview[2 * bin], 1.0f);
        EXPECT_EQ(rough.overview[2 * bin + 1], -1.0f);
    }
    RoughAudio ten = fast_rough(wav("10.wav", {44100, 1, 16}, ts::ramp(10, 1)), 3);
    EXPECT_EQ(ten.samples.size(), 3u);              // frames 0, 4 and 8
    EXPECT_EQ(ten.samples[1], -6554.0f / 32768.0f); // ramp value -0.2 as 16-bit
    // Factor 4 for 44100 Hz: 44100 / 4 = 11025.
    EXPECT_EQ(ten.rough_sample_rate, 11025u);
}

// Reference: one pass in frame order with read_frame_mono (the products
// here fit in 64 bits).
RoughAudio reference_rough(const std::vector<float>& mono, std::uint64_t bins, std::uint32_t factor) {
    RoughAudio out;
    out.overview = empty_overview(bins);
    for (std::uint64_t j = 0; j < mono.size(); ++j) {
        // Each bin owns two neighbouring values, the minimum and then the maximum. The index is
        // clamped to the last bin, the same rule as in overview_bin.
        widen_bin(&out.overview[2 * std::min(j * bins / mono.size(), bins - 1)], mono[j]);
        if (j % factor == 0) out.samples.push_back(mono[j]);
    }
    return out;
}

std::vector<float> mono_frames(const ts::Bytes& file) {
    // Uses the code's own header parser and frame reader, so the reference differs from the tested
    // path only in how the work is divided. The parse result is dereferenced unchecked, so the
    // bytes have to come from make_wav in a layout the parser takes.
    ByteView view(file.data(), file.size());
    PcmStreamInfo info = *parse_wav_header(view);
    std::vector<float> mono(info.frames);
    for (std::uint64_t j = 0; j < info.frames; ++j)
        mono[j] = read_frame_mono(view, info.data_offset + j * info.bytes_per_frame(), info, info.bytes_per_sample());
    return mono;
}

// The direct reader works in chunks and joins the parts. Samples must be picked by their position
// in the whole file, every 7th frame here, and not counted anew in each chunk, and a bin shared by
// two chunks must get the extremes of both. Picking samples and taking extremes does not round, so
// the floats have to be equal exactly.
TEST_F(AudioIo, ParallelChunksMatchOneSequentialPass) {
    const std::vector<std::pair<ts::PcmFormat, std::size_t>> cases = {{{88200, 2, 16}, 2'345'679},
                                                                      {{88200, 2, 24}, 2'345'679},
                                                                      {{88200, 1, 24, false, true}, 1'100'001}, // RIFX
                                                                      {{88200, 2, 32}, 1'100'001},
                                                                      {{88200, 2, 32, true}, 1'100'001}};
    for (const auto& [format, frames] : cases) {
        const ts::Bytes bytes = ts::make_wav(format, ts::sine(frames, format.channels, 97.0, 88200, 0.9));
        const std::string path = dir.file("p.wav");
        ts::write_file(path, bytes);
        const std::vector<float> mono = mono_frames(bytes);
        // More bins than frames once: some bins get no frame.
        const std::vector<std::uint64_t> bin_counts =
            frames > 2'000'000 ? std::vector<std::uint64_t>{7, 1000, 3'000'000} : std::vector<std::uint64_t>{7, 1000};
        for (std::uint64_t bins : bin_counts) {
            RoughAudio fast = fast_rough(path, bins);
            RoughAudio reference = reference_rough(mono, bins, 7);
            const std::string what = std::to_string(format.bits) + " bits, " + std::to_string(format.channels) +
                                     " channels, " + std::to_string(bins) + " bins";
            EXPECT_EQ(fast.samples, reference.samples) << what;
            EXPECT_EQ(fast.overview, reference.overview) << what;
            // 88200 Hz has factor 7, and 88200 / 7 = 12600.
            EXPECT_EQ(fast.rough_sample_rate, 12600u);
        }
    }
}

TEST_F(AudioIo, ChunkWalkerSkipsOddChunksWithPadding) {
    ts::WavOptions options;
    // Chunks of odd length are followed by one padding byte that their size does not count. A
    // walker that missed it would look for the next chunk one byte too early and find neither the
    // format nor the data.
    options.chunks_before_fmt.push_back({"LIST", ts::Bytes(7, 1)});
    options.chunks_before_data.push_back({"junk", ts::Bytes(3, 2)});
    options.chunks_before_data.push_back({"fmt ", ts::Bytes(10, 0)}); // too short: skipped
    RoughAudio rough = fast_rough(wav("odd.wav", {22050, 1, 16}, {0.5, 0.25}, options), 2);
    // Two frames in two bins, so each bin has one value as both minimum and maximum. Had the short
    // format chunk been taken, its zeros would have replaced the real rate and channel count.
    EXPECT_EQ(rough.overview, (std::vector<float>{0.5f, 0.5f, 0.25f, 0.25f}));
}

// The same chunk, cut out and put back at the end of the file (the sizes
// stay as they were).
ts::Bytes with_chunk_last(const ts::Bytes& file, const char* id, bool big_endian) {
    // Starts behind the 12 bytes of file id, size and form type. Each chunk is then 4 bytes of id,
    // 4 of size, the body and a padding byte when the size is odd: a size of 7 moves pos on by 8 +
    // 7 + 1 = 16.
    for (std::size_t pos = 12; pos + 8 <= file.size();) {
        const std::uint32_t size = read_u32(ByteView(file.data(), file.size()), pos + 4, big_endian);
        const std::size_t end = pos + 8 + size + (size & 1u);
        if (std::memcmp(file.data() + pos, id, 4) == 0) {
            // Puts together what stood before the chunk, what stood after it, and the chunk itself
            // with its padding. The total length does not change, which is why the outer size can
            // stay as it is.
            ts::Bytes out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(pos));
            out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(end), file.end());
            out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(pos),
                       file.begin() + static_cast<std::ptrdiff_t>(end));
            return out;
        }
        pos = end;
    }
    ADD_FAILURE() << "no " << id << " chunk";
    return file;
}

// The direct reader reads headers a window at a time from the file: a
// format chunk behind a long data chunk, and thousands of chunks before it,
// read the same as the plain layout.
TEST_F(AudioIo, TheDirectReaderFindsHeaderChunksAnywhereInTheFile) {
    const PcmFormat stereo{44100, 2, 16};
    const auto samples = ts::sine(300'000, 2, 440, 44100);
    const ts::Bytes plain_wav = ts::make_wav(stereo, samples);
    const ts::Bytes plain_aiff = ts::make_aiff(stereo, samples);
    ts::WavOptions crowded;
    // Each of these takes 8 + 5 + 1 = 14 bytes, so 280000 bytes lie in front of the format chunk.
    crowded.chunks_before_fmt.assign(20'000, {"junk", ts::Bytes(5, 7)});
    const std::pair<const char*, ts::Bytes> layouts[] = {
        {"WAV, format chunk last", with_chunk_last(plain_wav, "fmt ", false)},
        {"AIFF, COMM chunk last", with_chunk_last(plain_aiff, "COMM", true)},
        {"WAV, 20000 chunks before the format", ts::make_wav(stereo, samples, crowded)},
    };
    ts::write_file(dir.file("plain.wav"), plain_wav);
    const RoughAudio plain = fast_rough(dir.file("plain.wav"), 100);
    for (const auto& [name, bytes] : layouts) {
        SCOPED_TRACE(name);
        // The name has to fit the contents because the extension picks the parser: an AIFF file
        // begins with "FORM" and a WAV file with "RIFF".
        const std::string path = dir.file(bytes[0] == 'F' ? "moved.aif" : "moved.wav");
        ts::write_file(path, bytes);
        const RoughAudio moved = fast_rough(path, 100);
        EXPECT_EQ(moved.source_frames, 300'000u);
        // All layouts hold the same 16-bit samples, so even the AIFF file has to match the plain
        // WAV exactly.
        EXPECT_EQ(moved.overview, plain.overview);
        EXPECT_EQ(moved.samples, plain.samples);
    }
}

TEST(AudioIoUnits, DecimationFactorsAndRoughRates) {
    // The factors agree with the rate over 12000 rounded to the nearest whole number: 44100 gives
    // 3.675 and so 4, 88200 gives 7.35 and so 7, and 30000 gives 2.5, which goes up to 3. The
    // rough rate is rounded as well: 32000 / 3 = 10666.7 becomes 10667.
    const std::vector<std::array<std::uint32_t, 3>> cases = {{44100, 4, 11025}, {48000, 4, 12000}, {88200, 7, 12600},
                                                             {96000, 8, 12000}, {32000, 3, 10667}, {30000, 3, 10000},
                                                             {16000, 1, 16000}, {8000, 1, 8000}};
    for (const auto& [rate, factor, rough] : cases) {
        EXPECT_EQ(nearest_decimation_factor(rate), factor) << rate;
        EXPECT_EQ(rough_rate_for(rate, factor), rough) << rate;
    }
    // The variant that rounds up: 16000 / 12000 = 1.33 gives 2 here, while the nearest factor for
    // the same rate is 1.
    EXPECT_EQ(ceil_decimation_factor(16000), 2u);
    EXPECT_EQ(ceil_decimation_factor(12000), 1u);
    EXPECT_EQ(ceil_decimation_factor(12001), 2u);
}

TEST(AudioIoUnits, ExtendedRateAndBoundsCheckedReads) {
    // The last rate has a fraction: 22050.5 is rounded to 22051, not cut off.
    for (double rate : {8000.0, 44100.0, 96000.0, 192000.0, 22050.5}) {
        const auto bytes = ts::encode_extended80(rate);
        EXPECT_EQ(extended80_to_rate(ByteView(bytes.data(), bytes.size()), 0),
                  static_cast<std::uint32_t>(std::round(rate)));
    }
    const std::array<std::uint8_t, 10> zero{};
    // Ten zero bytes give 1, so this function does not answer a rate of 0 for them.
    EXPECT_EQ(extended80_to_rate(ByteView(zero.data(), zero.size()), 0), 1u);
    const std::array<std::uint8_t, 6> b = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(read_u32(b, 0, false), 0x04030201u);
    EXPECT_EQ(read_u32(b, 2, true), 0x03040506u);
    // Four bytes from offset 3 would need an index 6 that is not there, so the answer is 0. The
    // next line uses the largest offset, where offset + 4 wraps around to 3 and a plain comparison
    // with the length would wrongly pass.
    EXPECT_EQ(read_u32(b, 3, true), 0u);
    EXPECT_EQ(read_u32(b, ~0ull, true), 0u);
}

TEST(AudioIoUnits, BinIndexIsExactForHugeProducts) {
    // index x bins overflows 64 bits; a saturated product would give bin 2^23 - 1.
    EXPECT_EQ(overview_bin(std::uint64_t{1} << 40, std::uint64_t{1} << 24, std::uint64_t{1} << 41),
              std::uint64_t{1} << 23);
    // The arguments are index, bins and frames. The exact quotient lies just below 1000, so the
    // last frame has to fall into bin 999; rounding anywhere on the way would give 1000, one past
    // the end.
    EXPECT_EQ(overview_bin(~0ull - 1, 1000, ~0ull), 999u);
    EXPECT_EQ(overview_bin(10, 4, 5), 3u); // past the declared count: last bin
}

// The cursor is asked for rising frame numbers and has to agree with the division at each one.
// With 100 bins and 7 frames it must jump over bins: 0, 14, 28, 42, 57, 71, 85. The loop runs 20
// frames past the declared count, where both stay on the last bin.
TEST(AudioIoUnits, BinCursorWalksLikeTheDivision) {
    for (const auto& [bins, frames] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
             {1, 1}, {7, 100}, {100, 7}, {1000, 500}, {3, 3}, {64, 1'000'003}}) {
        BinCursor cursor(bins, frames);
        for (std::uint64_t j = 0; j < frames + 20; ++j)
            ASSERT_EQ(cursor.bin_of(j), overview_bin(j, bins, frames))
                << bins << " bins, " << frames << " frames, " << j;
    }
}

TEST_F(AudioIo, AbsurdBinCountsAreRefused) {
    // A pair of floats for each of 2^40 bins would be 8 TiB, so the count has to be checked before
    // the overview is allocated.
    const std::uint64_t bins = std::uint64_t{1} << 40;
    const std::string expected = "Overview bin count 1099511627776 is too large. Max supported is 16777216.";
    const std::string path = wav("b.wav", {44100, 1, 16}, ts::sine(100, 1, 440, 44100));
    EXPECT_EQ(std::get<Error>(decode_rough_pcm_fast(path, bins)).message, expected);
    EXPECT_EQ(decode_rough_audio_with_progress_fallback(path, bins).error(), expected);
    // This function has no way to report an error and answers an excessive bin count with an empty
    // list.
    EXPECT_TRUE(compute_overview_from_samples({0.5f}, bins).empty());
}

// ------------------------------------------------ overviews and the fallback

TEST(AudioIoUnits, OverviewFromSamples) {
    // With more bins than samples each sample fills several bins here: bins 0 and 1 show the
    // first, bins 2 and 3 the second. The rough decoders differ and leave such bins empty.
    EXPECT_EQ(compute_overview_from_samples({0.5f, -0.25f}, 4),
              (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f, -0.25f, -0.25f, -0.25f, -0.25f}));
    // A bin starts with minimum 1 and maximum -1 and is then widened. Samples beyond that range
    // widen one end only: 1.5 raises the maximum and leaves the minimum at 1.0, and -2 lowers the
    // minimum and leaves the maximum at -1.0.
    EXPECT_EQ(compute_overview_from_samples({1.5f, 1.5f, 1.5f}, 1), (std::vector<float>{1.0f, 1.5f}));
    EXPECT_EQ(compute_overview_from_samples({-2.0f, -2.0f}, 2), (std::vector<float>{-2.0f, -1.0f, -2.0f, -1.0f}));
    // NaN must not take part in the comparisons, so the bin shows the other sample alone.
    EXPECT_EQ(compute_overview_from_samples({NAN, 0.5f}, 1), (std::vector<float>{0.5f, 0.5f}));
    EXPECT_TRUE(compute_overview_from_samples({}, 4).empty());
    EXPECT_TRUE(compute_overview_from_samples({0.5f}, 0).empty());
}

TEST_F(AudioIo, StreamingPassKeepsTheDeclaredLength) {
    REQUIRE_FFMPEG();
    const std::string path = generated("s.flac", "sine=frequency=440:sample_rate=44100:duration=2");
    ProgressLog log;
    auto full = decode_rough_audio_with_progress_fallback(path, 100, log.fn());
    ASSERT_TRUE(full) << full.error();
    expect_progress_shape(log.values);
    // Two seconds at 44100 Hz, thinned by 4 to 22050 samples.
    EXPECT_EQ(full.value().source_frames, 88200u);
    EXPECT_EQ(full.value().rough_sample_rate, 11025u);
    EXPECT_EQ(full.value().samples.size(), 22050u);

    // Cut in half: the declared length stays and the later bins stay empty.
    ts::Bytes bytes = ts::read_file(path);
    // The declared sample count stands at the front of a FLAC file and survives the cut, so the
    // bins are still laid out for 88200 frames.
    bytes.resize(bytes.size() / 2);
    ts::write_file(path, bytes);
    auto cut = decode_rough_audio_with_progress_fallback(path, 100);
    ASSERT_TRUE(cut) << cut.error();
    EXPECT_EQ(cut.value().source_frames, 88200u);
    // Bin 99 is the last of 100. The pair 1 and -1 is the empty bin's starting value, so no sample
    // reached it.
    EXPECT_EQ(cut.value().overview[2 * 99], 1.0f);
    EXPECT_EQ(cut.value().overview[2 * 99 + 1], -1.0f);
}

TEST_F(AudioIo, FullPassWithoutDeclaredLengthRoundsTheFactorUp) {
    REQUIRE_FFMPEG();
    const std::string undeclared =
        generated("u.mp3", "sine=frequency=440:sample_rate=16000:duration=1", "-write_xing 0 -id3v2_version 0");
    ProgressLog log;
    auto rough = decode_rough_audio_with_progress_fallback(undeclared, 50, log.fn());
    ASSERT_TRUE(rough) << rough.error();
    EXPECT_EQ(log.values, (std::vector<int>{1, 100}));
    // Without a declared length the factor is rounded up, 16000 / 12000 to 2, which gives 8000 Hz.
    // The file with a declared length below rounds to the nearest, 1, and keeps 16000 Hz.
    EXPECT_EQ(rough.value().rough_sample_rate, 8000u);
    auto decoded = decode_audio_mono_with_progress(undeclared);
    ASSERT_TRUE(decoded);
    const auto& mid = decoded.value().mid;
    EXPECT_EQ(rough.value().source_frames, mid.size());
    // With factor 2 the frames 0, 2, 4 and so on are kept, so an odd length keeps one more: 5
    // frames give 3 samples. Sample 100 is therefore frame 200.
    ASSERT_EQ(rough.value().samples.size(), (mid.size() + 1) / 2);
    EXPECT_EQ(rough.value().samples[100], mid[200]);
    EXPECT_EQ(rough.value().overview, compute_overview_from_samples(mid, 50));

    const std::string declared = generated("d.flac", "sine=frequency=440:sample_rate=16000:duration=1");
    auto streamed = decode_rough_audio_with_progress_fallback(declared, 50);
    ASSERT_TRUE(streamed);
    EXPECT_EQ(streamed.value().rough_sample_rate, 16000u);
}

TEST_F(AudioIo, WavDeclaringMoreDataThanItHoldsFallsBackToAShorterResult) {
    const std::string path = wav("long_claim.wav", {44100, 1, 16}, ts::sine(44100, 1, 440, 44100),
                                 with<ts::WavOptions>([](auto& o) { o.data_size = 44100 * 2 * 4; }));
    // The header claims four times the 88200 bytes that follow it. The direct reader leaves that
    // to the framework, which takes the samples that exist: 44100 / 4 = 11025 after thinning.
    ASSERT_TRUE(std::holds_alternative<NotHandled>(decode_rough_pcm_fast(path, 10)));
    auto rough = decode_rough_uncached(path, 10, {});
    ASSERT_TRUE(rough) << rough.error();
    EXPECT_EQ(rough.value().samples.size(), 44100u / 4);
    auto full = decode_audio_mono_with_progress(path);
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full.value().mid.size(), 44100u);
}

TEST_F(AudioIo, WavWithManyChannelsFallsBackToTheMeanOfAllChannels) {
    const std::string path = wav("six.wav", {48000, 6, 16}, ts::constant(480, {0.5, 0.25, 0.75, -0.25, 0.0, -0.5}));
    ASSERT_TRUE(std::holds_alternative<NotHandled>(decode_rough_pcm_fast(path, 4)));
    auto rough = decode_rough_uncached(path, 4, {});
    ASSERT_TRUE(rough) << rough.error();
    // Every frame is equal, so any sample would do. This mean is the same number as the full
    // decode's mid for these channels, since both halves have three of them.
    EXPECT_FLOAT_EQ(rough.value().samples.at(3), 0.125f); // (0.5+0.25+0.75-0.25+0-0.5)/6
    EXPECT_EQ(rough.value().source_frames, 480u);
}

// ------------------------------------------------------------- bad input

// Every way of decoding a file: the full decode and the rough decode (fast
// reader first, the framework when that does not handle it).
struct BothPaths {
    Result<DecodedAudio> full;
    Result<RoughAudio> rough;
};

BothPaths decode_both(const std::string& path) {
    // Uses 16 bins; the rough half goes through the direct reader or the framework, depending on
    // the file's name and contents.
    return {decode_audio_mono_with_progress(path), decode_rough_uncached(path, 16, {})};
}

struct SpecialFileCase {
    const char* name;
    std::function<void(const std::string& path)> make;
    const char* error;
};

class SpecialFiles : public AudioIo, public ::testing::WithParamInterface<SpecialFileCase> {};

// Opening a pipe for reading blocks until a writer appears; these must be
// refused before that, whatever the name says.
TEST_P(SpecialFiles, AreRefusedWithoutBlocking) {
    // The names lead to different readers: the first two to the direct WAV and AIFF readers, the
    // others straight to the framework. The refusal has to read the same whichever is asked.
    for (const char* name : {"x.wav", "x.aiff", "x.mp3", "x"}) {
        const std::string path = dir.file(name);
        GetParam().make(path);
        const BothPaths both = decode_both(path);
        ASSERT_FALSE(both.full) << name;
        EXPECT_EQ(both.full.error(), GetParam().error) << name;
        ASSERT_FALSE(both.rough) << name;
        EXPECT_EQ(both.rough.error(), GetParam().error) << name;
        std::filesystem::remove(path);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SpecialFiles,
    ::testing::Values(
        SpecialFileCase{"fifo", [](const std::string& p) { ts::make_fifo(p); }, "Not a regular file (a named pipe)"},
        SpecialFileCase{"folder", [](const std::string& p) { std::filesystem::create_directory(p); }, "Is a directory"},
        SpecialFileCase{"device", [](const std::string& p) { std::filesystem::create_symlink("/dev/null", p); },
                        "Not a regular file (a character device)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Headers the framework refuses: the fast reader leaves them to it, so the
// rough decode fails with the very text of the full decode.
struct RefusedHeaderCase {
    const char* name;
    // Takes the base fixture because RefusedHeaders is declared further down. The lambdas in the
    // table cast it back, which is valid because the test passes its own RefusedHeaders object.
    std::function<std::string(AudioIo&)> make;
};

class RefusedHeaders : public AudioIo, public ::testing::WithParamInterface<RefusedHeaderCase> {
public:
    std::string aiff_with(const std::string& name, const ts::AiffOptions& options) {
        return aiff(name, {44100, 1, 16}, kSine, options);
    }
    std::string aiff_rate(const std::string& name, std::array<std::uint8_t, 10> rate) {
        ts::AiffOptions options;
        options.rate_bytes = rate;
        return aiff_with(name, options);
    }
    // Static, so the table's lambdas can name it without an object.
    static inline const std::vector<double> kSine = ts::sine(1000, 1, 440, 44100);
};

TEST_P(RefusedHeaders, FailBothPathsWithTheSameText) {
    const std::string path = GetParam().make(*this);
    // Here NotHandled and Error would both do; what must not happen is that the direct reader
    // returns audio for a header the framework rejects.
    EXPECT_FALSE(std::holds_alternative<RoughAudio>(decode_rough_pcm_fast(path, 16)));
    const BothPaths both = decode_both(path);
    ASSERT_FALSE(both.full);
    EXPECT_FALSE(both.full.error().empty());
    ASSERT_FALSE(both.rough);
    EXPECT_EQ(both.rough.error(), both.full.error());
    // The other consumers of the rough decode: one bin, and no bins.
    EXPECT_EQ(decode_rough_uncached(path, 1, {}).error(), both.full.error());
    // Zero bins would let the direct reader answer from the header alone, so a bad header has to
    // be noticed before that shortcut.
    EXPECT_FALSE(decode_rough_uncached(path, 0, {}));
}

INSTANTIATE_TEST_SUITE_P(
    Headers, RefusedHeaders,
    ::testing::Values(
        RefusedHeaderCase{"wav_rate_0",
                          [](AudioIo& t) {
                              return t.wav("r0.wav", {0, 1, 16}, RefusedHeaders::kSine);
                          }},
        RefusedHeaderCase{"aiff_rate_0",
                          [](AudioIo& t) { return static_cast<RefusedHeaders&>(t).aiff_rate("r0.aiff", {}); }},
        RefusedHeaderCase{"aiff_rate_negative",
                          [](AudioIo& t) {
                              return static_cast<RefusedHeaders&>(t).aiff_rate("neg.aiff",
                                                                               ts::encode_extended80(-44100));
                          }},
        RefusedHeaderCase{
            "aiff_rate_nan",
            [](AudioIo& t) {
                return static_cast<RefusedHeaders&>(t).aiff_rate("nan.aiff", {0x7F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0});
            }},
        RefusedHeaderCase{"aiff_frames_beyond_data",
                          [](AudioIo& t) {
                              ts::AiffOptions options;
                              // Declares about four thousand million frames of 2 bytes, almost 8
                              // GiB, for a file that holds 1000.
                              options.comm_frames = 0xFFFFFFFFu;
                              return static_cast<RefusedHeaders&>(t).aiff_with("frames.aiff", options);
                          }}),
    [](const auto& info) { return std::string(info.param.name); });

// What the warning lines of this process say, from a log file added once.
class LogCapture {
public:
    LogCapture() {
        // A function-local static runs its initialiser once per process, so later captures share
        // the same sink; adding it again would write each line twice and spoil the counts. The
        // process id in the name keeps test processes that run side by side apart.
        static const std::string file = [] {
            const std::string f =
                std::filesystem::temp_directory_path() / ("tarvix-audio-io-log-" + std::to_string(::getpid()));
            EXPECT_TRUE(lib::log::add_file_sink(f));
            return f;
        }();
        file_ = file;
        // Flushing before the size is taken matters: lines still in the buffer would otherwise
        // land behind start_ and count as new.
        lib::log::get("sorvel_app_lib::core::audio_io")->flush();
        start_ = std::filesystem::file_size(file_);
    }
    // Lines written since construction that mention `text`.
    std::vector<std::string> lines_with(const std::string& text) const {
        lib::log::get("sorvel_app_lib::core::audio_io")->flush();
        std::ifstream in(file_);
        // Skips what earlier tests have written to the shared file.
        in.seekg(static_cast<std::streamoff>(start_));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            if (line.find(text) != std::string::npos) lines.push_back(line);
        return lines;
    }

private:
    std::string file_;
    std::uintmax_t start_ = 0;
};

// One NaN and one infinity in a float file decode as 0 on every path, which
// then gives exactly what the twin file with zeros there gives, and each
// decode logs the count once.
TEST_F(AudioIo, NonFiniteSamplesDecodeAsZeroOnEveryPath) {
    for (const std::uint16_t channels : {std::uint16_t{1}, std::uint16_t{2}, std::uint16_t{6}}) {
        std::vector<double> clean = ts::sine(3000, channels, 440, 44100, 0.25);
        std::vector<double> bad = clean;
        // Samples are stored frame by frame, so frame f and channel c are at f * channels + c. The
        // three values sit in the first or the last channel: with 6 channels the second one is at
        // 2001 * 6 + 5 = 12011.
        bad[100 * channels] = NAN;
        bad[2001 * channels + channels - 1] = -INFINITY;
        bad[2500 * channels] = INFINITY;
        clean[100 * channels] = 0.0;
        clean[2001 * channels + channels - 1] = 0.0;
        clean[2500 * channels] = 0.0;
        const PcmFormat format{44100, channels, 32, true};
        const std::string twin = wav("twin.wav", format, clean);
        const std::string path = wav("bad" + std::to_string(channels) + ".wav", format, bad);
        const std::string what = std::to_string(channels) + " channels";

        LogCapture log;
        auto full = decode_audio_mono_with_progress(path);
        auto full_twin = decode_audio_mono_with_progress(twin);
        ASSERT_TRUE(full && full_twin) << what;
        EXPECT_EQ(full.value().mid, full_twin.value().mid) << what;
        EXPECT_EQ(full.value().side, full_twin.value().side) << what;
        // The count stays with the audio for callers that refuse such files.
        EXPECT_EQ(full.value().non_finite, 3u) << what;
        EXPECT_EQ(full_twin.value().non_finite, 0u) << what;
        EXPECT_EQ(decoded_to_audio_data(DecodedAudio(full.value()))->non_finite, 3u) << what;
        const auto peak = std::max_element(full.value().mid.begin(), full.value().mid.end());
        // The peak is still the tone's amplitude, so the bad values were set to 0 and did not leak
        // into the result or scale it.
        EXPECT_NEAR(*peak, 0.25f, 1e-3f) << what;

        // Fast reader (mono, stereo), framework streaming pass (6 channels)
        // and the framework's full pass (no declared length is needed there:
        // 0 bins always takes it).
        for (std::uint64_t bins : {std::uint64_t{16}, std::uint64_t{5000}}) {
            auto rough = decode_rough_uncached(path, bins, {});
            auto rough_twin = decode_rough_uncached(twin, bins, {});
            ASSERT_TRUE(rough && rough_twin) << what;
            EXPECT_EQ(rough.value().samples, rough_twin.value().samples) << what;
            EXPECT_EQ(rough.value().overview, rough_twin.value().overview) << what;
        }
        auto full_pass = decode_rough_audio_with_progress_fallback(path, 0);
        ASSERT_TRUE(full_pass) << what;
        EXPECT_TRUE(std::all_of(full_pass.value().samples.begin(), full_pass.value().samples.end(),
                                [](float v) { return std::isfinite(v); }));

        // Full decode, two rough decodes and the full pass: one line each.
        const auto lines = log.lines_with(path + ": replaced 3 non-finite samples");
        // Counting lines shows that a decode reports the total once and not per sample, block or
        // chunk. The twin file has nothing to report.
        EXPECT_EQ(lines.size(), 4u) << what;
        for (const auto& line : lines) EXPECT_NE(line.find("[warning]"), std::string::npos);
        EXPECT_TRUE(log.lines_with(twin).empty());
    }
}

// RIFX stores the samples big-endian; every path reads them as its
// little-endian twin, and the full decode agrees with the fast reader.
TEST_F(AudioIo, BigEndianWavDecodesLikeItsLittleEndianTwin) {
    for (const PcmFormat base : {PcmFormat{44100, 1, 16}, PcmFormat{44100, 2, 16}, PcmFormat{44100, 1, 24},
                                 PcmFormat{44100, 2, 24}, PcmFormat{44100, 2, 32}, PcmFormat{44100, 2, 32, true}}) {
        // Different channels, so byte order mistakes cannot cancel out.
        std::vector<double> samples(4410 * base.channels);
        // Neighbouring values follow sines of different phase, so in a stereo file left and right
        // differ.
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.44 * std::sin(0.0627 * static_cast<double>(i) + (i % 2 ? 1.0 : 0.0));
        PcmFormat big = base;
        big.big_endian = true;
        const std::string what = std::to_string(base.bits) + " bits, " + std::to_string(base.channels) + " channels";
        const std::string le = wav("le.wav", base, samples);
        const std::string be = wav("be.wav", big, samples);

        auto full_le = decode_audio_mono_with_progress(le);
        auto full_be = decode_audio_mono_with_progress(be);
        ASSERT_TRUE(full_le && full_be) << what;
        EXPECT_EQ(full_be.value().mid, full_le.value().mid) << what;
        EXPECT_EQ(full_be.value().side, full_le.value().side) << what;
        // Equal results alone would also pass if both files were read wrongly in the same way, so
        // this ties them to the known amplitude. It is done for mono, where mid is the signal
        // itself and not a mean of two.
        if (base.channels == 1) {
            float peak = 0.0f;
            for (float v : full_be.value().mid) peak = std::max(peak, std::fabs(v));
            EXPECT_NEAR(peak, 0.44f, 0.001f) << what;
        }

        const RoughAudio fast_le = fast_rough(le, 64);
        const RoughAudio fast_be = fast_rough(be, 64);
        EXPECT_EQ(fast_be.overview, fast_le.overview) << what;
        const auto& mid = full_be.value().mid;
        // Every 4th frame from frame 0 on is kept, so the count is rounded up: 4410 frames give
        // 1103 samples, the last from frame 4408.
        ASSERT_EQ(fast_be.samples.size(), (mid.size() + 3) / 4) << what;
        for (std::size_t k = 0; k < fast_be.samples.size(); ++k)
            ASSERT_EQ(fast_be.samples[k], mid[4 * k]) << what << ", sample " << k;
    }
}

// A compressed file may declare any length; one that cannot fit in memory
// is refused before its samples are allocated.
TEST_F(AudioIo, DeclaredLengthBeyondMemoryIsRefusedUpFront) {
    REQUIRE_FFMPEG();
    const std::string path = generated("huge.flac", "sine=frequency=440:sample_rate=44100:duration=1");
    ts::Bytes bytes = ts::read_file(path);
    // The largest number that the 36-bit total-samples field can hold.
    ts::patch_flac_total_samples(bytes, (std::uint64_t{1} << 36) - 1);
    ts::write_file(path, bytes);
    auto decoded = decode_audio_mono_with_progress(path);
    ASSERT_FALSE(decoded);
    // Mid and side take 4 bytes each, so 2^36 frames come to 2^39 bytes, which is 524288 MiB.
    // rfind with position 0 tests for a prefix; the rest of the message depends on the machine.
    EXPECT_EQ(decoded.error().rfind("Not enough memory to decode this file: it needs 524288 MiB and ", 0), 0u)
        << decoded.error();
}

// --------------------------------------------------------------------- caches

class MemoryStore : public DecodeCacheStore {
public:
    // The lock is needed because two threads use one store in the test for concurrent misses.
    // Paths are taken as they come, so making one key out of several spellings has to happen
    // before the store is called.
    AudioDataPtr find_audio(const std::string& path) override {
        std::lock_guard lock(mutex);
        auto it = audio.find(path);
        return it == audio.end() ? nullptr : it->second;
    }
    void insert_audio(const std::string& path, AudioDataPtr value) override {
        std::lock_guard lock(mutex);
        audio[path] = std::move(value);
        // Counted under the same lock as the map. The tests read counters and maps without it, at
        // times when no other thread is using the store.
        ++audio_inserts;
    }
    RoughAudioPtr find_rough(const std::string& path) override {
        std::lock_guard lock(mutex);
        auto it = rough.find(path);
        return it == rough.end() ? nullptr : it->second;
    }
    void insert_rough(const std::string& path, RoughAudioPtr value) override {
        std::lock_guard lock(mutex);
        rough[path] = std::move(value);
        ++rough_inserts;
    }
    std::mutex mutex;
    std::map<std::string, AudioDataPtr> audio;
    std::map<std::string, RoughAudioPtr> rough;
    int audio_inserts = 0;
    int rough_inserts = 0;
};

// Every spelling of one file's path names one entry, so a file is decoded
// and held once however the interface writes its path.
std::vector<std::string> spellings_of(const ts::TempDir& dir, const std::string& name) {
    // The folder has to exist: for "sub/../name" the system really walks through it.
    std::filesystem::create_directories(dir.file("sub"));
    return {std::filesystem::relative(dir.file(name)).string(), dir.path() + "/./" + name, dir.path() + "//" + name,
            dir.file("sub") + "/../" + name};
}

// Waits until the clock that stamps inode changes has moved past `path`'s
// change time, so that a change made now shows in it (that clock may move
// only every few milliseconds).
void wait_past_change_time(const std::string& path) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Gives up after about two seconds without an error of its own; the comparison of stamps in
    // the test would then show that the change time did not move.
    for (int tries = 0; tries < 2000; ++tries) {
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (now.tv_sec > st.st_ctim.tv_sec || (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Writes `bytes` over the file from its start, in place (the same inode,
// the same size when they are as long), and puts its modification time
// back, as `cp -p`, `rsync -t --inplace` and `tar -x` leave a file.
void rewrite_in_place_keeping_time(const std::string& path, const ts::Bytes& bytes) {
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    wait_past_change_time(path);
    // Opened without O_TRUNC, so the inode and, for equal lengths, the size stay as they were
    // throughout.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto written = ::pwrite(fd, bytes.data(), bytes.size(), 0);
    ::close(fd);
    ASSERT_EQ(written, static_cast<ssize_t>(bytes.size()));
    // The first entry leaves the access time alone and the second puts the old modification time
    // back. The change time cannot be set this way, and the system moves it with each such call.
    const struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(AudioIo, AudioCacheSharesOneRecordPerFile) {
    MemoryStore store;
    const std::string path = wav("c.wav", {44100, 2, 16}, ts::sine(1000, 2, 440, 44100));
    auto first = get_audio_cached(store, path);
    auto second = get_audio_cached(store, path);
    ASSERT_TRUE(first && second);
    // Compares pointers, not contents: both callers hold the same record.
    EXPECT_EQ(first.value(), second.value());
    EXPECT_EQ(store.audio_inserts, 1);

    for (const std::string& other_spelling : spellings_of(dir, "c.wav")) {
        auto other = get_audio_cached(store, other_spelling);
        ASSERT_TRUE(other) << other_spelling << ": " << other.error();
        EXPECT_EQ(other.value(), first.value()) << other_spelling;
        EXPECT_EQ(find_audio_cached(store, other_spelling), first.value()) << other_spelling;
    }
    EXPECT_EQ(store.audio_inserts, 1);
    EXPECT_EQ(store.audio.size(), 1u);
    // The key is the plain absolute path, so it matches the one that the first look-up stored.
    EXPECT_EQ(cache_key(dir.file("sub") + "/../c.wav"), path);
    // The same name in another folder is another file.
    EXPECT_EQ(find_audio_cached(store, dir.file("sub") + "/c.wav"), nullptr);

    EXPECT_FALSE(get_audio_cached(store, dir.file("none.wav")));
    // A failed decode leaves no entry, so the file can be tried again once it exists.
    EXPECT_EQ(store.audio.count(dir.file("none.wav")), 0u);

    store.audio.clear(); // what clearing the runtime caches does
    auto again = get_audio_cached(store, path);
    ASSERT_TRUE(again);
    // The old record is still held by first, so its address cannot be used again and different
    // pointers do prove a new decode.
    EXPECT_NE(again.value(), first.value());
    EXPECT_EQ(first.value()->mid.size(), 1000u); // an old holder keeps its record
}

// A limited decode refuses a file past the limit by its declared length or
// as soon as the decode passes it, never caches a refused file, and keeps
// a fresh record only when asked to.
TEST_F(AudioIo, LimitedDecodeRefusesLongFilesAndKeepsOnlyWhenAsked) {
    MemoryStore store;
    const std::string short_path = wav("s.wav", {8000, 1, 16}, ts::sine(8000, 1, 440, 8000));
    const std::string long_path = wav("l.wav", {8000, 1, 16}, ts::sine(3 * 8000, 1, 440, 8000));
    ts::WavOptions open_ended;
    // Leaves the header with a size that says nothing about the real length, as a writer into a
    // pipe does. The refusal then comes while decoding and has no duration to report, hence the
    // nullopt in the table below.
    open_ended.data_size = 0xFFFFFFFFu;
    const std::string streamed = dir.file("streamed.wav");
    ts::write_file(streamed, ts::make_wav({8000, 1, 16}, ts::sine(3 * 8000, 1, 440, 8000), open_ended));

    auto fresh = get_audio_within(store, short_path, 2.0f, KeepDecoded::No);
    ASSERT_TRUE(std::holds_alternative<AudioDataPtr>(fresh));
    EXPECT_EQ(std::get<AudioDataPtr>(fresh)->mid.size(), 8000u);
    EXPECT_EQ(store.audio_inserts, 0);
    auto kept = get_audio_within(store, short_path, 2.0f, KeepDecoded::Yes);
    ASSERT_TRUE(std::holds_alternative<AudioDataPtr>(kept));
    EXPECT_EQ(store.audio_inserts, 1);
    // A record that the cache holds already is handed out even with KeepDecoded::No, which governs
    // new records only.
    auto hit = get_audio_within(store, short_path, 2.0f, KeepDecoded::No);
    EXPECT_EQ(std::get<AudioDataPtr>(hit), std::get<AudioDataPtr>(kept));

    struct Case {
        std::string path;
        std::optional<float> seconds;
    };
    for (const Case& c : {Case{long_path, 3.0f}, Case{streamed, std::nullopt}}) {
        auto refused = get_audio_within(store, c.path, 2.0f, KeepDecoded::Yes);
        ASSERT_TRUE(std::holds_alternative<TooLong>(refused)) << c.path;
        EXPECT_EQ(std::get<TooLong>(refused).seconds, c.seconds) << c.path;
    }
    EXPECT_EQ(store.audio_inserts, 1);
    auto uncached = decode_audio_within(streamed, 2.0f);
    ASSERT_TRUE(std::holds_alternative<TooLong>(uncached));
    // A file exactly as long as the limit is accepted: 24000 frames at 8000 Hz are 3.0 seconds. At
    // 2.0 the same file is refused.
    EXPECT_TRUE(std::holds_alternative<DecodedAudio>(decode_audio_within(streamed, 3.0f)));

    // What the cache holds already is measured by its own length.
    ASSERT_TRUE(get_audio_cached(store, long_path));
    auto long_hit = get_audio_within(store, long_path, 2.0f, KeepDecoded::No);
    ASSERT_TRUE(std::holds_alternative<TooLong>(long_hit));
    EXPECT_EQ(std::get<TooLong>(long_hit).seconds, 3.0f);
    EXPECT_TRUE(std::holds_alternative<Error>(get_audio_within(store, dir.file("none.wav"), 2.0f, KeepDecoded::Yes)));
}

TEST_F(AudioIo, RoughCacheServesOnlyTheSameBinCount) {
    MemoryStore store;
    const std::string path = wav("r.wav", {44100, 1, 16}, ts::sine(5000, 1, 440, 44100));
    ProgressLog first_log;
    auto first = get_rough_cached_with_progress(store, path, 64, first_log.fn());
    ASSERT_TRUE(first);
    EXPECT_FALSE(first_log.values.empty());

    ProgressLog hit_log;
    auto hit = get_rough_cached_with_progress(store, path, 64, hit_log.fn());
    EXPECT_EQ(hit.value(), first.value());
    EXPECT_TRUE(hit_log.values.empty());

    for (const std::string& spelling : spellings_of(dir, "r.wav"))
        EXPECT_EQ(get_rough_cached_with_progress(store, spelling, 64).value(), first.value()) << spelling;

    auto other = get_rough_cached_with_progress(store, path, 32);
    EXPECT_NE(other.value(), first.value());
    // There is one rough entry per path, so asking for 32 bins pushes out the record with 64, and
    // going back to 64 decodes once more.
    EXPECT_EQ(store.rough.at(path), other.value()); // replaced
    EXPECT_NE(get_rough_cached_with_progress(store, path, 64).value(), first.value());

    auto zero = get_rough_cached_with_progress(store, path, 0);
    auto zero_again = get_rough_cached_with_progress(store, path, 0);
    EXPECT_TRUE(zero_again.value()->overview.empty());
    EXPECT_NE(zero.value(), zero_again.value()); // an empty overview is never served
    // The inserts come from the requests for 64, 32, 64, 0 and 0 bins. The hits, under whatever
    // spelling, add none.
    EXPECT_EQ(store.rough_inserts, 5);

    EXPECT_FALSE(get_rough_cached_with_progress(store, dir.file("none.wav"), 64));
    EXPECT_EQ(store.rough_inserts, 5);
}

TEST_F(AudioIo, ConcurrentMissesBothGetEqualRecords) {
    MemoryStore store;
    const std::string path = wav("cc.wav", {44100, 1, 16}, ts::sine(20000, 1, 440, 44100));
    // Result gets an error to start with, which the thread's answer overwrites.
    Result<AudioDataPtr> a = Error{""}, b = Error{""};
    std::thread t1([&] { a = get_audio_cached(store, path); });
    std::thread t2([&] { b = get_audio_cached(store, path); });
    t1.join();
    t2.join();
    ASSERT_TRUE(a && b);
    // Compares contents and not pointers: both threads may find the cache empty and decode, and
    // then each may hold its own record while the store keeps one.
    EXPECT_EQ(a.value()->mid, b.value()->mid);
    EXPECT_EQ(store.audio.size(), 1u);
}

// ------------------------------------------------------------- changed files

// A file written again under its name (another rate, other samples, or
// nothing at all) is decoded again by every cached look-up instead of
// answering the first decode; a look-up that never decodes misses. The old
// record stays with whoever holds it.
TEST_F(AudioIo, CachedLookupsDecodeAFileReplacedUnderItsNameAgain) {
    // What a look-up answers: the record's rate, or 0 for a miss or a failure.
    using Lookup = std::function<std::uint32_t(DecodeCacheStore&, const std::string&)>;
    // Each entry brings a different way of asking down to one number, so the loop below can treat
    // them alike. The rate works as a marker because the replacement file has another one.
    const std::pair<const char*, Lookup> lookups[] = {
        {"get_audio_cached",
         [](DecodeCacheStore& st, const std::string& p) {
             auto a = get_audio_cached(st, p);
             return a ? a.value()->sample_rate : 0u;
         }},
        {"find_audio_cached",
         [](DecodeCacheStore& st, const std::string& p) {
             auto a = find_audio_cached(st, p);
             return a ? a->sample_rate : 0u;
         }},
        {"get_audio_within",
         [](DecodeCacheStore& st, const std::string& p) {
             auto a = get_audio_within(st, p, 10.0f, KeepDecoded::Yes);
             return std::holds_alternative<AudioDataPtr>(a) ? std::get<AudioDataPtr>(a)->sample_rate : 0u;
         }},
        {"get_rough_cached_with_progress",
         [](DecodeCacheStore& st, const std::string& p) {
             auto r = get_rough_cached_with_progress(st, p, 8);
             return r ? r.value()->source_sample_rate : 0u;
         }},
    };
    struct Replacement {
        const char* name;
        ts::Bytes bytes;
        std::uint32_t decoded; // what a decoding look-up answers; 0: it fails
    };
    const Replacement replacements[] = {
        {"another rate and other samples", ts::make_wav({22050, 2, 24}, ts::sine(3000, 2, 220, 22050)), 22050},
        {"emptied", {}, 0},
    };
    for (const auto& [name, lookup] : lookups)
        for (const auto& r : replacements) {
            SCOPED_TRACE(std::string(name) + ", " + r.name);
            MemoryStore store;
            // Writes the first version again for each pair, since the round before has left its
            // replacement under the same name.
            const std::string path = wav("again.wav", {44100, 1, 16}, ts::sine(1000, 1, 440, 44100));
            auto first = get_audio_cached(store, path);
            ASSERT_TRUE(first);
            ASSERT_TRUE(get_rough_cached_with_progress(store, path, 8));
            EXPECT_EQ(lookup(store, path), 44100u); // the file as decoded: served
            // The new sizes differ from the old one, 18000 bytes of samples or none against 2000,
            // so the change shows even if the clock has not moved between the two writes.
            ts::write_file(path, r.bytes);
            // This look-up never decodes, so for it the stale record has to turn into a miss, even
            // when the new file is a good one.
            const bool decodes = std::string(name) != "find_audio_cached";
            EXPECT_EQ(lookup(store, path), decodes ? r.decoded : 0u);
            EXPECT_EQ(first.value()->mid.size(), 1000u);
        }
}

// A file written again in place at the same size with its modification
// time put back is another version of it: its stamp differs (the inode
// change time moved), so every cached look-up decodes it again.
TEST_F(AudioIo, ASameSizeRewriteInPlaceWithItsTimePutBackIsDecodedAgain) {
    MemoryStore store;
    const PcmFormat format{44100, 1, 16};
    const std::string path = wav("inplace.wav", format, ts::sine(1000, 1, 440, 44100));
    const FileStamp before = stamp_of_path(path);
    // Asked before the full decode, so that this rough form is read from the file and stored. It
    // is the stale entry that the last step must not be given.
    ASSERT_TRUE(get_rough_cached_with_progress(store, path, 8));
    auto first = get_audio_cached(store, path);
    ASSERT_TRUE(first);

    rewrite_in_place_keeping_time(path, ts::make_wav(format, ts::sine(1000, 1, 880, 44100)));
    const FileStamp after = stamp_of_path(path);
    // Everything compared here is equal on purpose. Only the inode change time can make the stamps
    // differ, as the next line requires.
    EXPECT_EQ(std::tie(after.device, after.inode, after.size, after.modified_ns),
              std::tie(before.device, before.inode, before.size, before.modified_ns));
    EXPECT_NE(after, before);

    auto fresh = decode_audio_mono_with_progress(path);
    ASSERT_TRUE(fresh);
    // Makes sure that the two versions really decode differently; otherwise the checks below would
    // prove nothing.
    ASSERT_NE(fresh.value().mid, first.value()->mid);
    EXPECT_EQ(find_audio_cached(store, path), nullptr);
    auto within = get_audio_within(store, path, 10.0f, KeepDecoded::No);
    ASSERT_TRUE(std::holds_alternative<AudioDataPtr>(within));
    EXPECT_EQ(std::get<AudioDataPtr>(within)->mid, fresh.value().mid);
    auto again = get_audio_cached(store, path);
    ASSERT_TRUE(again);
    EXPECT_EQ(again.value()->mid, fresh.value().mid);
    store.audio.clear(); // the rough request must read the file, not derive from the new record
    auto rough = get_rough_cached_with_progress(store, path, 8);
    ASSERT_TRUE(rough);
    EXPECT_EQ(rough.value()->samples, fast_rough(path, 8).samples);
}

// A rough request for a file decoded in full already (a loaded layer's,
// an analysed one's) takes the decoded record instead of reading the file
// again: the rough form the decoders make, without progress, and nothing
// kept for it. A file changed since is read again.
TEST_F(AudioIo, ARoughRequestForAFileDecodedInFullTakesItsRecord) {
    MemoryStore store;
    const std::string path = wav("held.wav", {44100, 2, 16}, ts::sine(50000, 2, 440, 44100));
    auto held = get_audio_cached(store, path);
    ASSERT_TRUE(held);
    const RoughAudio read = fast_rough(path, 64);
    ProgressLog log;
    auto rough = get_rough_cached_with_progress(store, path, 64, log.fn());
    ASSERT_TRUE(rough);
    // No progress and no insert: the answer was worked out from the held record instead of from
    // the file.
    EXPECT_TRUE(log.values.empty());
    EXPECT_EQ(store.rough_inserts, 0);
    const RoughAudio& r = *rough.value();
    // The derived form carries the stamp of the decode it came from, so it belongs to the same
    // version of the file.
    EXPECT_EQ(r.source, held.value()->source);
    EXPECT_EQ(r.bins, 64u);
    EXPECT_EQ(r.source_frames, read.source_frames);
    EXPECT_EQ(r.source_sample_rate, read.source_sample_rate);
    EXPECT_EQ(r.rough_sample_rate, read.rough_sample_rate);
    const auto largest_difference = [](const std::vector<float>& a, const std::vector<float>& b) {
        // Lists of different length give infinity, which fails the comparison with 1e-6 and avoids
        // reading past the shorter one.
        if (a.size() != b.size()) return std::numeric_limits<float>::infinity();
        float d = 0.0f;
        for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
        return d;
    };
    EXPECT_LE(largest_difference(r.samples, read.samples), 1e-6f);
    EXPECT_LE(largest_difference(r.overview, read.overview), 1e-6f);

    // The bin limit applies on this shortcut too, with the same text as when a file is read.
    auto refused = get_rough_cached_with_progress(store, path, kMaxOverviewBins + 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), *overview_bins_error(kMaxOverviewBins + 1));

    // With the file replaced, the held record no longer fits. The request reads the new file and,
    // this time, keeps the result, which accounts for the single insert.
    ts::write_file(path, ts::make_wav({22050, 1, 16}, ts::sine(3000, 1, 220, 22050)));
    auto changed = get_rough_cached_with_progress(store, path, 64);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed.value()->source_sample_rate, 22050u);
    EXPECT_EQ(store.rough_inserts, 1);
}

// A decode during which its file is cut short, grows or is rewritten fails
// with a clear error instead of answering what it read; a file that only
// declares more frames than it holds, unchanged meanwhile, decodes as it
// always did.
TEST_F(AudioIo, ADecodeDuringWhichTheFileChangesIsRefused) {
    using Decoder = std::function<Result<std::uint64_t>(const std::string&, const ProgressFn&)>;
    // Brings the rough decoders down to the same answer as the others, a number of samples or an
    // error, so that all four ways fit one table.
    const auto frames_of_rough = [](Result<RoughAudio> r) -> Result<std::uint64_t> {
        if (!r) return Error{r.error()};
        return r.value().samples.size();
    };
    struct Way {
        const char* name;
        ts::PcmFormat format;
        Decoder decode;
        bool direct; // the direct reader, which leaves a file declaring more than it holds to the framework
    };
    // The formats and bin counts steer the path: 3 channels with 16 bins take the framework's
    // streaming pass, 0 bins take its full pass, and plain stereo WAV can be read directly.
    const Way ways[] = {
        {"full decode",
         {44100, 2, 16},
         [](const std::string& p, const ProgressFn& f) -> Result<std::uint64_t> {
             auto d = decode_audio_mono_with_progress(p, f);
             if (!d) return Error{d.error()};
             return d.value().mid.size();
         },
         false},
        {"rough, streaming pass",
         {44100, 3, 16},
         [&](const std::string& p, const ProgressFn& f) {
             return frames_of_rough(decode_rough_audio_with_progress_fallback(p, 16, f));
         },
         false},
        {"rough, full pass",
         {44100, 3, 16},
         [&](const std::string& p, const ProgressFn& f) {
             return frames_of_rough(decode_rough_audio_with_progress_fallback(p, 0, f));
         },
         false},
        {"rough, WAV read directly",
         {44100, 2, 16},
         [](const std::string& p, const ProgressFn& f) -> Result<std::uint64_t> {
             FastRoughOutcome outcome = decode_rough_pcm_fast(p, 16, f);
             if (auto* e = std::get_if<Error>(&outcome)) return Error{e->message};
             if (!std::holds_alternative<RoughAudio>(outcome)) return Error{"not handled"};
             return std::get<RoughAudio>(outcome).samples.size();
         },
         true},
    };
    enum class Change { None, CutShort, Grown, Rewritten, RewrittenKeepingTime };
    const std::pair<const char*, Change> changes[] = {
        {"unchanged", Change::None},
        {"cut short", Change::CutShort},
        {"grown", Change::Grown},
        {"rewritten in place", Change::Rewritten},
        {"rewritten in place, its time put back", Change::RewrittenKeepingTime}};
    constexpr std::size_t kFrames = 200000;
    for (const auto& way : ways)
        for (const auto& [change_name, change] : changes) {
            SCOPED_TRACE(std::string(way.name) + ", " + change_name);
            // Declares twice the frames it holds (which the direct reader leaves to the framework).
            ts::WavOptions longer;
            // Frames, channels and 2 bytes per sample, doubled. A shorter read is normal for such
            // a file, so the decoder cannot take missing data as the sign of a change and has to
            // compare the file's state instead. The direct reader would decline this header, so
            // its file declares the true length.
            if (!way.direct) longer.data_size = static_cast<std::uint32_t>(2 * kFrames * way.format.channels * 2);
            const std::string path =
                wav("changing.wav", way.format, ts::sine(kFrames, way.format.channels, 440, 44100), longer);
            const ts::Bytes other =
                ts::make_wav(way.format, ts::sine(kFrames, way.format.channels, 880, 44100), longer);
            // The change is made in the first progress report and once only, which places it
            // inside the running decode without a second thread or a race.
            bool changed = false;
            const ProgressFn progress = [&](std::uint8_t) {
                if (changed || change == Change::None) return;
                changed = true;
                if (change == Change::CutShort) {
                    // A third is left, well below what the decoder has yet to read or has already
                    // read.
                    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(std::filesystem::file_size(path) / 3)), 0);
                } else if (change == Change::Grown) {
                    std::ofstream(path, std::ios::binary | std::ios::app) << std::string(4096, '\0');
                } else if (change == Change::RewrittenKeepingTime) {
                    rewrite_in_place_keeping_time(path, other);
                } else {
                    // Same size, written again a while later.
                    const struct timespec later[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 5, 0}};
                    // Moves the modification time alone; the bytes stay the same. A decode has to
                    // be refused for the changed stamp even if every sample it read is good.
                    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
                }
            };
            auto result = way.decode(path, progress);
            if (change == Change::None) {
                ASSERT_TRUE(result) << result.error();
                EXPECT_GT(result.value(), 0u);
                continue;
            }
            // Without this a decoder that reported no progress would leave the file unchanged, and
            // the test would not have tried anything.
            EXPECT_TRUE(changed);
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), changed_while_decoding_error());
        }
}

// What a forked child sent back through a pipe, and how it ended.
struct ChildOutcome {
    std::string ended;
    std::string answer;
};

// Runs body in a forked process and brings its text back, so that a crash there becomes a value to
// compare. The child has only the thread that called fork, so the body must not count on threads
// started earlier.
ChildOutcome run_in_child(const std::function<std::string()>& body) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {"no pipe", {}};
    // Text still in the stdio buffers would be copied into the child and could be printed twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return {"no fork", {}};
    if (pid == 0) {
        ::close(pipe_fds[0]);
        const std::string answer = body();
        // A pipe may take less than it is given, so the rest is sent again. The child leaves
        // through _exit, which skips the exit handlers and the rest of the test run that belong to
        // the parent.
        for (std::size_t sent = 0; sent < answer.size();) {
            const ssize_t n = ::write(pipe_fds[1], answer.data() + sent, answer.size() - sent);
            if (n <= 0) ::_exit(2);
            sent += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    // The loop ends when every writing end is closed, which is why the parent closes its own
    // first. Reading before waiting matters as well: a child with more to say than the pipe holds
    // would block in write while the parent waited for it to exit.
    ChildOutcome outcome;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        outcome.answer.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A fault, such as SIGBUS from touching a mapping past the file's new end, shows up here as
    // the signal's name.
    if (WIFSIGNALED(status))
        outcome.ended = std::string("died of signal ") + ::strsignal(WTERMSIG(status));
    else
        outcome.ended = "exited with " + std::to_string(WEXITSTATUS(status));
    return outcome;
}

// Another program re-rendering a file while it is read can cut it short at
// any moment; here deterministically between the direct reader's open (and
// header parse) and its reads. The decode must answer the changed-file
// error, and the process must survive it: the decode runs in a child, so a
// fault shows as this test's failure.
TEST_F(AudioIo, AFileCutShortUnderTheDirectReaderIsRefusedWithoutAFault) {
    struct Case {
        const char* name;
        bool aiff;
        PcmFormat format;
        double kept; // share of the file's bytes left
    };
    const Case cases[] = {
        {"WAV cut inside its samples", false, {44100, 2, 16}, 0.4},
        {"AIFF cut inside its samples", true, {48000, 1, 24}, 0.7},
        {"WAV emptied", false, {44100, 1, 16}, 0.0},
    };
    constexpr std::size_t kFrames = 2'500'000; // three chunks
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto samples = ts::sine(kFrames, c.format.channels, 440, c.format.sample_rate);
        const std::string path = c.aiff ? aiff("cut.aif", c.format, samples) : wav("cut.wav", c.format, samples);
        // Worked out before the fork, from the full size. The first case has 10000044 bytes and is
        // cut to 4000017, which falls inside a frame, since 3999973 bytes of samples do not divide
        // by 4.
        const auto cut = static_cast<off_t>(c.kept * static_cast<double>(std::filesystem::file_size(path)));
        const ChildOutcome child = run_in_child([&]() -> std::string {
            // Opening and decoding are separate calls so that the cut can be made between them:
            // the header has been read with the full length, and the samples it promises are gone
            // when decode_opened_pcm asks for them.
            FastOpenOutcome opened = open_pcm_fast(path);
            auto* pcm = std::get_if<OpenedPcm>(&opened);
            if (!pcm) return "not opened by the direct reader";
            if (::truncate(path.c_str(), cut) != 0) return "could not cut the file";
            FastRoughOutcome outcome = decode_opened_pcm(*pcm, 1000);
            if (auto* error = std::get_if<Error>(&outcome)) return error->message;
            return std::holds_alternative<NotHandled>(outcome) ? "not handled" : "decoded";
        });
        // Separates the two ways to fail: a crash changes how the child ended, and a wrong answer
        // changes its text.
        EXPECT_EQ(child.ended, "exited with 0");
        EXPECT_EQ(child.answer, changed_while_decoding_error());
    }
}

} // namespace

// ------------------------------------------------------------- memory budget

// The budget and the room for a decode under the process's own control
// group, read from a tree laid out as /proc and /sys are: the group named
// in proc/self/cgroup and every group above it (version 2 memory.max,
// version 1 memory.limit_in_bytes), the lowest limit winning. The budget
// is a quarter of the memory (16 GiB here), at least 1 GiB, and never more
// than half the group's limit.
TEST(MemoryBudget, FollowsTheProcesssOwnControlGroup) {
    constexpr std::uint64_t kMiB = 1024 * 1024, kGiB = 1024 * kMiB;
    // 16 GiB in total and 8 GiB available, given in kB as the system does. Every expected number
    // below starts from these two.
    const std::string meminfo = "MemTotal:       16777216 kB\nMemFree:         1024 kB\nMemAvailable:    8388608 kB\n";
    // Version 1 has no word for "no limit" and shows a huge number instead; it lies far above the
    // 16 GiB here and must not be reported as a limit.
    const std::string v1_no_limit = "9223372036854771712\n";
    struct Case {
        const char* name;
        std::optional<std::string> cgroup;        // proc/self/cgroup; none: unreadable
        std::map<std::string, std::string> files; // under sys/fs/cgroup
        std::optional<std::uint64_t> limit;
        // With a limit of 1 GiB a quarter is 256 MiB, the floor lifts it to 1 GiB and half the
        // limit brings it down to 512 MiB, so the half is applied last. With 6 GiB the quarter is
        // 1536 MiB, which neither bound touches.
        std::uint64_t budget;
        // The lower of MemAvailable and the limit minus the group's usage: 512 - 100 = 412 MiB,
        // 1024 - 1000 = 24 MiB, 256 - 56 = 200 MiB. Cases with a limit but no usage file keep the
        // 8 GiB.
        std::uint64_t available;
    };
    const Case cases[] = {
        {"version 2, no limit anywhere",
         "0::/user.slice/app.scope\n",
         {{"user.slice/app.scope/memory.max", "max\n"}, {"user.slice/memory.max", "max\n"}},
         std::nullopt,
         4 * kGiB,
         8 * kGiB},
        {"version 2, the group's own limit",
         "0::/user.slice/app.scope\n",
         {{"user.slice/app.scope/memory.max", "536870912\n"},
          {"user.slice/app.scope/memory.current", "104857600\n"},
          {"user.slice/memory.max", "max\n"}},
         512 * kMiB,
         256 * kMiB,
         412 * kMiB},
        {"version 2, a lower limit above the group",
         "0::/user.slice/app.scope\n",
         {{"user.slice/app.scope/memory.max", "max\n"},
          {"user.slice/memory.max", "1073741824\n"},
          {"user.slice/memory.current", "1048576000\n"}},
         1 * kGiB,
         512 * kMiB,
         24 * kMiB},
        {"version 2, a limit above 4 GiB lowers the quarter",
         "0::/app\n",
         {{"app/memory.max", "6442450944\n"}},
         6 * kGiB,
         1536 * kMiB,
         8 * kGiB},
        {"version 2, a group this view does not show: the mount's root",
         "0::/../../elsewhere\n",
         {{"memory.max", "805306368\n"}},
         768 * kMiB,
         384 * kMiB,
         8 * kGiB},
        {"version 1, the memory controller's line",
         "5:cpu,cpuacct:/\n4:memory:/process_api/abc\n0::/\n",
         {{"memory/memory.limit_in_bytes", v1_no_limit},
          {"memory/process_api/abc/memory.limit_in_bytes", "268435456\n"},
          {"memory/process_api/abc/memory.usage_in_bytes", "58720256\n"}},
         256 * kMiB,
         128 * kMiB,
         200 * kMiB},
        {"version 1, no limit",
         "4:memory:/process_api/abc\n",
         {{"memory/memory.limit_in_bytes", v1_no_limit}, {"memory/process_api/abc/memory.limit_in_bytes", v1_no_limit}},
         std::nullopt,
         4 * kGiB,
         8 * kGiB},
        {"no group file: the mounts' roots",
         std::nullopt,
         {{"memory.max", "2147483648\n"}},
         2 * kGiB,
         1 * kGiB,
         8 * kGiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tree for each case, so that no limit file of an earlier case is found again.
        ts::TempDir root;
        std::filesystem::create_directories(root.file("proc/self"));
        ts::write_file(root.file("proc/meminfo"),
                       std::span(reinterpret_cast<const std::uint8_t*>(meminfo.data()), meminfo.size()));
        if (c.cgroup)
            ts::write_file(root.file("proc/self/cgroup"),
                           std::span(reinterpret_cast<const std::uint8_t*>(c.cgroup->data()), c.cgroup->size()));
        for (const auto& [name, text] : c.files) {
            const std::string path = root.file("sys/fs/cgroup/" + name);
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            ts::write_file(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        }
        const auto group = control_group_memory(root.path());
        EXPECT_EQ(group ? std::optional(group->limit) : std::nullopt, c.limit);
        // A limit above the machine's memory would not add any, hence the smaller of the two.
        EXPECT_EQ(physical_memory_bytes(root.path()), c.limit ? std::min(*c.limit, 16 * kGiB) : 16 * kGiB);
        EXPECT_EQ(default_audio_budget(root.path()), c.budget);
        EXPECT_EQ(available_memory_bytes(root.path()), c.available);
    }
}

} // namespace core::audio_io

namespace core::audio_io {
namespace {

// The libraries the dynamic linker loads for this executable before it runs.
std::vector<std::string> needed_libraries(const std::string& elf_path) {
    std::ifstream in(elf_path, std::ios::binary);
    std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> needed;
    // Too short for an ELF header gives an empty list, which the caller treats as a failure.
    // Otherwise the offsets are used as the file states them, which suits its one use on the
    // running program itself.
    if (image.size() < sizeof(Elf64_Ehdr)) return needed;
    Elf64_Ehdr header;
    std::memcpy(&header, image.data(), sizeof header);
    auto section = [&](std::size_t i) {
        Elf64_Shdr s;
        // Copies the entry out because a position in a byte buffer need not be aligned for the
        // struct.
        std::memcpy(&s, image.data() + header.e_shoff + i * header.e_shentsize, sizeof s);
        return s;
    };
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr dynamic = section(i);
        if (dynamic.sh_type != SHT_DYNAMIC) continue;
        // The dynamic section's sh_link is the index of the string table that its names refer to.
        const Elf64_Shdr strings = section(dynamic.sh_link);
        for (std::size_t off = 0; off + sizeof(Elf64_Dyn) <= dynamic.sh_size; off += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry;
            std::memcpy(&entry, image.data() + dynamic.sh_offset + off, sizeof entry);
            // A DT_NEEDED entry holds an offset into that string table, where the name stands with
            // a terminating zero.
            if (entry.d_tag == DT_NEEDED) needed.emplace_back(image.data() + strings.sh_offset + entry.d_un.d_val);
        }
    }
    return needed;
}

bool mapped(const std::string& library) {
    // Lists every mapping of this process with its file, so a library shows up whether it was
    // linked or opened later.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(library) != std::string::npos) return true;
    return false;
}

} // namespace

// The decoding framework pulls in about a hundred codec libraries, a tenth of
// a second at every process start: it is opened by the first file that needs
// it, not linked.
TEST_F(AudioIo, TheDecodingFrameworkIsOpenedByTheFirstFileThatNeedsIt) {
    const auto needed = needed_libraries("/proc/self/exe");
    // An empty list would let the loop below pass without having compared a single name.
    ASSERT_FALSE(needed.empty());
    for (const std::string& lib : needed)
        for (const char* framework : {"libavformat", "libavcodec", "libavutil", "libswresample"})
            EXPECT_NE(lib.rfind(framework, 0), 0u) << lib;

    REQUIRE_FFMPEG();
    // An MP3 file is not one for the direct reader, so decoding it needs the framework. The list
    // of linked libraries comes from the program file, so the first half holds even if an earlier
    // test in this process has already opened the framework.
    const std::string path = generated("first.mp3", "sine=frequency=440:sample_rate=44100:duration=0.5");
    auto audio = decode_audio_mono_with_progress(path);
    ASSERT_TRUE(audio) << audio.error();
    EXPECT_GT(audio->mid.size(), 10000u);
    EXPECT_TRUE(mapped("libavformat.so"));
    EXPECT_TRUE(mapped("libswresample.so"));
}

} // namespace core::audio_io
