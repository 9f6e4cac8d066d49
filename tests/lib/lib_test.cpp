/*
 * Tests the path a command takes from the interface to its answer, piece by piece: channels, the
 * blocking pool, logging, argument reading, the command table, the registry and the dispatcher
 * with its lanes. The dispatcher tests register small handlers under real command names, invoke
 * them, and collect the replies in an Answers object that records order and thread. Ordering is
 * proved with latches instead of sleeps: a handler waits for something only a later command can
 * cause, with a time limit so that a deadlock fails the test. The global allocation functions are
 * replaced for the whole program so that one test can make large requests fail.
 */
#include "commands/analysis/args.hpp"
#include "commands/audio/args.hpp"
#include "commands/midi/args.hpp"
#include "commands/session/args.hpp"
#include "commands/window/args.hpp"
#include "globals/statics.hpp"
#include "lib/dispatch/args.hpp"
#include "lib/dispatch/blocking_pool.hpp"
#include "lib/dispatch/command_table.hpp"
#include "lib/dispatch/dispatcher.hpp"
#include "lib/dispatch/registry.hpp"
#include "lib/register_all.hpp"
#include "lib/support/channel.hpp"
#include "lib/support/folder_leases.hpp"
#include "lib/support/log.hpp"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <thread>

// Allocations above this many bytes fail while armed: how the dispatcher
// meets a request it cannot afford, without exhausting the machine.
std::atomic<std::size_t> g_fail_allocations_above{SIZE_MAX};

// Replaces the program's operator new, gtest's and the libraries' use included; the default array
// form calls this one too, so it needs no replacement of its own.
void* operator new(std::size_t size) {
    if (size > g_fail_allocations_above.load(std::memory_order_relaxed)) throw std::bad_alloc();
    // malloc(0) may return null, which would look like a failure here, while operator new must
    // give a real address even for size 0. Hence the one byte.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// The nothrow form too (std::stable_sort's buffer): every allocation that
// the delete above frees must come from malloc, or a sanitizer build reports
// a mismatch.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // The same limit as above, but told by null, since this form may not throw.
    if (size > g_fail_allocations_above.load(std::memory_order_relaxed)) return nullptr;
    return std::malloc(size ? size : 1);
}
// Kept out of line: inlined, gcc pairs the free with the built-in new it
// assumes and warns of a mismatch that is not there.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
// The sized form has to be replaced along with the plain one; malloc needs no size to free, so it
// is ignored.
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
// Called when a constructor throws after a nothrow new, so that block also goes back to malloc.
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using namespace std::chrono_literals;

// Generous bound that only turns a deadlock into a failure; nothing here
// measures speed.
constexpr auto kNoHang = 30s;

// ------------------------------------------------------------------ channels

TEST(Channel, SendFailsOnceEveryReceiverIsGone) {
    auto [tx, rx] = lib::unbounded<int>();
    // A copy is a second receiver on the same channel: the channel closes when both are reset, not
    // at the first.
    auto rx2 = rx;
    ASSERT_TRUE(tx.send(1).ok());
    rx.reset();
    ASSERT_TRUE(tx.send(2).ok()); // one receiver left
    rx2.reset();
    auto r = tx.send(3);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "sending on a closed channel");
    EXPECT_TRUE(tx.is_closed());
    // A sender that was never given a channel answers like one whose receivers are gone, so
    // callers need no separate check for it.
    EXPECT_EQ(lib::Sender<int>().send(1).error(), "sending on a closed channel");
}

TEST(Channel, ReceiveDrainsThenEndsWhenEverySenderIsGone) {
    auto [tx, rx] = lib::unbounded<int>();
    {
        // The copy goes at the end of the block. `tx` is still there, so the channel stays open
        // and the item sent through the copy is kept.
        auto tx2 = tx;
        ASSERT_TRUE(tx2.send(1).ok());
    }
    ASSERT_TRUE(tx.send(2).ok());
    tx.reset();
    // Items queued before the last sender left still come out in order; the empty result, meaning
    // closed, follows after them.
    EXPECT_EQ(rx.recv(), 1);
    EXPECT_EQ(rx.recv(), 2);
    EXPECT_EQ(rx.recv(), std::nullopt);
    EXPECT_TRUE(rx.is_disconnected());
}

TEST(Channel, ManySendersManyReceiversDeliverEachItemOnce) {
    auto [tx, rx] = lib::unbounded<int>();
    constexpr int kPerSender = 2000;
    std::vector<std::thread> senders;
    // Each thread gets its own sender. The values do not overlap: sender 2 with k = 5 sends 4005,
    // and the four together cover 0 to 7999 once each.
    for (int s = 0; s < 4; ++s)
        senders.emplace_back([tx = tx, s] {
            for (int k = 0; k < kPerSender; ++k) ASSERT_TRUE(tx.send(s * kPerSender + k).ok());
        });
    // The test's own sender must go as well. While it lived, the channel would count as open and
    // the receivers below would wait for ever once it was drained.
    tx.reset();
    std::mutex m;
    std::multiset<int> seen;
    std::vector<std::thread> receivers;
    for (int r = 0; r < 3; ++r)
        receivers.emplace_back([rx = rx, &m, &seen] {
            // The loop ends at the empty result, which comes when the queue is drained and the
            // last sender is gone. An item goes to one receiver, so the three together see the
            // whole set.
            while (auto v = rx.recv()) {
                std::lock_guard l(m);
                seen.insert(*v);
            }
        });
    for (auto& t : senders) t.join();
    for (auto& t : receivers) t.join();
    // The total shows that nothing was lost or added, the counts below that no value stands in for
    // another.
    ASSERT_EQ(seen.size(), 4u * kPerSender);
    for (int v = 0; v < 4 * kPerSender; ++v) ASSERT_EQ(seen.count(v), 1u) << v;
}

TEST(Channel, BoundedSenderWaitsForAFreePlace) {
    auto [tx, rx] = lib::bounded<int>(2);
    ASSERT_TRUE(tx.send(1).ok());
    ASSERT_TRUE(tx.send(2).ok());
    // The flag tells a full channel, where trying again may work, from a closed one, where it
    // cannot.
    bool full = false;
    EXPECT_FALSE(tx.try_send(9, &full).ok());
    EXPECT_TRUE(full);
    // This send has no place until the receive below takes item 1. Whether the thread is already
    // waiting by then or comes later, it must finish.
    auto blocked = std::async(std::launch::async, [tx = tx] { return tx.send(3).ok(); });
    EXPECT_EQ(rx.recv(), 1);
    ASSERT_EQ(blocked.wait_for(kNoHang), std::future_status::ready);
    EXPECT_TRUE(blocked.get());
    // The late item queues behind 2: waiting for a place does not let it overtake.
    EXPECT_EQ(rx.recv(), 2);
    EXPECT_EQ(rx.recv(), 3);
}

TEST(Channel, BoundedSenderIsReleasedWhenTheLastReceiverLeaves) {
    auto [tx, rx] = lib::bounded<int>(1);
    ASSERT_TRUE(tx.send(1).ok());
    // The channel's one place is taken, so this send can end only through the receiver leaving. It
    // must give the closed error whether it was waiting already or starts afterwards.
    auto blocked = std::async(std::launch::async, [tx = tx] { return tx.send(2); });
    rx.reset();
    ASSERT_EQ(blocked.wait_for(kNoHang), std::future_status::ready);
    auto r = blocked.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "sending on a closed channel");
}

// ------------------------------------------------------------------ pool

TEST(BlockingPool, JobWaitingForAnotherJobOfThePoolCompletes) {
    lib::BlockingPool pool;
    // The outer job holds its thread while it waits for the inner one, so the pool has to find
    // another thread for the inner job. It yields 21, doubled to 42.
    auto outer = pool.run([&pool] {
        auto inner = pool.run([] { return 21; });
        return inner.get() * 2;
    });
    ASSERT_EQ(outer.wait_for(kNoHang), std::future_status::ready);
    EXPECT_EQ(outer.get(), 42);
}

TEST(BlockingPool, ExceptionsReachTheFutureAndThePoolCarriesOn) {
    // One thread, so the last job can answer only if that thread outlived both exceptions.
    lib::BlockingPool pool(1);
    auto bad = pool.run([]() -> int { throw std::runtime_error("boom"); });
    EXPECT_THROW(bad.get(), std::runtime_error);
    // submit gives no future, so nobody hears of this exception; it must end neither the thread
    // nor the program.
    pool.submit([] { throw std::runtime_error("dropped"); });
    EXPECT_EQ(pool.run([] { return 7; }).get(), 7);
}

TEST(BlockingPool, SingleThreadRunsJobsInOrderAndDestructorDrainsThem) {
    std::vector<int> order;
    {
        // The vector has no lock: one worker writes it, and the test reads it after the block,
        // when the pool's destructor has run the remaining jobs and finished.
        lib::BlockingPool pool(1);
        for (int k = 0; k < 50; ++k) pool.submit([&order, k] { order.push_back(k); });
    }
    ASSERT_EQ(order.size(), 50u);
    for (int k = 0; k < 50; ++k) EXPECT_EQ(order[k], k);
}

