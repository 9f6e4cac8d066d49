/*
 * Starts, stalls and stops jackd processes for tests, and opens small JACK clients that measure
 * what a server does. A server of a test's own is first named in the environment, then started as
 * a child, then probed until it runs cycles; OwnJackServer keeps that order, because the clients
 * here pass no server name and so follow JACK_DEFAULT_SERVER. The clients' process callbacks share
 * their results with the test thread through atomics alone. On top of them, count_against measures
 * another counter against the server's own frames instead of wall time.
 */
#include "tests/support/jack_server.hpp"

#include <jack/jack.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include <dirent.h>
#include <dlfcn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tests::support {

namespace {

// How long (ms) the jackd1 test servers wait for a client's cycle before
// dropping (zombifying) the client. jackd1's 500 ms is shorter than a loaded
// machine can leave a thread unscheduled; past 1.5 s a stream counts its
// server as stalled anyway. tools/run-tests and tests/support/with-own-jack
// start their jackd1 servers with the same value. jackd2 drops no client,
// and a longer wait only holds its cycles up longer after a client's
// process died.
constexpr const char* kClientTimeoutMs = "1000";

// A variable set to an empty string counts as unset.
bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

struct Snapshot {
    std::uint64_t server = 0;
    std::uint64_t counted = 0;
};

// Both counters read between two cycles' updates: no counter moved while
// the other was read.
Snapshot steady_snapshot(const JackFrameClock& clock, const std::atomic<std::uint64_t>& counted) {
    for (;;) {
        const auto c1 = counted.load(std::memory_order_acquire);
        const auto s1 = clock.frames();
        const auto c2 = counted.load(std::memory_order_acquire);
        const auto s2 = clock.frames();
        // Equal counts show that `counted` held still while the clock was read, and equal clocks
        // that the clock held still while `counted` was read again. Readings of 512, 1024, 512,
        // 1280 mean a cycle came in between, so the pair is read anew.
        if (c1 == c2 && s1 == s2) return {s1, c1};
        std::this_thread::yield();
    }
}

// jackd with `argv` (null-terminated) as a child, its output discarded.
pid_t exec_jackd(const std::vector<const char*>& argv) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM); // never outlive a test that is killed
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        ::execvp("jackd", const_cast<char* const*>(argv.data()));
        ::_exit(127);
    }
    // A failed fork gives -1. A jackd that cannot be executed still gives a valid pid, whose child
    // exits with 127, so callers learn of it only when no cycles come.
    return pid;
}

} // namespace

std::optional<std::string> jack_server_missing() {
    // Needs the test switch and at least one of the two server names. Call this before opening a
    // client, as it may also redirect the default server.
    if (!env_set("TARVIX_TEST_JACK") || !(env_set("TARVIX_JACK_SERVER") || env_set("JACK_DEFAULT_SERVER")))
        return "no JACK dummy server (run through tools/run-tests)";
    // tools/run-tests names its server here and gives the other tests none.
    if (env_set("TARVIX_JACK_SERVER")) ::setenv("JACK_DEFAULT_SERVER", std::getenv("TARVIX_JACK_SERVER"), 1);
    return std::nullopt;
}

bool jack_server_required() {
    // Only the exact text "true" counts; "1" does not.
    const char* ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}

std::string use_own_jack_server(const std::string& suffix) {
    const char* run_server =
        env_set("TARVIX_JACK_SERVER") ? std::getenv("TARVIX_JACK_SERVER") : std::getenv("JACK_DEFAULT_SERVER");
    // Copied into a string before the environment changes, since the pointer leads into it. With
    // "run" as the server and "stall" as the suffix the name is "run-stall"; with no server set it
    // is "tarvix-test-stall".
    const std::string name = std::string(run_server && *run_server ? run_server : "tarvix-test") + "-" + suffix;
    ::setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    return name;
}

pid_t start_jack_server(const std::string& name, const char* rate, JackScheduling scheduling) {
    // Built before the fork: the child only execs.
    std::vector<const char*> argv{"jackd"};
    if (scheduling == JackScheduling::NonRealTime) argv.push_back("-r");
    if (!jack_library_is_jackd2()) {
        argv.push_back("-t");
        argv.push_back(kClientTimeoutMs);
    }
    // Options before "-d" belong to jackd and those after "dummy" to the driver: an earlier "-r"
    // turns real-time scheduling off, while this one sets the sample rate.
    for (const char* a : {"-n", name.c_str(), "-d", "dummy", "-r", rate, "-p", "256"}) argv.push_back(a);
    argv.push_back(nullptr);
    return exec_jackd(argv);
}

