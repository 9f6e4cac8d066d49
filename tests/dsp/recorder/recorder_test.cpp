#include "audio_engine/stream/stream.hpp"
#include "core/recording_event/recording_event.hpp"
#include "dsp/recorder/bus.hpp"
#include "dsp/recorder/forwarder.hpp"
#include "dsp/recorder/writer.hpp"
#include "tests/support/audio_fixtures.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace core {
// Failures show the event as the interface gets it.
void PrintTo(const RecordingEvent& e, std::ostream* os) { *os << to_json(e); }
} // namespace core

namespace {

using core::RecordingEvent;
using dsp::recorder::RecorderBus;
using dsp::recorder::RecorderControl;
using namespace std::chrono_literals;

// Guards against a hang only; no expectation depends on how long anything takes.
constexpr auto kPatience = 60s;

std::vector<std::uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::int32_t i24_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    const std::uint32_t v = b[at] | b[at + 1] << 8 | b[at + 2] << 16;
    return static_cast<std::int32_t>(v << 8) >> 8;
}

long file_size(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

bool wait_until(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The frame pattern every test records: left = n, right = -n, n wrapping
// inside the 24-bit range, so a dropped, repeated or swapped sample shows.
std::int32_t ramp_left(std::uint64_t frame) { return static_cast<std::int32_t>(frame % 8388608u); }

// Expects a finished recording holding exactly `frames` ramp frames from
// `first` on.
void expect_ramp_file(const std::string& path, std::uint64_t frames, std::uint64_t first = 0,
                      std::uint32_t rate = 48000) {
    const auto b = read_bytes(path);
    ASSERT_EQ(b.size(), 44 + 6 * frames) << path;
    const auto header = dsp::recorder::wav_header(rate);
    EXPECT_TRUE(std::equal(header.begin() + 8, header.end() - 4, b.begin() + 8));
    EXPECT_EQ(u32_at(b, 4), 6 * frames + 36);
    EXPECT_EQ(u32_at(b, 40), 6 * frames);
    for (std::uint64_t f = 0; f < frames; ++f) {
        const std::int32_t l = i24_at(b, 44 + 6 * f), r = i24_at(b, 47 + 6 * f);
        if (l != ramp_left(first + f) || r != -ramp_left(first + f)) {
            ADD_FAILURE() << path << ": frame " << f << " holds " << l << ", " << r;
            return;
        }
    }
}

// A bus as start-up makes it, its control, and the tap of one engine.
struct Rig {
    std::optional<lib::Sender<RecordingEvent>> sender;
    lib::Receiver<RecordingEvent> events;
    std::optional<RecorderBus> bus;
    RecorderControl control;
    std::unique_ptr<audio_engine::stream::RecordingTap> tap;
    std::vector<RecordingEvent> seen;
    std::uint64_t next_frame = 0;

    Rig() {
        auto [s, r] = lib::unbounded<RecordingEvent>();
        sender = std::move(s);
        events = std::move(r);
        bus.emplace(*sender);
        control = bus->control();
        tap = bus->claim_tap();
    }

    void push(std::uint64_t frames) {
        for (std::uint64_t k = 0; k < frames; ++k, ++next_frame)
            ASSERT_TRUE(tap->push_frame(ramp_left(next_frame), -ramp_left(next_frame)));
    }

    RecordingEvent next_event() {
        auto e = events.recv_for(kPatience);
        if (!e) {
            ADD_FAILURE() << "no recorder event";
            return {};
        }
        seen.push_back(*e);
        return *e;
    }

    // The next event of `kind`; an empty event when none comes.
    RecordingEvent next_of(RecordingEvent::Kind kind) {
        while (auto e = events.recv_for(kPatience)) {
            seen.push_back(*e);
            if (e->kind == kind) return *e;
        }
        ADD_FAILURE() << "no recorder event of the kind awaited";
        return {};
    }

    // Lets every writer handle go, so the writer finishes its file and ends;
    // the event channel then closes with the last event read.
    void finish() {
        tap.reset();
        control = RecorderControl();
        bus.reset();
        sender.reset();
        while (auto e = events.recv_for(kPatience)) seen.push_back(*e);
        EXPECT_TRUE(events.is_disconnected()) << "the writer did not end";
    }

    std::vector<RecordingEvent> of_kind(RecordingEvent::Kind kind) const {
        std::vector<RecordingEvent> out;
        for (const auto& e : seen)
            if (e.kind == kind) out.push_back(e);
        return out;
    }
};

// Runs `body` in a forked child, whose file-size limit it may change; the
// child's failed expectations fail the test.
void in_child(const std::function<void()>& body) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN); // an oversized write fails with EFBIG instead
        body();
        std::fflush(nullptr);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child wait status " << status;
}

