#pragma once
// The JACK dummy server that tools/run-tests starts for the real-clock tests,
// and a clock to measure streams on it by the server's own frames rather
// than by the wall clock, which a loaded machine stretches.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include <sys/types.h>

namespace tests::support {

// Why the run's JACK server cannot be used, or nothing when it can; then
// it is this process's server from here on (tools/run-tests names it in
// TARVIX_JACK_SERVER and points JACK_DEFAULT_SERVER, which libjack reads,
// at no server for the tests outside the JACK cases).
std::optional<std::string> jack_server_missing();

// Under CI (CI=true) a real-clock test that cannot run fails: a skipped
// test there would hide a broken harness behind a green run.
bool jack_server_required();

// A JACK dummy server of a test's own beside the run's server, named
// "{TARVIX_JACK_SERVER, else JACK_DEFAULT_SERVER, else tarvix-test}-{suffix}";
// it becomes this
// process's server. A fixed name: jackd1 frees the table entry of a server
// that died uncleanly only when the same name starts again, and
// tools/run-tests stops one that a killed run left behind.
std::string use_own_jack_server(const std::string& suffix);

// How the server runs its cycles. The run's server and most tests use
// NonRealTime (-r). RealTime is jackd's own default: its threads and those
// of its clients run SCHED_FIFO, and the client library asks to lock all of
// its process's memory when a client activates.
enum class JackScheduling { NonRealTime, RealTime };

// Starts `jackd` for `name` at `rate` Hz as a child with its output
// discarded. The child ends with the thread that starts it (its parent
// death signal follows that thread), so start it from one that lives
// until the server is stopped.
pid_t start_jack_server(const std::string& name, const char* rate,
                        JackScheduling scheduling = JackScheduling::NonRealTime);
void stop_jack_server(pid_t pid);

// Stops `pid` (SIGSTOP) and returns once every thread of it has stopped;
// false, and running again, if they have not within five seconds. kill() returns as soon as the
// signal is queued: the process's other threads run on, and a server may
// still answer a client, until the thread that takes the signal stops them.
bool stall_process(pid_t pid);
// Whether every thread of `pid` shows stopped, by /proc/PID/task/*/stat.
bool every_thread_stopped(pid_t pid);

// A JACK dummy server of a test's own (use_own_jack_server("suffix"), then
// start_jack_server), stopped when the object goes: declared before the
// clients a test opens, it outlives them. Start it from the test's thread.
class OwnJackServer {
public:
    explicit OwnJackServer(const std::string& suffix, const char* rate = "48000");
    ~OwnJackServer() { stop(); }
    OwnJackServer(const OwnJackServer&) = delete;
    OwnJackServer& operator=(const OwnJackServer&) = delete;

    // Empty once the server runs cycles; else why it does not.
    const std::string& error() const { return error_; }
    const std::string& name() const { return name_; }
    pid_t pid() const { return pid_; }
    void stop(); // at once; the destructor then has nothing to do

private:
    std::string name_;
    pid_t pid_ = -1;
    std::string error_;
};

// A jackd1 server that answers clients but has no sample rate yet, as every
// jackd1 server is for a moment before its driver is in place: its network
// driver waits for a master that never comes (on a UDP port picked from this
// process's id). Started like start_jack_server.
pid_t start_rateless_jack_server(const std::string& name);

// Whether the JACK client library loaded is jackd2's (version 1.9 and
// later) rather than jackd1's.
bool jack_library_is_jackd2();

// Whether this process's server runs cycles within about five seconds.
bool jack_server_cycles();

// Whether this process's server runs in real-time mode (asked through a
// client that is opened, never activated); false when none answers.
bool jack_server_realtime();

// Frames the server has run, counted by a client of its own. The server
// runs every client in each cycle, so a stream on the same server sees the
// same frames, a cycle at most apart.
class JackFrameClock {
public:
    JackFrameClock(); // opens and activates the client
    ~JackFrameClock();
    JackFrameClock(const JackFrameClock&) = delete;
    JackFrameClock& operator=(const JackFrameClock&) = delete;

    // Empty when the client runs.
    const std::string& error() const { return error_; }
    std::uint32_t sample_rate() const { return sample_rate_; }
    std::uint32_t period() const { return period_; }
    std::uint64_t frames() const { return frames_.load(std::memory_order_acquire); }

private:
    static int on_cycle(std::uint32_t frames, void* self);

    void* client_ = nullptr;
    std::string error_;
    std::uint32_t sample_rate_ = 0;
    std::uint32_t period_ = 0;
    std::atomic<std::uint64_t> frames_{0};
};

// A client of this process's server with one input port that hears what the
// output ports of another client send it: the loudest sample since it was
// last asked. Open and close it where the process opens its other clients.
class JackListener {
public:
    JackListener(); // opens and activates the client
    ~JackListener();
    JackListener(const JackListener&) = delete;
    JackListener& operator=(const JackListener&) = delete;

    // Empty when the client runs.
    const std::string& error() const { return error_; }
    // Connects every output port of clients named `client` (a prefix) to the
    // input; the number of ports connected.
    int listen_to(const std::string& client);
    // The largest magnitude heard since the last call.
    float take_peak();

private:
    static int on_cycle(std::uint32_t frames, void* self);

    void* client_ = nullptr;
    void* port_ = nullptr;
    std::string error_;
    std::atomic<std::uint32_t> peak_bits_{0};
};

// What a stream counted over a stretch of server time.
struct ClockedCount {
    std::uint64_t server = 0;  // frames the server ran
    std::uint64_t counted = 0; // frames the stream counted meanwhile
    bool timed_out = false;    // the server clock stalled
};

// Waits (bounded) until `counted` has moved, then until `server_frames`
// frames of server time pass, reading both counters at moments when neither
// is in the middle of a cycle's update, so they agree to a period at each end.
ClockedCount count_against(const JackFrameClock& clock, const std::atomic<std::uint64_t>& counted,
                           std::uint64_t server_frames);

} // namespace tests::support

// Opens a real-clock test: skips it when the run has no JACK server, or
// fails it where one is required.
#define TV_REQUIRE_JACK_SERVER()                                                                      \
    do {                                                                                              \
        if (const auto tv_jack_missing = ::tests::support::jack_server_missing()) {                   \
            if (::tests::support::jack_server_required()) FAIL() << *tv_jack_missing << " (CI=true)"; \
            GTEST_SKIP() << *tv_jack_missing;                                                         \
        }                                                                                             \
    } while (0)

// Opens a test that runs a JACK server of its own: skips it when jackd is
// missing, or fails it where it is required.
#define TV_REQUIRE_JACKD()                                                                              \
    do {                                                                                                \
        if (std::system("command -v jackd >/dev/null 2>&1") != 0) {                                     \
            if (::tests::support::jack_server_required()) FAIL() << "jackd is not installed (CI=true)"; \
            GTEST_SKIP() << "jackd is not installed";                                                   \
        }                                                                                               \
    } while (0)