pid_t start_rateless_jack_server(const std::string& name) {
    // Gives ports 20000 to 39999, so that test processes running side by side mostly differ: pid
    // 45678 gets 25678.
    const std::string port = std::to_string(20000 + ::getpid() % 20000);
    return exec_jackd(
        {"jackd", "-r", "-t", kClientTimeoutMs, "-n", name.c_str(), "-d", "net", "-l", port.c_str(), nullptr});
}

void stop_jack_server(pid_t pid) {
    // Zero or a negative pid would make kill signal a whole process group or every process it may
    // reach.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

bool every_thread_stopped(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir) return false;
    bool stopped = true;
    int seen = 0;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(tasks + "/" + e->d_name + "/stat");
        const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // In "42 (my (x)) T 1" the last bracket ends the name, and the state letter stands two
        // characters after it.
        const auto close = stat.rfind(')'); // the name may hold spaces and brackets
        // A thread that ended since the folder was listed gives no text and is passed over.
        if (close == std::string::npos || close + 2 >= stat.size()) continue;
        ++seen;
        stopped = stopped && stat[close + 2] == 'T';
    }
    ::closedir(dir);
    // With no thread read there is no proof of a stop, so the answer is false.
    return stopped && seen > 0;
}

bool stall_process(pid_t pid) {
    if (::kill(pid, SIGSTOP) != 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // kill returns before the signal has taken effect on the threads, so their states are polled.
    // On a timeout the process is continued, and a failed call does not leave it half stopped.
    while (!every_thread_stopped(pid)) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGCONT);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The name must be initialised before the pid, because the server is started with it; the
// declaration order of the two members decides that. An error for missing cycles leaves the
// child's pid in place, so stop can still end it.
OwnJackServer::OwnJackServer(const std::string& suffix, const char* rate)
    : name_(use_own_jack_server(suffix)), pid_(start_jack_server(name_, rate)) {
    if (pid_ <= 0)
        error_ = "jackd could not be started for " + name_;
    else if (!jack_server_cycles())
        error_ = "the JACK dummy server " + name_ + " did not start";
}

void OwnJackServer::stop() {
    // A stopped jackd would leave SIGTERM pending, and the wait in stop_jack_server would not
    // return.
    if (pid_ > 0) ::kill(pid_, SIGCONT); // a test may have stalled it
    stop_jack_server(pid_);
    // The pid is reaped and may be given to another process; -1 turns a second stop into a no-op.
    pid_ = -1;
}

bool jack_library_is_jackd2() {
    // Only jackd2's library has jack_get_version_string; jackd1's versions
    // start at 0.
    using VersionString = const char* (*)();
    const auto version = reinterpret_cast<VersionString>(::dlsym(RTLD_DEFAULT, "jack_get_version_string"));
    const char* text = version ? version() : nullptr;
    return text && text[0] != '\0' && text[0] != '0';
}

bool jack_server_cycles() {
    using namespace std::chrono_literals;
    // jackd takes clients before its driver and ports are in place; a cycle
    // shows they are.
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(100ms);
        // Each attempt needs a new clock, as one that failed to open keeps its error. Without a
        // server the inner loop ends at once and the sleeps add up to about 5 s; with one that
        // accepts clients but runs no cycles, to about 55 s.
        JackFrameClock clock;
        for (int j = 0; j < 100 && clock.error().empty() && clock.frames() == 0; ++j) std::this_thread::sleep_for(10ms);
        if (clock.error().empty() && clock.frames() > 0) return true;
    }
    return false;
}

bool jack_server_realtime() {
    jack_status_t status{};
    auto* client = jack_client_open("tarvix-rt-ask", JackNoStartServer, &status);
    // False therefore also means that no server answered.
    if (!client) return false;
    const bool realtime = jack_is_realtime(client) != 0;
    jack_client_close(client);
    return realtime;
}

JackFrameClock::JackFrameClock() {
    jack_status_t status{};
    auto* client = jack_client_open("tarvix-clock", JackNoStartServer, &status);
    if (!client) {
        error_ = "no JACK server answers (status " + std::to_string(static_cast<int>(status)) + ")";
        return;
    }
    client_ = client;
    sample_rate_ = jack_get_sample_rate(client);
    period_ = jack_get_buffer_size(client);
    jack_set_process_callback(client, &JackFrameClock::on_cycle, this);
    if (jack_activate(client) != 0) error_ = "the JACK clock client cannot be activated";
}

JackFrameClock::~JackFrameClock() {
    if (!client_) return;
    auto* client = static_cast<jack_client_t*>(client_);
    jack_deactivate(client);
    jack_client_close(client);
}