void set_file_limit(rlim_t bytes) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    limit.rlim_cur = bytes == RLIM_INFINITY ? limit.rlim_max : bytes;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
}

TEST(RecordingEvent, JsonKeysInOrder) {
    const struct {
        RecordingEvent event;
        const char* json;
    } cases[] = {
        {RecordingEvent::started("/tmp/a \"b\".wav"),
         R"({"event":"started","path":"/tmp/a \"b\".wav","max_bytes":52428800})"},
        {RecordingEvent::progress(44), R"({"event":"progress","bytes":44,"max_bytes":52428800})"},
        {RecordingEvent::stopped("size_limit", "x.wav"), R"({"event":"stopped","reason":"size_limit","path":"x.wav"})"},
        {RecordingEvent::start_failed("No such file or directory (os error 2)", "d/x.wav"),
         R"j({"event":"stopped","reason":"start_failed:No such file or directory (os error 2)","path":"d/x.wav"})j"},
        {RecordingEvent::write_failed("File too large (os error 27)", "x.wav"),
         R"j({"event":"stopped","reason":"write_failed:File too large (os error 27)","path":"x.wav"})j"},
        {RecordingEvent::output_lost("x.wav"),
         R"j({"event":"stopped","reason":"output_lost","path":"x.wav","status":"Recording stopped: the audio output was lost. The file keeps what was recorded until then."})j"},
    };
    for (const auto& c : cases) EXPECT_EQ(core::to_json(c.event), c.json);
}

TEST(RecorderWav, HeaderSamplesAndSizeFields) {
    const auto h = dsp::recorder::wav_header(96000);
    const std::vector<std::uint8_t> b(h.begin(), h.end());
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    EXPECT_EQ(u32_at(b, 4), 0u);
    EXPECT_EQ(u32_at(b, 16), 16u);
    EXPECT_EQ(b[20] | b[21] << 8, 1);
    EXPECT_EQ(b[22] | b[23] << 8, 2);
    EXPECT_EQ(u32_at(b, 24), 96000u);
    EXPECT_EQ(u32_at(b, 28), 576000u);
    EXPECT_EQ(b[32] | b[33] << 8, 6);
    EXPECT_EQ(b[34] | b[35] << 8, 24);
    EXPECT_EQ(u32_at(b, 40), 0u);

    tests::support::TempDir dir;
    const std::string path = dir.file("w.wav");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, h.data(), h.size(), 0), 44);
    const std::int32_t samples[] = {0, 1, -1, 8388607, -8388608, 9000000, -9000000, 0x123456};
    auto written = dsp::recorder::write_i24_samples(fd, 44, samples);
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(*written, 24u);
    EXPECT_EQ(*dsp::recorder::write_i24_samples(fd, 68, {}), 0u);
    ASSERT_TRUE(dsp::recorder::finalize_wav(fd, 24).ok());
    auto bytes = read_bytes(path);
    ASSERT_EQ(bytes.size(), 68u);
    const std::int32_t expected[] = {0, 1, -1, 8388607, -8388608, 8388607, -8388608, 0x123456};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(i24_at(bytes, 44 + 3 * k), expected[k]) << k;
    EXPECT_EQ(bytes[65], 0x56); // low byte first
    EXPECT_EQ(u32_at(bytes, 4), 60u);
    EXPECT_EQ(u32_at(bytes, 40), 24u);
    ASSERT_TRUE(dsp::recorder::finalize_wav(fd, 0xFFFFFFF0u).ok());
    bytes = read_bytes(path);
    EXPECT_EQ(u32_at(bytes, 4), 0xFFFFFFFFu);
    EXPECT_EQ(u32_at(bytes, 40), 0xFFFFFFF0u);
    ::close(fd);
    EXPECT_FALSE(dsp::recorder::finalize_wav(fd, 0).ok());
}

TEST(RecorderBus, OneTapAtATime) {
    Rig rig;
    ASSERT_TRUE(rig.tap);
    EXPECT_EQ(rig.bus->ring()->capacity(), 262144u);
    EXPECT_FALSE(rig.bus->claim_tap());
    rig.tap.reset();
    EXPECT_TRUE(rig.bus->claim_tap());
    rig.finish();
}