// ------------------------------------------------------------------ logging

TEST(Log, RecordsGoToStandardErrorAtLevelInfoUnderTheirTarget) {
    // The process id in the folder's name keeps test programs running at the same time out of each
    // other's files.
    const auto file = std::filesystem::temp_directory_path() / ("tarvix-log-" + std::to_string(getpid())) / "t.log";
    ASSERT_TRUE(lib::log::add_file_sink(file));
    // Standard output is captured too, because the last check on it is that it stayed empty.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto logger = lib::log::get(lib::log::kTargetAudioRuntime);
    logger->info("[audio_thread] started");
    logger->debug("not shown");
    spdlog::warn("through the default logger");
    // Both loggers are flushed before the captured text is taken, so a record still in a buffer is
    // not mistaken for a lost one.
    logger->flush();
    spdlog::default_logger()->flush();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    // The target stands in brackets before the message, and the message brings its own bracketed
    // tag, so two pairs are expected in a row.
    EXPECT_NE(err.find("[sorvel_app_lib::core::audio_runtime] [audio_thread] started"), std::string::npos) << err;
    EXPECT_NE(err.find("through the default logger"), std::string::npos) << err;
    EXPECT_EQ(err.find("not shown"), std::string::npos);
    EXPECT_EQ(out, "");
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The same record must also be in the file: the added sink works beside standard error, not in
    // its place.
    EXPECT_NE(text.find("[audio_thread] started"), std::string::npos) << text;
    std::filesystem::remove_all(file.parent_path());
}

// The file sink's text so far, as another process would read it.
std::string file_text(const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(Log, FileGetsWarningsAtOnceAndOtherRecordsWithinTheFlushInterval) {
    const auto dir = std::filesystem::temp_directory_path() / ("tarvix-log-flush-" + std::to_string(getpid()));
    const auto file = dir / "t.log";
    ASSERT_TRUE(lib::log::add_file_sink(file));
    auto logger = lib::log::get("sorvel_app_lib::flush_test");
    logger->warn("warned-{}", 1);
    // Read straight after the call with no flush in between, so the text is there only if a
    // warning is flushed as it is written. The error below is held to the same.
    EXPECT_NE(file_text(file).find("warned-1"), std::string::npos);
    logger->error("failed-{}", 2);
    EXPECT_NE(file_text(file).find("failed-2"), std::string::npos);

    // An info record waits for the next periodic flush (one second); the
    // bound is wide so a loaded machine does not fail it.
    logger->info("noted-{}", 3);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool seen = false;
    // The file is read before the clock is looked at, so there is at least one reading, and a
    // record found on the last round still counts.
    while (!(seen = file_text(file).find("noted-3") != std::string::npos) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(seen);
    std::filesystem::remove_all(dir);
}

// ------------------------------------------------------------------ arguments

std::string check(std::string_view command, std::string_view args_json) {
    // Runs a command's argument reading alone, without a handler. The result is the error text, or
    // an empty string when the arguments read. An unknown name is reported and gives a text of its
    // own instead of following a null pointer.
    const lib::CommandInfo* info = lib::find_command(command);
    EXPECT_NE(info, nullptr) << command;
    if (!info) return "no such command";
    // make_args_input fills this with the parsed text; it is declared out here so that it is still
    // alive when the check reads `input`.
    core::json::Value storage;
    auto input = lib::make_args_input(args_json, false, storage);
    return info->check(info->name, input);
}

struct ArgCase {
    const char* command;
    const char* args;
    const char* error; // "" when the arguments read
};

// gtest finds this by the argument's type, so it has to stay in ArgCase's namespace. Without it a
// failing case would be printed as raw bytes.
void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.command << " " << c.args; }

// The fixture holds nothing; it exists to tie the table below to the test body by name.
class ArgumentErrors : public testing::TestWithParam<ArgCase> {};

// The whole text is compared, so a change in the wording of an error fails here too. The empty
// string stands for arguments that read.
TEST_P(ArgumentErrors, ReadAsTheHandlerWouldGetThem) {
    const auto& c = GetParam();
    EXPECT_EQ(check(c.command, c.args), c.error) << c.command << " " << c.args;
}

// Each row is one command, its arguments as text and the exact error. The limits are those of the
// type, not of the command's meaning: slot 4 and channel 16 read because a u8 takes 0 to 255,
// while 300 and 256 do not. A u32 ends at 4294967295, so one more is refused, and the largest u64
// is accepted. Bpm 1e39 reads as well, although it is beyond an f32.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentErrors,
    testing::Values(
        // integers: whole floats, range, sign
        ArgCase{"set_layer_rate", R"({"slot":1.0,"rate":1})",
                "invalid args `slot` for command `set_layer_rate`: invalid type: floating point `1.0`, expected u8"},
        ArgCase{"set_layer_rate", R"({"slot":300,"rate":1})",
                "invalid args `slot` for command `set_layer_rate`: invalid value: integer `300`, expected u8"},
        ArgCase{"set_layer_rate", R"({"slot":-1,"rate":1})",
                "invalid args `slot` for command `set_layer_rate`: invalid value: integer `-1`, expected u8"},
        ArgCase{"set_layer_rate", R"({"slot":4,"rate":1.5})", ""},
        ArgCase{"midi_set_input_channel", R"({"channel":16})", ""},
        ArgCase{
            "midi_set_input_channel", R"({"channel":256})",
            "invalid args `channel` for command `midi_set_input_channel`: invalid value: integer `256`, expected u8"},
        ArgCase{"get_window_plot_frames", R"({"path":"p","width":-1})",
                "invalid args `width` for command `get_window_plot_frames`: invalid value: integer `-1`, expected u64"},
        ArgCase{"get_window_plot_frames", R"({"path":"p","width":1000})", ""},
        ArgCase{"activate_source_slot", R"({"slot":0,"fadeMs":4294967296})",
                "invalid args `fadeMs` for command `activate_source_slot`: invalid value: integer `4294967296`, "
                "expected u32"},
        ArgCase{"set_max_simultaneous_grains", R"({"maxSimultaneousGrains":18446744073709551615})", ""},
        // f32, text, boolean
        ArgCase{"set_global_bpm", R"({"bpm":"120"})",
                "invalid args `bpm` for command `set_global_bpm`: invalid type: string \"120\", expected f32"},
        ArgCase{"set_global_bpm", R"({"bpm":120})", ""}, ArgCase{"set_global_bpm", R"({"bpm":1e39})", ""},
        ArgCase{"set_global_bpm", R"({"bpm":null})",
                "invalid args `bpm` for command `set_global_bpm`: invalid type: null, expected f32"},
        ArgCase{"set_bpm_align", R"({"enabled":1})",
                "invalid args `enabled` for command `set_bpm_align`: invalid type: integer `1`, expected a boolean"},
        ArgCase{"set_loop_mode", R"({"loopMode":7})",
                "invalid args `loopMode` for command `set_loop_mode`: invalid type: integer `7`, expected a string"},
        // missing keys: the first in reading order, not in key order
        ArgCase{"set_global_bpm", "{}",
                "invalid args `bpm` for command `set_global_bpm`: command set_global_bpm missing required key bpm"},
        ArgCase{"play_preview_at", "{}",
                "invalid args `path` for command `play_preview_at`: command play_preview_at missing required key path"},
        ArgCase{"play_preview_at", R"({"path":"a"})",
                "invalid args `position` for command `play_preview_at`: command play_preview_at missing required key "
                "position"},
        ArgCase{
            "export_wav", R"({"path":"a","analysis":{}})",
            "invalid args `outputPath` for command `export_wav`: command export_wav missing required key outputPath"},
        // an error in an earlier key wins over a later missing one
        ArgCase{"load_source_slot", R"({"slot":"x"})",
                "invalid args `slot` for command `load_source_slot`: invalid type: string \"x\", expected u8"},
        // non-object arguments: no keys at all
        ArgCase{"set_layer_rate", "[1, 2]",
                "invalid args `slot` for command `set_layer_rate`: command set_layer_rate missing required key slot"},
        ArgCase{"set_layer_rate", "\"slot\"",
                "invalid args `slot` for command `set_layer_rate`: command set_layer_rate missing required key slot"},
        ArgCase{"set_layer_rate", "null",
                "invalid args `slot` for command `set_layer_rate`: command set_layer_rate missing required key slot"},
        ArgCase{"get_waveform_overview", R"(["p", 3])",
                "invalid args `path` for command `get_waveform_overview`: command get_waveform_overview missing "
                "required key path"},
        // commands without arguments accept anything
        ArgCase{"cancel_analysis", "[]", ""}, ArgCase{"stop_loops", R"({"x":1})", ""},
        ArgCase{"midi_status", R"({"midi":"ignored"})", ""}, ArgCase{"clear_runtime_caches", "", ""},
        // optional: absent or null, misspelt keys ignored
        ArgCase{"play_segment_once", R"({"slot":0,"path":"a","segment":[0,4],"gain":null})", ""},
        ArgCase{"play_segment_once", R"({"slot":0,"path":"a","segment":{"start":0,"end":4},"gian":"x"})", ""},
        ArgCase{"play_segment_once", R"({"slot":0,"path":"a","segment":[0,4],"gain":"loud"})",
                "invalid args `gain` for command `play_segment_once`: invalid type: string \"loud\", expected f32"},
        ArgCase{"play_segment_once", R"({"slot":0,"path":"a","segment":null})",
                "invalid args `segment` for command `play_segment_once`: invalid type: null, expected struct Segment"},
        // records and lists
        ArgCase{
            "get_slice_audio", R"({"path":"a","segment":[0]})",
            "invalid args `segment` for command `get_slice_audio`: invalid length 1, expected struct Segment with 2 "
            "elements"},
        ArgCase{"get_slice_audio", R"({"path":"a","segment":{"start":0}})",
                "invalid args `segment` for command `get_slice_audio`: missing field `end`"},
        ArgCase{"set_loop_levels", R"({"levels":[0.5,"x"]})",
                "invalid args `levels` for command `set_loop_levels`: invalid type: string \"x\", expected f32"},
        ArgCase{"set_loop_levels", R"({"levels":0.5})",
                "invalid args `levels` for command `set_loop_levels`: invalid type: floating point `0.5`, expected a "
                "sequence"},
        ArgCase{"compute_grid_points", R"({"points":[[0.5,0.5]],"overSample":1,"extent":2,"axis":0})", ""},
        ArgCase{"analyze_audio",
                R"({"path":"a","params":{"window_size":1,"hop_size":1,"fft_size":1,"novelty_kernel":1,)"
                R"("novelty_filter":1,"novelty_threshold":0.5,"min_slice_length":1},"preNormalize":false})",
                ""},
        ArgCase{"analyze_audio", R"({"path":"a","params":{"window_size":1},"preNormalize":false})",
                "invalid args `params` for command `analyze_audio`: missing field `hop_size`"},
        ArgCase{"compute_grid_points_batch",
                R"({"items":[{"anything":1}],"overSample":1,"extent":1,"axis":1,"jobId":9})",
                "invalid args `items` for command `compute_grid_points_batch`: missing field `slot`"},
        ArgCase{"compute_grid_points_batch",
                R"({"items":[[1,[[0.5,0.5]]]],"overSample":1,"extent":1,"axis":1,"jobId":9})", ""},
        ArgCase{"midi_set_bindings", R"({"bindings":{}})",
                "invalid args `bindings` for command `midi_set_bindings`: invalid type: map, expected a sequence"}));