int JackFrameClock::on_cycle(std::uint32_t frames, void* self) {
    // Runs on JACK's process thread, which must not block, so the count is a single atomic
    // addition.
    static_cast<JackFrameClock*>(self)->frames_.fetch_add(frames, std::memory_order_release);
    return 0;
}

JackListener::JackListener() {
    jack_status_t status{};
    auto* client = jack_client_open("tarvix-listen", JackNoStartServer, &status);
    if (!client) {
        error_ = "no JACK server answers (status " + std::to_string(static_cast<int>(status)) + ")";
        return;
    }
    client_ = client;
    port_ = jack_port_register(client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (!port_) {
        error_ = "the listener's port cannot be registered";
        return;
    }
    // The port is registered before this because on_cycle reads its buffer from the first cycle
    // on.
    jack_set_process_callback(client, &JackListener::on_cycle, this);
    if (jack_activate(client) != 0) error_ = "the JACK listener cannot be activated";
}

JackListener::~JackListener() {
    if (!client_) return;
    auto* client = static_cast<jack_client_t*>(client_);
    jack_deactivate(client);
    jack_client_close(client);
}

int JackListener::listen_to(const std::string& client) {
    if (!error_.empty()) return 0;
    auto* self = static_cast<jack_client_t*>(client_);
    // JACK reads this as a regular expression, fixed at the start only: "synth" also takes the
    // ports of "synth-01". All matches feed the one input, where JACK mixes them, so the peak is
    // that of their sum.
    const std::string pattern = "^" + client;
    const char** ports = jack_get_ports(self, pattern.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    if (!ports) return 0;
    int connected = 0;
    const char* mine = jack_port_name(static_cast<jack_port_t*>(port_));
    for (const char** p = ports; *p; ++p) {
        const int r = jack_connect(self, *p, mine);
        if (r == 0 || r == EEXIST) ++connected;
    }
    jack_free(ports);
    return connected;
}

float JackListener::take_peak() {
    // Reading and resetting in one step keeps a peak that arrives in between. Zero bits are 0.0f,
    // so silence since the last call gives 0.
    const std::uint32_t bits = peak_bits_.exchange(0, std::memory_order_acq_rel);
    float peak = 0.0f;
    std::memcpy(&peak, &bits, sizeof peak);
    return peak;
}

int JackListener::on_cycle(std::uint32_t frames, void* user) {
    auto* self = static_cast<JackListener*>(user);
    const auto* in = static_cast<const float*>(jack_port_get_buffer(static_cast<jack_port_t*>(self->port_), frames));
    float peak = 0.0f;
    // A NaN sample compares false and leaves the peak as it was.
    for (std::uint32_t i = 0; i < frames; ++i) peak = std::max(peak, std::fabs(in[i]));
    std::uint32_t old = self->peak_bits_.load(std::memory_order_relaxed);
    for (;;) {
        float was = 0.0f;
        std::memcpy(&was, &old, sizeof was);
        if (was >= peak) break;
        std::uint32_t bits = 0;
        std::memcpy(&bits, &peak, sizeof bits);
        // A failed exchange reloads `old`, and the comparison starts again. If 0.3 is stored, this
        // cycle has 0.5 and take_peak puts in 0 meanwhile, the next round compares with 0 and
        // stores 0.5.
        if (self->peak_bits_.compare_exchange_weak(old, bits, std::memory_order_acq_rel)) break;
    }
    return 0;
}

ClockedCount count_against(const JackFrameClock& clock, const std::atomic<std::uint64_t>& counted,
                           std::uint64_t server_frames) {
    // Bounds against a hang only; the measure itself is in server frames.
    constexpr auto kLimit = std::chrono::seconds(60);
    ClockedCount out;
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    // Measuring begins once the counter has moved, so the start-up time of what is counted stays
    // out. The same deadline covers this wait and the measurement.
    const auto first = counted.load();
    while (counted.load() == first) {
        if (std::chrono::steady_clock::now() > deadline) {
            out.timed_out = true;
            return out;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto start = steady_snapshot(clock, counted);
    // The sleep lets the clock run past the target, by some 480 frames at 48000 Hz, so `counted`
    // is to be compared with `server` in the result and not with `server_frames`.
    while (clock.frames() - start.server < server_frames) {
        if (std::chrono::steady_clock::now() > deadline) {
            out.timed_out = true;
            // Unlike the early return above, which leaves the counts at their defaults, this still
            // reports what was counted until the deadline.
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto end = steady_snapshot(clock, counted);
    out.server = end.server - start.server;
    out.counted = end.counted - start.counted;
    return out;
}

} // namespace tests::support