TEST(RecorderControl, ConnectedToNothing) {
    RecorderControl none;
    EXPECT_EQ(none.start("x.wav", 48000).error(), "sending on a disconnected channel");
    EXPECT_EQ(none.stop().error(), "sending on a disconnected channel");
    EXPECT_FALSE(none.recording());
}

TEST(RecordingEventForwarder, EmitsInOrderUntilTheLastSenderGoes) {
    auto [sender, receiver] = lib::unbounded<RecordingEvent>();
    ASSERT_TRUE(sender.send(RecordingEvent::started("a.wav")).ok());
    ASSERT_TRUE(sender.send(RecordingEvent::progress(44)).ok());
    sender.reset();
    std::vector<std::pair<std::string, std::string>> emitted;
    dsp::recorder::recording_event_forwarder(
        [&](std::string_view name, std::string payload) {
            emitted.emplace_back(name, std::move(payload));
            throw std::runtime_error("a failing sink does not stop the forwarder");
        },
        std::move(receiver));
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(emitted[0].first, "recording_event");
    EXPECT_EQ(emitted[0].second, core::to_json(RecordingEvent::started("a.wav")));
    EXPECT_EQ(emitted[1].second, core::to_json(RecordingEvent::progress(44)));
}

// The tap fed at twenty times real time until the writer ends the file at
// its limit: every frame up to the limit on disk, in order, none lost or
// swapped.
TEST(Recorder, FillsTheFileToTheLimitAtTwentyTimesRealTime) {
    tests::support::TempDir dir;
    const std::string path = dir.file("full.wav");
    Rig rig;
    ASSERT_TRUE(rig.control.start(path, 48000).ok());
    constexpr double kFramesPerSecond = 48000.0 * 20;
    const auto t0 = std::chrono::steady_clock::now();
    const auto give_up = t0 + 4 * kPatience;
    while (rig.tap->recording() && std::chrono::steady_clock::now() < give_up) {
        const double due =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * kFramesPerSecond;
        // At most one device buffer's worth per wake-up, as a render callback
        // would. A full ring (a writer starved by a loaded machine) holds the
        // feeder back rather than losing the frame, so the file shows every
        // frame the writer was given.
        for (int k = 0; k < 4096 && rig.next_frame < due && rig.tap->recording(); ++k) {
            if (!rig.tap->push_frame(ramp_left(rig.next_frame), -ramp_left(rig.next_frame))) break;
            ++rig.next_frame;
        }
        std::this_thread::sleep_for(500us);
    }
    ASSERT_FALSE(rig.tap->recording()) << "the limit was never reached";
    ::testing::Test::RecordProperty("full_ring_waits", static_cast<int>(rig.tap->dropped_frames()));
    EXPECT_FALSE(rig.control.recording());
    rig.finish();

    const auto b = read_bytes(path);
    ASSERT_EQ(b.size(), 52428800u);
    EXPECT_EQ(u32_at(b, 4), 52428792u);
    EXPECT_EQ(u32_at(b, 40), 52428756u);
    expect_ramp_file(path, 52428756 / 6);

    ASSERT_GE(rig.seen.size(), 3u);
    EXPECT_EQ(rig.seen.front(), RecordingEvent::started(path));
    EXPECT_EQ(rig.seen[1], RecordingEvent::progress(44));
    EXPECT_EQ(rig.seen.back(), RecordingEvent::stopped("size_limit", path));
    std::uint64_t last = 0;
    for (const auto& e : rig.of_kind(RecordingEvent::Kind::Progress)) {
        EXPECT_GE(e.bytes, last);
        EXPECT_LE(e.bytes, 52428800u);
        last = e.bytes;
    }
    EXPECT_EQ(rig.of_kind(RecordingEvent::Kind::Stopped).size(), 1u);
}