TEST(Arguments, PointsOfTheWrongLengthNameThePointsKey) {
    // One coordinate, three coordinates, and a bare number where a pair belongs. Only the start of
    // the message is fixed here: it must blame `points`, not one of the keys that read.
    for (const char* points : {"[[0.5]]", "[[0.1,0.2,0.3]]", "[0.5]"}) {
        std::string args = std::string(R"({"overSample":1,"extent":2,"axis":0,"points":)") + points + "}";
        auto e = check("compute_grid_points", args);
        EXPECT_EQ(e.rfind("invalid args `points` for command `compute_grid_points`: ", 0), 0u) << points << ": " << e;
    }
}

TEST(Arguments, TextThatIsNotJsonFailsTheFirstKey) {
    // With text that does not parse there is no failing key to name, so the first one the command
    // reads takes the blame. A command that reads no key does not look at the text and succeeds,
    // as the second check shows.
    auto e = check("set_global_bpm", "{\"bpm\":");
    EXPECT_EQ(e.rfind("invalid args `bpm` for command `set_global_bpm`: ", 0), 0u) << e;
    EXPECT_EQ(check("stop_loops", "{\"bpm\":"), "");
}

// Every argument key of every command, given a bad value: the error names
// that key, whether the value is of the wrong kind or the text breaks inside
// it (a number beyond the reader's range, a broken literal), and wherever
// the key stands among the others.
TEST(Arguments, EveryErrorNamesTheKeyThatFailed) {
    // Values that read, for the keys read before the one that fails.
    const std::map<std::string, std::string> valid = {
        {"text", R"("a")"},
        {"boolean", "false"},
        {"f32", "0.5"},
        {"u8", "1"},
        {"u32", "1"},
        {"u64", "1"},
        {"point list", "[]"},
        {"Segment", "[0,4]"},
        {"MidiTarget", R"({"kind":"xy_x"})"},
        {"AnalysisParams", R"({"window_size":1,"hop_size":1,"fft_size":1,"novelty_kernel":1,"novelty_filter":1,)"
                           R"("novelty_threshold":0.5,"min_slice_length":1})"},
        {"AnalysisResult", R"({"segments":[],"features":[],"points":[],"positions":[],"novelty":[],"rms":[]})"},
    };
    // A value of the argument's type that reads. Lists are given empty, so the element type needs
    // no sample; a type missing from the map gives an empty string, which the loop below takes as
    // "no sample".
    const auto valid_value = [&](const lib::ArgInfo& a) -> std::string {
        if (a.type.rfind("list of ", 0) == 0) return "[]";
        const auto it = valid.find(a.type);
        return it == valid.end() ? std::string() : it->second;
    };
    struct Bad {
        const char* what;
        // Whether the keys after the failing one are given too: a value that
        // reads but fails leaves them unread; text that breaks fails first.
        bool all_keys;
        // A plain function pointer is enough because the lambdas in the table capture nothing. It
        // gets the argument's description, since a wrong kind depends on the right one.
        std::string (*value)(const lib::ArgInfo&);
    };
    // The wrong kind is a number for text and a string for the other types. The other three do not
    // depend on the type: 1e999 is beyond a double, once bare and once deep inside a list, and
    // `nul` breaks off a literal.
    const Bad bad[] = {
        {"wrong kind", false, [](const lib::ArgInfo& a) { return std::string(a.type == "text" ? "7" : R"("x")"); }},
        {"number beyond range", true, [](const lib::ArgInfo&) { return std::string("1e999"); }},
        {"number beyond range inside", true, [](const lib::ArgInfo&) { return std::string(R"([{"x":-1e999}])"); }},
        {"broken literal", true, [](const lib::ArgInfo&) { return std::string("nul"); }},
    };
    std::size_t checked = 0;
    // Commands, their keys and the four bad values are multiplied out. A new command is covered as
    // soon as it is in the table, with no change here.
    for (const lib::CommandInfo* c : lib::command_table()) {
        const std::vector<lib::ArgInfo> args = c->describe();
        for (std::size_t k = 0; k < args.size(); ++k) {
            for (const Bad& b : bad) {
                // Builds the object with key k spoilt. For keys a, b, c with b failing, a wrong
                // kind gives a and b and leaves c out, while breaking text gives the three of
                // them.
                std::string text = "{";
                bool complete = true;
                for (std::size_t j = 0; j < args.size(); ++j) {
                    std::string value;
                    if (j == k) {
                        value = b.value(args[j]);
                    } else if (j < k || b.all_keys) {
                        // An optional key before the failing one is left out, which also shows
                        // that its absence does not draw the error to itself.
                        if (args[j].optional && j < k) continue;
                        value = valid_value(args[j]);
                        if (value.empty()) {
                            // A record with no sample here: its key stands last in every command so far.
                            if (j < k) complete = false;
                            continue;
                        }
                    } else {
                        continue;
                    }
                    // Longer than the opening brace means a key is already there. Testing j > 0
                    // would not do, since keys before this one may have been skipped.
                    if (text.size() > 1) text += ",";
                    text += "\"" + args[j].key + "\":" + value;
                }
                text += "}";
                ASSERT_TRUE(complete) << c->name << ": no value that reads for " << args[k].key << "'s predecessors";
                const std::string e = check(c->name, text);
                // Only the beginning is compared: which key and command are named is the rule
                // here, while the reason after it differs from one bad value to the next.
                const std::string prefix =
                    "invalid args `" + args[k].key + "` for command `" + std::string(c->name) + "`: ";
                EXPECT_EQ(e.rfind(prefix, 0), 0u) << b.what << ": " << c->name << " " << text << "\n  " << e;
                ++checked;
            }
        }
    }
    // Four checks a key, so more than 400 means more than 100 keys. An empty table or empty
    // descriptions would otherwise pass without having checked anything.
    EXPECT_GT(checked, 400u);
}