// Start and stop as the audio runtime does without an engine running: the
// samples already in the ring at the stop are written, the header follows
// every flush, and a user's stop sends nothing.
TEST(Recorder, StopWritesWhatTheRingHoldsAndSendsNoEvent) {
    tests::support::TempDir dir;
    const std::string path = dir.file("take.wav");
    Rig rig;
    ASSERT_TRUE(rig.control.start(path, 44100).ok());
    EXPECT_EQ(rig.next_event(), RecordingEvent::started(path));
    EXPECT_EQ(rig.next_event(), RecordingEvent::progress(44));
    rig.push(20000); // 40,000 samples: one flush of 32,768, the rest pending
    ASSERT_TRUE(wait_until([&] { return u32_at(read_bytes(path), 40) != 0; }));
    auto b = read_bytes(path);
    EXPECT_EQ(u32_at(b, 40), 32768u * 3);
    EXPECT_EQ(u32_at(b, 4), 32768u * 3 + 36);
    EXPECT_EQ(b.size(), 44u + 32768 * 3);

    rig.push(1001);
    ASSERT_TRUE(rig.control.stop().ok());
    EXPECT_FALSE(rig.control.recording());
    rig.finish();
    expect_ramp_file(path, 21001, 0, 44100);
    EXPECT_TRUE(rig.of_kind(RecordingEvent::Kind::Stopped).empty());
}

// An engine that goes away releases its tap; the next engine's tap goes on
// with the same file.
TEST(Recorder, ANewTapContinuesTheOpenFile) {
    tests::support::TempDir dir;
    const std::string path = dir.file("across.wav");
    Rig rig;
    ASSERT_TRUE(rig.control.start(path, 48000).ok());
    EXPECT_EQ(rig.next_event(), RecordingEvent::started(path));
    rig.push(3000);
    rig.tap.reset();
    rig.tap = rig.bus->claim_tap();
    ASSERT_TRUE(rig.tap);
    rig.push(4000);
    ASSERT_TRUE(rig.control.stop().ok());
    rig.finish();
    expect_ramp_file(path, 7000);
}

// A Start while recording ends the old file with everything pushed before
// it; the new file starts clean.
TEST(Recorder, ReplacingStartDrainsTheRingIntoTheOldFile) {
    tests::support::TempDir dir;
    Rig rig;
    ASSERT_TRUE(rig.control.start(dir.file("a.wav"), 48000).ok());
    EXPECT_EQ(rig.next_event(), RecordingEvent::started(dir.file("a.wav")));
    rig.push(30001);
    ASSERT_TRUE(rig.control.start(dir.file("b.wav"), 48000).ok());
    rig.next_of(RecordingEvent::Kind::Started);
    EXPECT_EQ(rig.seen.back(), RecordingEvent::started(dir.file("b.wav")));
    rig.push(5000);
    ASSERT_TRUE(rig.control.stop().ok());
    rig.finish();
    expect_ramp_file(dir.file("a.wav"), 30001);
    expect_ramp_file(dir.file("b.wav"), 5000, 30001);
}

// A file that cannot be created is reported, the flag cleared, and what was
// pushed for it dropped; the next recording is not affected.
TEST(Recorder, MissingFolderReportsTheStartFailure) {
    tests::support::TempDir dir;
    const std::string missing = dir.file("no-such-folder/x.wav");
    Rig rig;
    ASSERT_TRUE(rig.control.start(missing, 48000).ok());
    rig.push(100);
    EXPECT_EQ(rig.next_event(),
              RecordingEvent::stopped("start_failed:No such file or directory (os error 2)", missing));
    EXPECT_FALSE(rig.control.recording());
    EXPECT_FALSE(std::filesystem::exists(dir.file("no-such-folder")));

    const std::string next = dir.file("next.wav");
    ASSERT_TRUE(rig.control.start(next, 48000).ok());
    EXPECT_EQ(rig.next_event(), RecordingEvent::started(next));
    rig.next_frame = 500;
    rig.push(300);
    ASSERT_TRUE(rig.control.stop().ok());
    rig.finish();
    expect_ramp_file(next, 300, 500);
}

// stop_recording and start_recording back to back, before the writer has
// seen either: the stop ends the first take where the second begins, and it
// does not undo the second's start.
TEST(Recorder, StopThenStartBackToBack) {
    tests::support::TempDir dir;
    const std::string a = dir.file("a.wav"), b = dir.file("b.wav");
    Rig rig;
    ASSERT_TRUE(rig.control.start(a, 48000).ok());
    rig.push(3000);
    ASSERT_TRUE(rig.control.stop().ok());
    ASSERT_TRUE(rig.control.start(b, 48000).ok());
    rig.push(4000);
    while (rig.next_of(RecordingEvent::Kind::Started) != RecordingEvent::started(b) && !HasFailure()) {
    }
    EXPECT_TRUE(rig.control.recording());
    rig.push(1000);
    ASSERT_TRUE(rig.control.stop().ok());
    rig.finish();
    expect_ramp_file(a, 3000);
    expect_ramp_file(b, 5000, 3000);
}

// Targets a recording cannot go into are refused before anything is opened,
// with the text session saves and exports give; a named pipe never holds the
// writer, so every later recording still happens.
TEST(Recorder, RefusesTargetsItCannotWriteInto) {
    tests::support::TempDir dir;
    const std::string fifo = dir.file("pipe.wav"), folder = dir.file("folder.wav"), link = dir.file("link.wav");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::filesystem::create_directory(folder);
    std::filesystem::create_symlink(fifo, link);
    std::filesystem::create_symlink("/dev/full", dir.file("full.wav"));
    const std::string relative = "tarvix-recorder-relative-take.wav";
    std::filesystem::remove(relative);
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {fifo, "Is a named pipe, not a regular file"},
        {link, "Is a named pipe, not a regular file"},
        {folder, "Is a directory (os error 21)"},
        {"/dev/null", "Is a device, not a regular file"},
        {dir.file("full.wav"), "Is a device, not a regular file"},
        {relative, "Not an absolute path"},
    };
    Rig rig;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(rig.control.start(c.path, 48000).ok());
        rig.push(100);
        EXPECT_EQ(rig.next_event(),
                  RecordingEvent::start_failed("Unable to create " + c.path + ": " + c.reason, c.path));
        EXPECT_FALSE(rig.control.recording());
    }
    EXPECT_FALSE(std::filesystem::exists(relative));
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));

    const std::string next = dir.file("next.wav");
    ASSERT_TRUE(rig.control.start(next, 48000).ok());
    EXPECT_EQ(rig.next_event(), RecordingEvent::started(next));
    const std::uint64_t first = rig.next_frame;
    rig.push(300);
    ASSERT_TRUE(rig.control.stop().ok());
    rig.finish();
    expect_ramp_file(next, 300, first);
}

// An open that never returns (a file system that stopped answering) fails
// its start after the writer's patience; later takes go on, and the file of
// the abandoned open is removed should the open ever finish.
TEST(Recorder, AStuckOpenDoesNotHoldLaterTakes) {
    tests::support::TempDir dir;
    const std::string stuck = dir.file("stuck.wav"), next = dir.file("next.wav");
    struct Gate {
        std::mutex lock;
        std::condition_variable open;
        bool released = false;
        std::atomic<bool> finished{false};
    };
    auto gate = std::make_shared<Gate>();
    dsp::recorder::WriterOptions options;
    options.open_timeout = 200ms;
    options.open = [gate](const std::string& path) -> core::Result<dsp::recorder::TakeFile> {
        if (path.ends_with("stuck.wav")) {
            std::unique_lock l(gate->lock);
            gate->open.wait(l, [&] { return gate->released; });
        }
        auto r = dsp::recorder::open_take(path);
        if (path.ends_with("stuck.wav")) gate->finished = true;
        return r;
    };
    auto [commands_tx, commands_rx] = lib::unbounded<dsp::recorder::RecorderCommand>();
    auto [events_tx, events_rx] = lib::unbounded<RecordingEvent>();
    auto shared = std::make_shared<dsp::recorder::RecorderShared>();
    shared->recording = std::make_shared<std::atomic<bool>>(false);
    shared->ring = std::make_shared<dsp::recorder::SampleRing>(dsp::recorder::kRingSamples);
    std::thread writer(dsp::recorder::recorder_thread, std::move(commands_rx), shared, std::move(events_tx), options);
    RecorderControl control(commands_tx, shared);
    auto tap = audio_engine::stream::RecordingTap::claim(shared->recording, shared->ring,
                                                         std::make_shared<std::atomic<bool>>(false));
    std::uint64_t frame = 0;
    const auto push = [&](std::uint64_t n) {
        for (std::uint64_t k = 0; k < n; ++k, ++frame)
            ASSERT_TRUE(tap->push_frame(ramp_left(frame), -ramp_left(frame)));
    };

    ASSERT_TRUE(control.start(stuck, 48000).ok());
    push(100);
    auto e = events_rx.recv_for(kPatience);
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, RecordingEvent::start_failed(
                      "Unable to create " + stuck + ": no answer from the file system within 200 ms", stuck));
    EXPECT_FALSE(control.recording());

    ASSERT_TRUE(control.start(next, 48000).ok());
    const std::uint64_t first = frame;
    push(300);
    e = events_rx.recv_for(kPatience);
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, RecordingEvent::started(next));
    ASSERT_TRUE(control.stop().ok());
    control = RecorderControl();
    commands_tx.reset();
    writer.join();
    expect_ramp_file(next, 300, first);

    {
        std::lock_guard l(gate->lock);
        gate->released = true;
    }
    gate->open.notify_all();
    ASSERT_TRUE(wait_until([&] { return gate->finished.load(); }));
    EXPECT_TRUE(wait_until([&] { return !std::filesystem::exists(stuck); }));
}