TEST(Arguments, BytesPayloadFailsEveryCommandThatReadsAKey) {
    core::json::Value storage;
    // The `true` marks the request as raw bytes instead of JSON text. Such a request has no keys,
    // so the first one asked for fails, and a command that asks for none goes through.
    auto input = lib::make_args_input("\x01\x02", true, storage);
    const auto* info = lib::find_command("start_recording");
    EXPECT_EQ(info->check(info->name, input),
              "invalid args `outputPath` for command `start_recording`: command start_recording expected a value for "
              "key outputPath but the call carried a bytes payload");
    const auto* none = lib::find_command("stop_recording");
    EXPECT_EQ(none->check(none->name, input), "");
}

// Reads a command's arguments into its record. On failure the error is reported and a default
// record returned, so the caller's checks go on. The record is returned by value after `storage`
// has gone, so it must own what it holds.
template <class A>
A read(std::string_view command, std::string_view json) {
    core::json::Value storage;
    auto input = lib::make_args_input(json, false, storage);
    auto r = lib::read_args<A>(command, input);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? r.value() : A{};
}

TEST(Arguments, ValuesAndDefaults) {
    // 1e39 fits a double but is beyond the largest float, about 3.4e38, so it becomes infinity
    // with its sign kept instead of an error. A handler must expect infinite values.
    auto bpm = read<commands::audio::SetGlobalBpmArgs>("set_global_bpm", R"({"bpm":1e39})");
    EXPECT_TRUE(std::isinf(bpm.bpm) && bpm.bpm > 0);
    bpm = read<commands::audio::SetGlobalBpmArgs>("set_global_bpm", R"({"bpm":-1e39})");
    EXPECT_TRUE(std::isinf(bpm.bpm) && bpm.bpm < 0);
    EXPECT_EQ(read<commands::audio::SetGlobalBpmArgs>("set_global_bpm", R"({"bpm":120})").bpm, 120.0f);

    // A segment may come as the pair [3,9] or as an object with its keys in either order; both
    // give the same record. A null gain counts as not given.
    auto once = read<commands::audio::PlaySegmentOnceArgs>("play_segment_once",
                                                           R"({"slot":2,"path":"a","segment":[3,9],"gain":null})");
    EXPECT_EQ(once.slot, 2);
    EXPECT_EQ(once.segment, (analysis_types::Segment{3, 9}));
    EXPECT_FALSE(once.gain.has_value());
    auto once_obj = read<commands::audio::PlaySegmentOnceArgs>(
        "play_segment_once", R"({"slot":2,"path":"a","segment":{"end":9,"start":3},"gain":0.25})");
    EXPECT_EQ(once_obj.segment, once.segment);
    EXPECT_EQ(once_obj.gain, 0.25f);

    // The two segment forms may be mixed in one list. `rms` is null and `pans` absent, and both
    // end up without a value; `activate` is not given and falls back to false.
    auto slot = read<commands::audio::LoadSourceSlotArgs>(
        "load_source_slot", R"({"slot":1,"path":"p","segments":[[0,1],{"start":1,"end":5}],"loopMode":"x",)"
                            R"("points":[[0.5,-1]],"rms":null})");
    EXPECT_FALSE(slot.activate);
    EXPECT_FALSE(slot.rms.has_value());
    EXPECT_FALSE(slot.pans.has_value());
    ASSERT_TRUE(slot.points.has_value());
    EXPECT_EQ(slot.points->at(0), (analysis_types::Point{0.5f, -1.0f}));
    ASSERT_EQ(slot.segments.size(), 2u);
    EXPECT_EQ(slot.segments[1], (analysis_types::Segment{1, 5}));

    // Defaults also stand in for null: channel null reads as 0. The absent noteOn reads as true,
    // so a note goes on unless the caller says otherwise.
    auto note =
        read<commands::midi::MidiSendNoteArgs>("midi_send_note", R"({"note":60,"velocity":100,"channel":null})");
    EXPECT_EQ(note.channel, 0);
    EXPECT_TRUE(note.note_on);
    note = read<commands::midi::MidiSendNoteArgs>("midi_send_note", R"({"note":60,"velocity":100,"noteOn":false})");
    EXPECT_FALSE(note.note_on);

    auto learn = read<commands::midi::MidiBeginLearnArgs>("midi_begin_learn", R"({"target":{"kind":"xy_x"}})");
    EXPECT_FALSE(learn.pair_xy);
    // Written back as JSON, the target gives the text it was read from, so no part of it was
    // dropped or renamed on the way.
    EXPECT_EQ(core::json::to_json(learn.target), R"({"kind":"xy_x"})");

    auto prep = read<commands::analysis::PrepareAudioArgs>("prepare_audio", R"({"path":"p","bins":8})");
    EXPECT_FALSE(prep.pre_normalize);
    EXPECT_FALSE(prep.output_sample_rate_hz.has_value());
    auto table = read<commands::window::LoadWindowTableArgs>("load_window_table", R"({"path":"w.wt","morph":2})");
    // A whole number is accepted for a float argument; the reverse, a float for an integer, is
    // refused in the table above.
    EXPECT_EQ(table.morph, 2.0f);
}

// ------------------------------------------------------------------ the table
// What each command reads is the contract that tarvix-cli prints and the
// interface's contract test checks; here: how the areas are assembled.

TEST(CommandTable, AreasInTableOrderNamesAscendingWithinEach) {
    const auto& table = lib::command_table();
    ASSERT_FALSE(table.empty());
    std::set<lib::Area> areas;
    for (std::size_t k = 0; k < table.size(); ++k) {
        areas.insert(table[k]->area);
        // A lookup must give the very record the table holds, not an equal copy.
        EXPECT_EQ(lib::find_command(table[k]->name), table[k]);
        if (k == 0) continue;
        const auto& prev = *table[k - 1];
        const auto& cur = *table[k];
        // Either the area moves on, or it stays and the name grows. Because the comparison is
        // strict, the same name twice in one area fails as well.
        EXPECT_TRUE(prev.area < cur.area || (prev.area == cur.area && prev.name < cur.name))
            << prev.name << " before " << cur.name;
    }
    // Every area registration is part of the assembly.
    EXPECT_EQ(areas.size(), 9u);
}

TEST(CommandTable, NamesMatchExactlyOnly) {
    EXPECT_NE(lib::find_command("set_global_bpm"), nullptr);
    // Case, a space before or after, a mere beginning, the camel-case form and the empty name:
    // none may find the command, since the lookup adjusts nothing.
    for (const char* near :
         {"Set_global_bpm", "SET_GLOBAL_BPM", "set_global_bpm ", " set_global_bpm", "set_global", "setGlobalBpm", ""})
        EXPECT_EQ(lib::find_command(near), nullptr) << "'" << near << "'";
}

// ------------------------------------------------------------------ registry

TEST(Registry, KeepsEachDeclarationAndAtMostOneHandler) {
    using commands::audio::SetGlobalBpmArgs;
    lib::Registry r;
    auto noop = [](const auto&) {};
    // The area applies to the declarations that follow it, as the check of the command's area
    // further down shows.
    r.begin_area(lib::Area::Audio);
    r.declare<SetGlobalBpmArgs>("set_global_bpm");
    // A second declaration is an error even when it is identical, so one name cannot quietly
    // belong to two places.
    EXPECT_THROW(r.declare<SetGlobalBpmArgs>("set_global_bpm"), std::logic_error);
    EXPECT_THROW(r.add<lib::NoArgs>("set_global_bpm", noop), std::logic_error); // another record
    // The declaration took the default options; a handler that asks for Async contradicts them and
    // is refused.
    EXPECT_THROW(r.add<SetGlobalBpmArgs>("set_global_bpm", noop, {lib::Mode::Async}), std::logic_error);
    EXPECT_NE(r.command("set_global_bpm"), nullptr);
    EXPECT_FALSE(r.is_registered("set_global_bpm")); // declared only

    // Options spelt out are fine as long as they equal the declared ones, and Sync is the default.
    // The refused attempts before this one must not have used up the handler's place.
    r.add<SetGlobalBpmArgs>("set_global_bpm", noop, {lib::Mode::Sync}); // the declared options
    EXPECT_TRUE(r.is_registered("set_global_bpm"));
    EXPECT_THROW(r.add<SetGlobalBpmArgs>("set_global_bpm", noop), std::logic_error);
    // The handler's entry points at the declared record instead of a second one, so the table and
    // the dispatcher read the same facts.
    EXPECT_EQ(r.find("set_global_bpm")->info, r.command("set_global_bpm"));
    EXPECT_EQ(r.command("set_global_bpm")->area, lib::Area::Audio);
    EXPECT_EQ(r.size(), 1u);
}

TEST(Registry, AHandlerKeepsTheDeclaredOptionsAndSetsTheInjection) {
    lib::Registry r;
    r.begin_area(lib::Area::Midi);
    r.declare<lib::NoArgs>("midi_status", {lib::Mode::Async, {"midi_activity"}});
    // No options are given here, so the declared mode and events must survive. The injected kind
    // is not part of the declaration and is filled in by this call.
    r.add_with_state<int, lib::NoArgs>("midi_status", lib::Injected::Midi, [](const lib::NoArgs&, int&) {});
    const auto* info = r.command("midi_status");
    EXPECT_EQ(info->mode, lib::Mode::Async);
    EXPECT_EQ(info->events, (std::vector<std::string_view>{"midi_activity"}));
    EXPECT_EQ(info->injected, lib::Injected::Midi);
}

TEST(Registry, ListsAreasInTableOrderAndNamesAscendingWhateverTheOrderOfDeclaration) {
    // Declared as Midi, Analysis, Cloud with the names out of order, and listed as Analysis,
    // Cloud, Midi with the names sorted: the list depends on what is declared, not on when.
    lib::Registry r;
    r.begin_area(lib::Area::Midi);
    r.declare<lib::NoArgs>("midi_status");
    r.declare<lib::NoArgs>("midi_list_inputs");
    r.begin_area(lib::Area::Analysis);
    r.declare<lib::NoArgs>("clear_runtime_caches");
    r.declare<lib::NoArgs>("cancel_analysis");
    r.begin_area(lib::Area::Cloud);
    r.declare<lib::NoArgs>("get_cloud_stats");
    std::vector<std::string_view> names;
    for (const auto* c : r.commands()) names.push_back(c->name);
    EXPECT_EQ(names, (std::vector<std::string_view>{"cancel_analysis", "clear_runtime_caches", "get_cloud_stats",
                                                    "midi_list_inputs", "midi_status"}));
}

// ------------------------------------------------------------------ dispatcher

struct Answer {
    lib::CommandReply reply;
    // The thread the responder was called on, which lets a test tell lanes apart.
    std::thread::id thread;
};

// Collects replies from whichever threads give them. The test picks an id for each request, waits
// for a number of replies and then reads them by id. The responders point back at this object, so
// it must stay alive until the replies still under way have arrived.
class Answers {
public:
    lib::Responder responder(int id) {
        return [this, id](lib::CommandReply r) {
            std::lock_guard l(m_);
            order_.push_back(id);
            // Replies are kept in a list for each id, so a request answered twice shows up as two
            // instead of overwriting the first.
            answers_[id].push_back(Answer{std::move(r), std::this_thread::get_id()});
            cv_.notify_all();
        };
    }
    // Counts replies in total, not different ids, and returns true once there are n or more; false
    // means the time ran out.
    bool wait_for(std::size_t n, std::chrono::seconds bound = kNoHang) {
        std::unique_lock l(m_);
        return cv_.wait_for(l, bound, [&] { return order_.size() >= n; });
    }
    std::vector<int> order() {
        std::lock_guard l(m_);
        return order_;
    }
    // An id without a reply gives an empty list, and `.at(0)` on that throws, so the tests wait
    // for the reply before they ask for it.
    std::vector<Answer> of(int id) {
        std::lock_guard l(m_);
        return answers_[id];
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<int> order_;
    std::map<int, std::vector<Answer>> answers_;
};

// The last member is the bytes flag, so this makes requests with JSON text; the tests of byte
// payloads build theirs by hand.
lib::InvokeRequest req(std::string name, std::string args = "{}") { return {std::move(name), std::move(args), false}; }

TEST(Dispatcher, SynchronousCommandsRunAndAnswerInArrivalOrder) {
    auto registry = std::make_shared<lib::Registry>();
    std::vector<float> ran; // only touched by the command thread
    registry->add<commands::audio::SetGlobalBpmArgs>(
        "set_global_bpm", [&ran](const commands::audio::SetGlobalBpmArgs& a) { ran.push_back(a.bpm); });
    registry->add<commands::audio::SetStereoWidthArgs>(
        "set_stereo_width", [&ran](const commands::audio::SetStereoWidthArgs& a) -> core::Result<void> {
            // Negated so that one list shows which of the two handlers ran as well as the value it
            // got. This handler returns a Result and the other nothing; both must answer alike.
            ran.push_back(-a.width);
            return {};
        });
    Answers answers;
    constexpr int kCount = 200;
    {
        // The dispatcher lives in a block of its own, so it is gone before `ran` is read without a
        // lock.
        lib::Dispatcher d(registry);
        for (int k = 0; k < kCount; ++k) {
            // Even numbers go to bpm and odd ones to width, so the order has to hold across two
            // commands, not just within one.
            auto args = std::string("{\"") + (k % 2 ? "width" : "bpm") + "\":" + std::to_string(k) + "}";
            ASSERT_TRUE(d.invoke(req(k % 2 ? "set_stereo_width" : "set_global_bpm", args), answers.responder(k)));
        }
        ASSERT_TRUE(answers.wait_for(kCount));
    }
    auto order = answers.order();
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kCount));
    ASSERT_EQ(ran.size(), static_cast<std::size_t>(kCount));
    for (int k = 0; k < kCount; ++k) {
        EXPECT_EQ(order[k], k);
        // Number 4 went in as bpm and stays 4; number 3 went in as width and was noted as -3.
        EXPECT_EQ(ran[k], k % 2 ? -float(k) : float(k));
        auto a = answers.of(k);
        ASSERT_EQ(a.size(), 1u);
        EXPECT_TRUE(a[0].reply.ok);
        // A handler that returns nothing answers with JSON null, so the caller still gets a body
        // it can parse.
        EXPECT_EQ(a[0].reply.body, "null");
        EXPECT_NE(a[0].thread, std::this_thread::get_id());
    }
}

TEST(Dispatcher, PooledCommandsDoNotHoldUpTheCommandThread) {
    // Two asynchronous commands wait for a latch that only a later
    // synchronous command opens: they finish only if the command thread kept
    // serving while they waited.
    auto registry = std::make_shared<lib::Registry>();
    auto latch = std::make_shared<std::promise<void>>();
    // Shared, because two handlers wait on it and a plain future can be waited out by one. Each
    // lambda takes its own copy.
    std::shared_future<void> opened = latch->get_future().share();
    registry->add<commands::analysis::AnalyzeAudioArgs>(
        "analyze_audio",
        [opened](const commands::analysis::AnalyzeAudioArgs& a) -> core::Result<std::string> {
            // Held up for good, the handler gives an error after the limit, so the test fails with
            // a reason instead of hanging.
            if (opened.wait_for(kNoHang) != std::future_status::ready) return core::err("latch never opened");
            return "analysed " + a.path;
        },
        {lib::Mode::Async});
    registry->add<commands::analysis::GetAudioPeakArgs>(
        "get_audio_peak",
        [opened](const commands::analysis::GetAudioPeakArgs&) -> core::Result<float> {
            if (opened.wait_for(kNoHang) != std::future_status::ready) return core::err("latch never opened");
            return 0.5f;
        },
        {lib::Mode::Async});
    Answers answers;
    // Checked inside the handler, before the latch opens: neither pooled
    // command can have answered yet, however the threads are scheduled later.
    std::atomic<std::size_t> answered_before_latch{99};
    // Runs as a synchronous command, so reaching this code at all means the command thread was not
    // held by the two before it. The count is taken before the latch opens; its starting value of
    // 99 would fail the check if this never ran.
    registry->add<lib::NoArgs>("cancel_analysis", [latch, &answers, &answered_before_latch](const lib::NoArgs&) {
        answered_before_latch = answers.order().size();
        latch->set_value();
    });
    lib::Dispatcher d(registry);
    const char* params = R"({"window_size":1,"hop_size":1,"fft_size":1,"novelty_kernel":1,"novelty_filter":1,)"
                         R"("novelty_threshold":0.5,"min_slice_length":1})";
    ASSERT_TRUE(
        d.invoke(req("analyze_audio", std::string(R"({"path":"a.wav","preNormalize":true,"params":)") + params + "}"),
                 answers.responder(1)));
    ASSERT_TRUE(d.invoke(req("get_audio_peak", R"({"path":"a.wav"})"), answers.responder(2)));
    // Sent last on purpose: were the pooled commands run on the command thread, this one would
    // stay behind them and the latch would not open in time.
    ASSERT_TRUE(d.invoke(req("cancel_analysis"), answers.responder(3)));
    ASSERT_TRUE(answers.wait_for(3));
    EXPECT_EQ(answered_before_latch.load(), 0u);
    // Text returned by a handler is answered as a JSON string, hence the quotes inside the body; a
    // float is answered as a bare number.
    EXPECT_EQ(answers.of(1).at(0).reply.body, "\"analysed a.wav\"");
    EXPECT_EQ(answers.of(2).at(0).reply.body, "0.5");
    EXPECT_TRUE(answers.of(1).at(0).reply.ok && answers.of(2).at(0).reply.ok);
}

// ------------------------------------------------------------------ folder leases