// The disk fills during a take (a file-size limit that cuts a write): the
// take ends at once with the write's error, before anyone stops it, keeping
// every whole frame that reached the disk; progress never counted more than
// the file held. The next take is clean.
TEST(Recorder, WriteFailureEndsTheTakeAtOnce) {
    const struct {
        const char* name;
        std::uint64_t before; // frames written before the limit is set (0: set from the start)
        long limit;
    } cases[] = {
        {"in the first write", 0, 44 + 100},
        {"inside a sample, mid-take", 16384, 44 + 6 * 16384 + 3 * 1001 + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tests::support::TempDir dir;
        const std::string path = dir.file("full.wav"), next = dir.file("next.wav");
        in_child([&] {
            if (c.before == 0) set_file_limit(static_cast<rlim_t>(c.limit));
            Rig rig;
            ASSERT_TRUE(rig.control.start(path, 48000).ok());
            if (c.before != 0) {
                rig.push(c.before);
                ASSERT_TRUE(wait_until([&] { return file_size(path) == static_cast<long>(44 + 6 * c.before); }));
                set_file_limit(static_cast<rlim_t>(c.limit));
            }
            rig.push(20000);
            EXPECT_EQ(rig.next_of(RecordingEvent::Kind::Stopped),
                      RecordingEvent::write_failed("File too large (os error 27)", path));
            EXPECT_FALSE(rig.control.recording());
            const std::uint64_t kept = (c.limit - 44) / 6;
            expect_ramp_file(path, kept);
            for (const auto& p : rig.of_kind(RecordingEvent::Kind::Progress)) {
                EXPECT_LE(p.bytes, 44 + 6 * kept);
                EXPECT_EQ((p.bytes - 44) % 6, 0u);
            }

            set_file_limit(RLIM_INFINITY);
            ASSERT_TRUE(rig.control.start(next, 48000).ok());
            const std::uint64_t first = rig.next_frame;
            rig.push(2000);
            ASSERT_TRUE(rig.control.stop().ok());
            rig.finish();
            expect_ramp_file(next, 2000, first);
            EXPECT_EQ(rig.of_kind(RecordingEvent::Kind::Stopped).size(), 1u);
        });
    }
}

// A take that reaches the size limit says so even when its last write fails
// there (the disk holds a few bytes less than the limit); the failure
// follows, and the file holds every whole frame that fitted.
TEST(Recorder, SizeLimitIsReportedWhenTheLastWriteFails) {
    tests::support::TempDir dir;
    const std::string path = dir.file("limit.wav");
    in_child([&] {
        set_file_limit(52428800 - 3);
        Rig rig;
        ASSERT_TRUE(rig.control.start(path, 48000).ok());
        while (rig.tap->recording()) {
            if (!rig.tap->push_frame(ramp_left(rig.next_frame), -ramp_left(rig.next_frame))) {
                std::this_thread::sleep_for(1ms); // a full ring: let the writer catch up
                continue;
            }
            ++rig.next_frame;
        }
        rig.finish();
        const auto stopped = rig.of_kind(RecordingEvent::Kind::Stopped);
        ASSERT_EQ(stopped.size(), 2u);
        EXPECT_EQ(stopped[0], RecordingEvent::stopped("size_limit", path));
        EXPECT_EQ(stopped[1], RecordingEvent::write_failed("File too large (os error 27)", path));
        expect_ramp_file(path, (52428800 - 3 - 44) / 6);
    });
}

// A start whose header does not even fit fails with the write's error and
// removes the file it created.
TEST(Recorder, StartWhoseHeaderDoesNotFitRemovesTheFile) {
    tests::support::TempDir dir;
    const std::string fresh = dir.file("fresh.wav");
    in_child([&] {
        set_file_limit(20);
        Rig child;
        ASSERT_TRUE(child.control.start(fresh, 48000).ok());
        EXPECT_EQ(child.next_event(), RecordingEvent::start_failed("File too large (os error 27)", fresh));
        child.finish();
        EXPECT_FALSE(std::filesystem::exists(fresh));
    });
}

} // namespace