// A held folder is removed once, when its last share goes: the holder's or a
// lease on a path inside it (never a folder whose name only begins the same).
TEST(FolderLeases, AHeldFolderGoesWithItsLastShare) {
    std::vector<std::string> removed;
    const auto remove = [&removed](const std::string& f) { removed.push_back(f); };
    // The two names begin alike, s-1 and s-10, so a lookup that compared beginnings without the
    // slash after them would pick the wrong folder.
    auto one = lib::leases::hold_folder("/leases/s-1", remove);
    auto ten = lib::leases::hold_folder("/leases/s-10", remove);
    // A path inside a held folder gives a share of that folder. The folder's own path, a longer
    // name that begins the same, and a path without the leading slash give none.
    const struct {
        const char* path;
        const void* held;
    } cases[] = {
        {"/leases/s-1/audio/x.wav", one.get()}, {"/leases/s-10/x.wav", ten.get()}, {"/leases/s-1", nullptr},
        {"/leases/s-100/x.wav", nullptr},       {"/leases/s-1x/x.wav", nullptr},   {"leases/s-1/x.wav", nullptr},
    };
    // The lease is a temporary that ends with the statement, so these lookups leave no share
    // behind to disturb the removals below.
    for (const auto& c : cases) EXPECT_EQ(lib::leases::lease_folder_of(c.path).get(), c.held) << c.path;
    EXPECT_FALSE(lib::leases::lease_folders_in(R"({"path":"/leases/s-100/x.wav"})"));

    // One lease over both folders, found from the paths inside the JSON text. A text that names no
    // held folder gives none, as the line above checks.
    auto both = lib::leases::lease_folders_in(R"({"paths":["/leases/s-10/x.wav","/leases/s-1/y.wav"]})");
    ASSERT_TRUE(both);
    auto slot = lib::leases::lease_folder_of("/leases/s-1/z.wav");
    // The folder s-1 now has three shares: `one`, `slot` and `both`. Two go here, and it may be
    // removed only with the third.
    one.reset();
    slot.reset();
    EXPECT_TRUE(removed.empty()); // `both` still holds it
    both.reset();
    // Only s-1 goes: `both` also had a share of s-10, but `ten` still holds that one.
    EXPECT_EQ(removed, std::vector<std::string>{"/leases/s-1"});
    EXPECT_FALSE(lib::leases::lease_folder_of("/leases/s-1/z.wav"));
    ten.reset();
    EXPECT_EQ(removed, (std::vector<std::string>{"/leases/s-1", "/leases/s-10"}));
    // The list of held folders outlives a single test, so an entry left behind would be seen by
    // the next one.
    EXPECT_EQ(lib::leases::held_folders(), 0u);
}

// A command whose arguments name a file in a held folder keeps the folder
// until it has answered, though its holder lets go while it runs.
TEST(FolderLeases, ACommandOverAFileOfAHeldFolderKeepsItUntilItAnswers) {
    // Atomic because the removal may happen on the pool's thread while the test reads the count.
    std::atomic<int> removed{0};
    auto holder = lib::leases::hold_folder("/leases/session-7", [&removed](const std::string&) { ++removed; });
    auto registry = std::make_shared<lib::Registry>();
    // Two signals in opposite directions: `running` tells the test that the handler has begun,
    // `release` lets the handler end.
    auto running = std::make_shared<std::promise<void>>();
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    registry->add<commands::analysis::GetAudioPeakArgs>(
        "get_audio_peak",
        [running, released](const commands::analysis::GetAudioPeakArgs&) -> core::Result<float> {
            running->set_value();
            if (released.wait_for(kNoHang) != std::future_status::ready) return core::err("never released");
            return 0.5f;
        },
        {lib::Mode::Async});
    lib::Dispatcher d(registry);
    Answers answers;
    ASSERT_TRUE(d.invoke(req("get_audio_peak", R"({"path":"/leases/session-7/audio/a.wav"})"), answers.responder(1)));
    // Waiting for the handler to start makes sure the holder lets go in the middle of the command,
    // not before it is taken up.
    ASSERT_EQ(running->get_future().wait_for(kNoHang), std::future_status::ready);
    holder.reset();
    // Still there: the share the command took for the path in its arguments is now the one keeping
    // it.
    EXPECT_EQ(removed.load(), 0);
    release->set_value();
    ASSERT_TRUE(answers.wait_for(1));
    // The job's share goes just after its answer, on the pool's thread.
    const auto until = std::chrono::steady_clock::now() + kNoHang;
    // The removal has no signal to wait for, so it is polled. An early end of the loop and the
    // time limit both lead to the check below, which wants exactly one removal.
    while (removed.load() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(removed.load(), 1);
}

TEST(Dispatcher, UnknownAndPendingNamesAreNotHandled) {
    auto registry = std::make_shared<lib::Registry>();
    std::atomic<int> calls{0};
    registry->add<commands::audio::SetGlobalBpmArgs>("set_global_bpm", [&calls](const auto&) { ++calls; });
    // A declared command without a handler must be turned away just like an unknown name.
    registry->declare<commands::audio::SetLayerRateArgs>("set_layer_rate"); // no handler yet
    lib::Dispatcher d(registry);
    bool answered = false;
    // invoke returns false for these and leaves the responder alone, so it is the caller who has
    // to tell the interface; unknown_command_error gives the text for that.
    for (const char* name : {"SET_GLOBAL_BPM", "set_global_bpm ", "set_global", "nope", "", "set_layer_rate"})
        EXPECT_FALSE(d.invoke(req(name, R"({"bpm":1})"), [&answered](lib::CommandReply) { answered = true; })) << name;
    Answers answers;
    // A proper request behind them is answered, so the refused ones blocked nothing, and by then a
    // late reply to one of them would have had its chance to show.
    ASSERT_TRUE(d.invoke(req("set_global_bpm", R"({"bpm":1})"), answers.responder(0)));
    ASSERT_TRUE(answers.wait_for(1));
    EXPECT_FALSE(answered);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(lib::unknown_command_error("nope"), "unknown command: nope");
}

TEST(Dispatcher, AnswersForEveryOutcome) {
    auto registry = std::make_shared<lib::Registry>();
    std::atomic<int> handler_calls{0};
    registry->add<commands::audio::SetLayerRateArgs>(
        "set_layer_rate", [&](const commands::audio::SetLayerRateArgs& a) -> core::Result<void> {
            ++handler_calls;
            // A slot beyond 3 is the handler's own error. Unlike an argument error, its text
            // reaches the reply as it is, without the command's name in front.
            if (a.slot > 3) return core::err("Layer slot out of range: " + std::to_string(a.slot));
            return {};
        });
    registry->add<lib::NoArgs>("get_output_sample_rate", [](const lib::NoArgs&) { return uint32_t{48000}; });
    registry->add<commands::audio::StartRecordingArgs>(
        "start_recording", [](const commands::audio::StartRecordingArgs&) -> core::Result<void> {
            // An exception must not leave the dispatcher: it becomes a failed reply with the
            // command's name before the message.
            throw std::runtime_error("disk on fire");
        });
    registry->add<lib::NoArgs>("stop_recording", [](const lib::NoArgs&) {});
    // RawJson goes into the reply unquoted; returned as plain text, the same characters would come
    // out as a JSON string.
    registry->add<lib::NoArgs>("get_cloud_stats",
                               [](const lib::NoArgs&) { return lib::RawJson{R"({"sum_rms":0.0})"}; });

    struct Case {
        lib::InvokeRequest request;
        bool ok;
        std::string body;
    };
    // Each case is a request, whether it succeeds, and its exact body: JSON when it does, plain
    // text when it does not. The bytes payload fails the command that reads a key and passes the
    // one that reads none.
    std::vector<Case> cases = {
        {req("set_layer_rate", R"({"slot":1,"rate":2})"), true, "null"},
        {req("set_layer_rate", R"({"slot":4,"rate":2})"), false, "Layer slot out of range: 4"},
        {req("set_layer_rate", R"({"slot":1.0,"rate":2})"), false,
         "invalid args `slot` for command `set_layer_rate`: invalid type: floating point `1.0`, expected u8"},
        {req("get_output_sample_rate", "[]"), true, "48000"},
        {req("start_recording", R"({"outputPath":"/tmp/x.wav"})"), false,
         "command start_recording failed: disk on fire"},
        {lib::InvokeRequest{"start_recording", "\x01", true}, false,
         "invalid args `outputPath` for command `start_recording`: command start_recording expected a value for key "
         "outputPath but the call carried a bytes payload"},
        {lib::InvokeRequest{"stop_recording", "\x01", true}, true, "null"},
        {req("get_cloud_stats"), true, R"({"sum_rms":0.0})"},
    };
    Answers answers;
    lib::Dispatcher d(registry);
    // The case's index is its reply id, so the loop below can match them whatever order they
    // arrive in.
    for (std::size_t k = 0; k < cases.size(); ++k)
        ASSERT_TRUE(d.invoke(cases[k].request, answers.responder(static_cast<int>(k))));
    ASSERT_TRUE(answers.wait_for(cases.size()));
    for (std::size_t k = 0; k < cases.size(); ++k) {
        auto a = answers.of(static_cast<int>(k));
        ASSERT_EQ(a.size(), 1u) << k;
        EXPECT_EQ(a[0].reply.ok, cases[k].ok) << k;
        EXPECT_EQ(a[0].reply.body, cases[k].body) << k;
    }
    // The calls were for slots 1 and 4; slot 1.0 failed while its arguments were read.
    EXPECT_EQ(handler_calls.load(), 2); // never for the argument error
}

// Stands in for the real MIDI state; the count shows that a handler reached the managed object and
// not a copy.
struct FakeMidi {
    int calls = 0;
};
// A type the handle is never given, so asking for it has to fail.
struct NeverManaged {};

// The local static makes and sets the handle once, however many tests ask for it; setting
// APP_HANDLE a second time would stop the program.
std::shared_ptr<globals::AppHandle> test_app() {
    static auto app = [] {
        auto a = std::make_shared<globals::AppHandle>();
        a->manage(std::make_shared<globals::Managed<FakeMidi>>());
        globals::statics::APP_HANDLE.set(a);
        return a;
    }();
    return app;
}

TEST(Dispatcher, InjectedStateIsLockedManagedStateOrAnError) {
    auto app = test_app();
    // The registry gets a function that returns the handle, so it is this one that the injected
    // state and the injected handle come from.
    auto registry = std::make_shared<lib::Registry>([app] { return app; });
    registry->add_with_state<FakeMidi, lib::NoArgs>("midi_status", lib::Injected::Midi,
                                                    [](const lib::NoArgs&, FakeMidi& midi) { return ++midi.calls; });
    registry->add_with_state<NeverManaged, lib::NoArgs>("midi_stop_input", lib::Injected::Midi,
                                                        [](const lib::NoArgs&, NeverManaged&) {});
    registry->add_with_state<FakeMidi, commands::midi::MidiSendNoteArgs>(
        "midi_send_note", lib::Injected::Midi,
        [](const commands::midi::MidiSendNoteArgs& a, FakeMidi&) { return a.channel; });
    // This form hands the handler the whole handle instead of one managed state. The handle was
    // made without a resource folder, so the path in the reply begins at preset-windows.
    registry->add_with_app<commands::window::ResolveWindowPresetPathArgs>(
        "resolve_window_preset_path",
        [](const commands::window::ResolveWindowPresetPathArgs& a, globals::AppHandle& h) {
            return (h.resource_dir() / "preset-windows" / a.preset).string();
        });
    Answers answers;
    lib::Dispatcher d(registry);
    // The arguments carry a key named like the injected field. It must be ignored: the state comes
    // from the handle, and the handler still counts to 1.
    ASSERT_TRUE(d.invoke(req("midi_status", R"({"midi":"not this"})"), answers.responder(0)));
    ASSERT_TRUE(d.invoke(req("midi_stop_input"), answers.responder(1)));
    // Has the state but lacks the velocity, so it is the argument error that is answered and the
    // handler does not run.
    ASSERT_TRUE(d.invoke(req("midi_send_note", R"({"note":60})"), answers.responder(2)));
    ASSERT_TRUE(d.invoke(req("resolve_window_preset_path", R"({"preset":"a.wav"})"), answers.responder(3)));
    ASSERT_TRUE(answers.wait_for(4));
    EXPECT_EQ(answers.of(0).at(0).reply.body, "1");
    EXPECT_EQ(answers.of(1).at(0).reply.body, "state not managed for field `midi` on command `midi_stop_input`");
    EXPECT_EQ(answers.of(2).at(0).reply.body,
              "invalid args `velocity` for command `midi_send_note`: command midi_send_note missing required key "
              "velocity");
    EXPECT_EQ(answers.of(3).at(0).reply.body, "\"preset-windows/a.wav\"");
}

// ------------------------------------------------------------------ files lane

TEST(Dispatcher, ShortCommandsAnswerWhileAFilesCommandRuns) {
    // The load waits for a latch that only opens once the short command
    // behind it has answered: it finishes only if the short command did not
    // wait for it.
    auto registry = std::make_shared<lib::Registry>();
    // Opened by the test itself, after it has seen the short command's reply.
    auto latch = std::make_shared<std::promise<void>>();
    std::shared_future<void> opened = latch->get_future().share();
    std::atomic<bool> load_started{false};
    registry->add<commands::session::LoadSessionArgs>(
        "load_session",
        [&, opened](const commands::session::LoadSessionArgs& a) -> core::Result<std::string> {
            load_started = true;
            if (opened.wait_for(kNoHang) != std::future_status::ready) return core::err("latch never opened");
            return "loaded " + a.path;
        },
        {lib::Lane::Files});
    registry->add<lib::NoArgs>("stop_loops", [](const lib::NoArgs&) {});
    Answers answers;
    lib::Dispatcher d(registry);
    ASSERT_TRUE(d.invoke(req("load_session", R"({"path":"/s.zaz"})"), answers.responder(1)));
    ASSERT_TRUE(d.invoke(req("stop_loops"), answers.responder(2)));
    // Waits for one reply only. It has to be that of the command sent second, since the load
    // cannot end before the latch opens below.
    ASSERT_TRUE(answers.wait_for(1));
    EXPECT_EQ(answers.order(), std::vector<int>{2});
    latch->set_value();
    ASSERT_TRUE(answers.wait_for(2));
    EXPECT_EQ(answers.order(), (std::vector<int>{2, 1}));
    EXPECT_TRUE(load_started.load());
    EXPECT_EQ(answers.of(1).at(0).reply.body, "\"loaded /s.zaz\"");
    // The replies come from different threads, so the short command did not just get ahead in the
    // same queue.
    EXPECT_NE(answers.of(1).at(0).thread, answers.of(2).at(0).thread);
}

TEST(Dispatcher, FilesCommandsFollowEverythingBeforeThemAndKeepTheirOrder) {
    // `log` is written by both threads; each entry is one handler's step.
    std::mutex m;
    std::vector<std::string> log;
    // The handlers run on more than one thread, so each entry is added under the lock.
    const auto note = [&](std::string what) {
        std::lock_guard l(m);
        log.push_back(std::move(what));
    };
    auto registry = std::make_shared<lib::Registry>();
    registry->add<commands::audio::SetGlobalBpmArgs>("set_global_bpm", [&](const commands::audio::SetGlobalBpmArgs& a) {
        note("bpm " + std::to_string(int(a.bpm)));
    });
    registry->add<commands::session::LoadSessionArgs>(
        "load_session", [&](const commands::session::LoadSessionArgs& a) { note("load " + a.path); },
        {lib::Lane::Files});
    registry->add<commands::session::SaveSessionArgs>(
        "save_session", [&](const commands::session::SaveSessionArgs& a) { note("save " + a.path); },
        {lib::Lane::Files});
    // The settings are an empty object, so reading the arguments fails and the save handler never
    // notes anything. That puts a failing request between two good ones on the same lane.
    const std::string payload = R"({"path":"/b","payload":{"settings":{},"sources":[],"window":{},"thumbnails":[]}})";
    Answers answers;
    {
        lib::Dispatcher d(registry);
        ASSERT_TRUE(d.invoke(req("set_global_bpm", R"({"bpm":90})"), answers.responder(0)));
        ASSERT_TRUE(d.invoke(req("load_session", R"({"path":"/a"})"), answers.responder(1)));
        ASSERT_TRUE(d.invoke(req("save_session", payload), answers.responder(2)));
        // Sent after the failing save, to show that an argument error neither stops the lane nor
        // lets a later command overtake it.
        ASSERT_TRUE(d.invoke(req("load_session", R"({"path":"/c"})"), answers.responder(3)));
        ASSERT_TRUE(answers.wait_for(4));
    }
    // The save's settings are not a whole record: it answers its argument
    // error, in its turn.
    std::vector<std::string> files;
    for (const auto& entry : log)
        if (entry != "bpm 90") files.push_back(entry);
    // The bpm command was sent before the files commands and must have run before the first of
    // them began, though they run on another lane.
    EXPECT_EQ(log.front(), "bpm 90");
    EXPECT_EQ(files, (std::vector<std::string>{"load /a", "load /c"}));
    const auto order = answers.order();
    std::vector<int> files_order;
    // Reply 0 belongs to the bpm command, and its place among the others is not tested. The files
    // replies must be 1, 2, 3, with the failed save in its turn.
    for (int id : order)
        if (id != 0) files_order.push_back(id);
    EXPECT_EQ(files_order, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(answers.of(2).at(0).reply.ok);
}

TEST(CommandTable, SessionAndExportCommandsRunOnTheFilesLane) {
    // The set is compared as a whole, so moving a command onto this lane or off it has to be done
    // here as well.
    std::set<std::string_view> files;
    for (const lib::CommandInfo* c : lib::command_table())
        if (c->lane == lib::Lane::Files) files.insert(c->name);
    EXPECT_EQ(files, (std::set<std::string_view>{"estimate_session_archive_size", "export_csv", "export_wav",
                                                 "load_session", "save_session"}));
    // The lane already takes the work off the command thread, so these are plain synchronous
    // commands and keep their order within it.
    for (const char* name : {"load_session", "save_session", "export_wav"})
        EXPECT_EQ(lib::find_command(name)->mode, lib::Mode::Sync) << name;
}

// ------------------------------------------------------------------ MIDI lane

TEST(Dispatcher, MidiCommandsWaitingForTheirPortsHoldUpNoOtherCommand) {
    // The first MIDI command waits for a latch that opens only once every
    // other command, the files command included, has answered; the MIDI
    // commands then answer in their arrival order, the first having started
    // after the command before it.
    std::mutex m;
    std::vector<std::string> log;
    const auto note = [&](std::string what) {
        std::lock_guard l(m);
        log.push_back(std::move(what));
    };
    auto latch = std::make_shared<std::promise<void>>();
    std::shared_future<void> opened = latch->get_future().share();
    // One value for both MIDI handlers, so they are sure to share the lane.
    const lib::CommandOptions midi{lib::Lane::Midi};
    auto registry = std::make_shared<lib::Registry>();
    registry->add<commands::audio::SetGlobalBpmArgs>("set_global_bpm", [&](const commands::audio::SetGlobalBpmArgs& a) {
        note("bpm " + std::to_string(int(a.bpm)));
    });
    registry->add<lib::NoArgs>(
        "midi_status",
        [&, opened](const lib::NoArgs&) -> core::Result<void> {
            // Noted before the wait, so the log shows when the command started, not when it was
            // let go.
            note("status");
            if (opened.wait_for(kNoHang) != std::future_status::ready) return core::err("latch never opened");
            return {};
        },
        midi);
    registry->add<commands::midi::MidiStartInputArgs>(
        "midi_start_input", [&](const commands::midi::MidiStartInputArgs& a) { note("start " + a.input_id); }, midi);
    registry->add<commands::session::LoadSessionArgs>(
        "load_session", [&](const commands::session::LoadSessionArgs& a) { note("load " + a.path); },
        {lib::Lane::Files});
    Answers answers;
    lib::Dispatcher d(registry);
    ASSERT_TRUE(d.invoke(req("set_global_bpm", R"({"bpm":90})"), answers.responder(0)));
    ASSERT_TRUE(d.invoke(req("midi_status"), answers.responder(1)));
    // Second on the MIDI lane behind the waiting one: it has to wait its turn, while the two
    // requests after it, on other lanes, must not.
    ASSERT_TRUE(d.invoke(req("midi_start_input", R"({"inputId":"2"})"), answers.responder(2)));
    ASSERT_TRUE(d.invoke(req("set_global_bpm", R"({"bpm":91})"), answers.responder(3)));
    ASSERT_TRUE(d.invoke(req("load_session", R"({"path":"/a"})"), answers.responder(4)));
    // Three of the five can answer now. Their order among themselves depends on the threads, so
    // the ids are sorted before they are compared: 0, 3 and 4, without the MIDI ones.
    ASSERT_TRUE(answers.wait_for(3));
    auto order = answers.order();
    std::sort(order.begin(), order.end());
    EXPECT_EQ(order, (std::vector<int>{0, 3, 4}));
    latch->set_value();
    ASSERT_TRUE(answers.wait_for(5));
    order = answers.order();
    // The first three places are taken by the replies already seen, so the rest must be 1 and then
    // 2, the order in which they were sent.
    EXPECT_EQ(std::vector<int>(order.begin() + 3, order.end()), (std::vector<int>{1, 2}));
    std::vector<std::string> midi_log;
    // Read without the lock: the five commands have answered, so no handler is left to add to the
    // log.
    for (const auto& entry : log)
        if (entry == "status" || entry.rfind("start ", 0) == 0) midi_log.push_back(entry);
    EXPECT_EQ(log.front(), "bpm 90");
    EXPECT_EQ(midi_log, (std::vector<std::string>{"status", "start 2"}));
    EXPECT_TRUE(answers.of(1).at(0).reply.ok);
    // Compared with the command thread here and with the files lane below, so MIDI has a thread
    // apart from both.
    EXPECT_NE(answers.of(1).at(0).thread, answers.of(0).at(0).thread);
    EXPECT_NE(answers.of(1).at(0).thread, answers.of(4).at(0).thread);
}

TEST(CommandTable, MidiCommandsRunOnTheMidiLane) {
    std::size_t midi = 0;
    for (const lib::CommandInfo* c : lib::command_table()) {
        // Two truth values are compared, so it holds both ways: a MIDI command off the lane fails,
        // and so does another area's command on it.
        EXPECT_EQ(c->lane == lib::Lane::Midi, c->area == lib::Area::Midi) << c->name;
        if (c->area == lib::Area::Midi) {
            EXPECT_EQ(c->mode, lib::Mode::Sync) << c->name;
            ++midi;
        }
    }
    // Keeps the loop from passing over an empty area; adding or removing a MIDI command means
    // changing this number.
    EXPECT_EQ(midi, 14u);
}

// ------------------------------------------------------------------ requests the process cannot afford

TEST(Dispatcher, RunningOutOfMemoryReadingTheArgumentsIsAnAnswer) {
    auto registry = std::make_shared<lib::Registry>();
    std::atomic<int> calls{0};
    registry->add<commands::session::LoadSessionArgs>("load_session",
                                                      [&](const commands::session::LoadSessionArgs&) { ++calls; });
    registry->add<lib::NoArgs>("stop_loops", [](const lib::NoArgs&) {});
    // A path of 4 MiB: its bytes are the reading's one large allocation.
    const std::string args = R"({"path":")" + std::string(4u << 20, 'p') + "\"}";
    // Noted for the error text below: 9 bytes before the path, 4194304 in it and 2 after it make
    // 4194315.
    const std::size_t args_size = args.size();
    Answers answers;
    lib::Dispatcher d(registry);
    // The request and the responder are made before the limit is set and then moved in. Copying 4
    // MiB afterwards would fail in the test itself and not in the dispatcher.
    lib::InvokeRequest request = req("load_session", args);
    lib::Responder respond = answers.responder(1);
    // From here an allocation above 1 MiB fails on every thread of the program, which the 4 MiB
    // path exceeds and ordinary small ones do not.
    g_fail_allocations_above = 1u << 20;
    ASSERT_TRUE(d.invoke(std::move(request), std::move(respond)));
    ASSERT_TRUE(answers.wait_for(1));
    // Lifted as soon as the reply is in, before the rest of the test goes on.
    g_fail_allocations_above = SIZE_MAX;
    // The process lives and serves the next request.
    ASSERT_TRUE(d.invoke(req("stop_loops"), answers.responder(2)));
    ASSERT_TRUE(answers.wait_for(2));
    EXPECT_EQ(answers.of(1).at(0).reply.body, "command load_session failed: not enough memory for a request of " +
                                                  std::to_string(args_size) + " bytes");
    EXPECT_FALSE(answers.of(1).at(0).reply.ok);
    EXPECT_TRUE(answers.of(2).at(0).reply.ok);
    // The arguments could not be read, so the handler must not have been called with a partial
    // record.
    EXPECT_EQ(calls.load(), 0);
}

TEST(Dispatcher, EightMillionLevelsAreReadAndAnswered) {
    std::string args = R"({"levels":[)";
    // Reserved in one go: 11 bytes of opening, 15,999,999 of levels and commas and 2 of closing
    // make 16,000,012, which fits in the 16,777,216 set aside.
    args.reserve(16u << 20);
    for (int k = 0; k < 8'000'000; ++k) args += k ? ",0" : "0";
    args += "]}";
    auto registry = std::make_shared<lib::Registry>();
    std::atomic<std::size_t> got{0};
    // Keeps just the number of levels, which is enough to show that none was cut off on the way.
    registry->add<commands::audio::SetLoopLevelsArgs>(
        "set_loop_levels", [&](const commands::audio::SetLoopLevelsArgs& a) { got = a.levels.size(); });
    Answers answers;
    lib::Dispatcher d(registry);
    // The text is moved into the request, so the test does not hold a second copy of it while the
    // levels are read.
    ASSERT_TRUE(d.invoke(req("set_loop_levels", std::move(args)), answers.responder(1)));
    // 16 MB of text: a loaded machine can take far longer than the usual bound.
    ASSERT_TRUE(answers.wait_for(1, 300s));
    EXPECT_TRUE(answers.of(1).at(0).reply.ok) << answers.of(1).at(0).reply.body;
    EXPECT_EQ(got.load(), 8'000'000u);
}

} // namespace
