// The bridge executable against hostile clients on loopback: too-deep
// arguments, oversized bodies, a flood of logged commands, slow clients and
// many open event streams. Every load is bounded and stops by itself; the only
// time limits are generous liveness checks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "bridge/bridge.hpp"
#include "raw_socket.hpp"

extern char** environ;

namespace bridge {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using test_support::RawSocket;

// A real request must answer within this while the hostile load runs.
constexpr time_t kLivenessSeconds = 10;

std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

class BridgeLimits : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = std::filesystem::temp_directory_path() / ("tarvix-bridge-limits-" + std::to_string(::getpid()));
        std::filesystem::create_directories(home_);
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> env_text;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "XDG_", 4) != 0) env_text.emplace_back(*e);
        env_text.push_back("XDG_CONFIG_HOME=" + (home_ / "config").string());
        env_text.push_back("XDG_STATE_HOME=" + (home_ / "state").string());
        std::vector<char*> env;
        for (auto& s : env_text) env.push_back(s.data());
        env.push_back(nullptr);
        std::string bin = TARVIX_BRIDGE_BIN;
        char* argv[] = {bin.data(), nullptr};
        ASSERT_EQ(posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv, env.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);

        // First line: "listening http://127.0.0.1:PORT/?token=TOKEN".
        std::string line;
        pollfd p{out[0], POLLIN, 0};
        while (line.find('\n') == std::string::npos && ::poll(&p, 1, 60000) > 0) {
            char buf[256];
            const ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, static_cast<std::size_t>(n));
        }
        stdout_ = out[0]; // kept open so the bridge never writes into a closed pipe
        std::smatch m;
        ASSERT_TRUE(
            std::regex_search(line, m, std::regex(R"(^listening http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+)\n)")))
            << line;
        port_ = std::stoi(m[1]);
        token_ = m[2];
    }
    static void TearDownTestSuite() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (stdout_ >= 0) ::close(stdout_);
        std::filesystem::remove_all(home_);
    }
    void TearDown() override { EXPECT_TRUE(running()) << "the bridge has died"; }

    static bool running() { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

    static httplib::Client client() {
        httplib::Client c("127.0.0.1", port_);
        c.set_default_headers({{"X-Tarvix-Token", token_}});
        c.set_connection_timeout(kLivenessSeconds, 0);
        c.set_read_timeout(kLivenessSeconds, 0);
        c.set_write_timeout(kLivenessSeconds, 0);
        return c;
    }
    static httplib::Result post(const std::string& path, const std::string& body) {
        return client().Post(path.c_str(), body, "application/json");
    }
    static json command_log() {
        auto r = client().Get("/test/commands");
        if (!r || r->status != 200) return nullptr;
        return json::parse(r->body, nullptr, false);
    }
    static std::string request_head(const std::string& path) {
        return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
               "\r\nX-Tarvix-Token: " + token_ + "\r\n";
    }

    static inline std::filesystem::path home_;
    static inline pid_t pid_ = -1;
    static inline int stdout_ = -1;
    static inline int port_ = 0;
    static inline std::string token_;
};

TEST_F(BridgeLimits, TooDeepValuesAreRefusedAndNeverKept) {
    ASSERT_TRUE(client().Delete("/test/commands"));
    const std::string deep = nested(100000);
    const std::string deep_object = R"({"path":)" + deep + "}";
    const std::string deep_after_string = R"({"path":")" + std::string(1000, '[') + R"(","payload":)" + deep + "}";
    struct Case {
        std::string path, body;
    };
    const Case cases[] = {
        {"/invoke/get_audio_peak", deep},
        {"/invoke/get_audio_peak", deep_object},
        {"/invoke/save_session", deep_after_string},
        {"/invoke/no_such_command", deep},
        {"/test/emit", R"({"event":"x","payload":)" + deep + "}"},
        {"/test/dialog", R"({"paths":)" + deep + "}"},
        {"/invoke/get_audio_peak", std::string(100000, '{')}, // not JSON, still refused first
    };
    for (const Case& c : cases) {
        auto r = post(c.path, c.body);
        ASSERT_TRUE(r) << c.path << ": no answer";
        EXPECT_EQ(r->status, 400) << c.path;
        const json answer = json::parse(r->body, nullptr, false);
        ASSERT_TRUE(answer.is_object()) << r->body;
        EXPECT_NE(answer.value("error", "").find("recursion limit exceeded at line 1 column"), std::string::npos)
            << c.path << ": " << r->body;
    }
    // Everything that would walk the values still answers.
    const json log = command_log();
    ASSERT_TRUE(log.is_array());
    for (const json& entry : log) EXPECT_LT(entry.dump().size(), 200u) << entry.dump().substr(0, 200);
    auto events = client().Get("/test/host");
    ASSERT_TRUE(events);
    EXPECT_EQ(events->status, 200);

    // As deep as the record reader allows still reaches the command.
    auto at_limit = post("/invoke/get_audio_peak", R"({"path":)" + nested(126) + "}");
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(at_limit->status, 400);
    EXPECT_EQ(at_limit->body.find("recursion limit"), std::string::npos) << at_limit->body;
    auto emitted = post("/test/emit", R"({"event":"x","payload":)" + nested(126) + "}");
    ASSERT_TRUE(emitted);
    EXPECT_EQ(emitted->status, 200);
}

// Arguments that are not JSON, or not even UTF-8, are logged as text and
// never spoil the log for later readers.
TEST_F(BridgeLimits, ArgumentsThatAreNotJsonAreLoggedAsText) {
    ASSERT_TRUE(client().Delete("/test/commands"));
    for (const std::string& body :
         {std::string("not json"), std::string("\xff\xfe{"), std::string("{\"a\":\"\xc3\"}")}) {
        auto r = post("/invoke/get_audio_peak", body);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400);
        EXPECT_TRUE(json::accept(r->body)) << r->body;
    }
    auto bad_name = post("/invoke/\xff", "{}");
    ASSERT_TRUE(bad_name);
    EXPECT_EQ(bad_name->status, 404);
    EXPECT_TRUE(json::accept(bad_name->body)) << bad_name->body;
    const json log = command_log();
    ASSERT_TRUE(log.is_array());
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0]["args"], "not json");
    EXPECT_TRUE(log[1]["args"].is_string());
    EXPECT_TRUE(log[2]["args"].is_string());
}

TEST_F(BridgeLimits, BodiesBeyondTheLimitAnswer413) {
    // The body is read and dropped, so the answer arrives.
    const std::string over(kMaxBodyBytes + 1, ' ');
    auto sized = post("/invoke/get_audio_peak", over);
    ASSERT_TRUE(sized);
    EXPECT_EQ(sized->status, 413);
    EXPECT_NE(sized->body.find("request refused: body larger than"), std::string::npos) << sized->body;

    // Chunked: no length up front, counted as it arrives.
    std::size_t sent = 0;
    const std::string chunk(1 << 20, ' ');
    auto chunked = client().Post(
        "/invoke/get_audio_peak",
        [&](std::size_t, httplib::DataSink& sink) {
            if (sent > kMaxBodyBytes + chunk.size()) {
                sink.done();
                return true;
            }
            sent += chunk.size();
            return sink.write(chunk.data(), chunk.size());
        },
        "application/json");
    if (chunked) {
        EXPECT_EQ(chunked->status, 413);
    } // else the bridge closed the connection on the rest of the body: refused too
    ASSERT_TRUE(running());

    // A body of exactly the limit reaches the dispatcher, which answers that
    // it knows no such command.
    std::string at_limit = R"({"padding":")";
    at_limit += std::string(kMaxBodyBytes - at_limit.size() - 2, 'x') + "\"}";
    ASSERT_EQ(at_limit.size(), kMaxBodyBytes);
    auto served = post("/invoke/no_such_command", at_limit);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 404) << served->body.substr(0, 300);
}

TEST_F(BridgeLimits, CommandLogKeepsTheNewestWithinItsBounds) {
    ASSERT_TRUE(client().Delete("/test/commands"));
    {
        auto c = client();
        for (std::size_t k = 0; k < kMaxLoggedCommands + 5; ++k)
            ASSERT_TRUE(c.Post(("/invoke/n" + std::to_string(k)).c_str(), "{}", "application/json"));
    }
    json log = command_log();
    ASSERT_TRUE(log.is_array());
    ASSERT_EQ(log.size(), kMaxLoggedCommands);
    EXPECT_EQ(log.front()["name"], "n5");
    EXPECT_EQ(log.back()["name"], "n" + std::to_string(kMaxLoggedCommands + 4));

    // Bytes: five quarters of the budget keep the newest four at most.
    ASSERT_TRUE(client().Delete("/test/commands"));
    for (int k = 0; k < 5; ++k) {
        const std::string args =
            R"({"n":)" + std::to_string(k) + R"(,"pad":")" + std::string(kMaxLogBytes / 4, 'x') + "\"}";
        auto r = post("/invoke/no_such_command", args);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 404);
    }
    auto whole = client().Get("/test/commands");
    ASSERT_TRUE(whole);
    EXPECT_LE(whole->body.size(), kMaxLogBytes + 4096);
    log = json::parse(whole->body);
    ASSERT_FALSE(log.empty());
    EXPECT_LE(log.size(), 4u);
    EXPECT_EQ(log.back()["args"]["n"], 4);

    // One entry larger than the whole budget is kept without its arguments.
    ASSERT_TRUE(client().Delete("/test/commands"));
    const std::string huge = R"({"pad":")" + std::string(kMaxLogBytes, 'x') + "\"}";
    ASSERT_TRUE(post("/invoke/no_such_command", huge));
    log = command_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], json({{"name", "no_such_command"}, {"args", {{"omitted_bytes", huge.size()}}}}));
}

// Host requests (the opener's here) are kept as the newest within their
// bounds however many the page makes; a detail larger than the whole budget
// keeps only its size.
TEST_F(BridgeLimits, HostCallRecordKeepsTheNewestWithinItsBounds) {
    ASSERT_TRUE(client().Delete("/test/commands"));
    const auto open_url = [](httplib::Client& c, const std::string& url) {
        auto r = c.Post("/invoke/plugin:opener|open_url", json({{"url", url}}).dump(), "application/json");
        return r && r->status == 200;
    };
    const auto host_log = [] {
        auto r = client().Get("/test/host");
        return r && r->status == 200 ? json::parse(r->body, nullptr, false) : json();
    };
    {
        auto c = client();
        for (std::size_t k = 0; k < kMaxHostCalls + 5; ++k)
            ASSERT_TRUE(open_url(c, "https://example.invalid/" + std::to_string(k)));
    }
    json log = host_log();
    ASSERT_TRUE(log.is_array());
    ASSERT_EQ(log.size(), kMaxHostCalls);
    EXPECT_EQ(log.front(), json({{"call", "open_url"}, {"detail", "https://example.invalid/5"}}));
    EXPECT_EQ(log.back()["detail"], "https://example.invalid/" + std::to_string(kMaxHostCalls + 4));

    // Long URLs: the bytes bound keeps the newest few.
    ASSERT_TRUE(client().Delete("/test/commands"));
    {
        auto c = client();
        const std::string pad(kMaxHostLogBytes / 4, 'u');
        for (int k = 0; k < 6; ++k) ASSERT_TRUE(open_url(c, "https://example.invalid/" + std::to_string(k) + pad));
    }
    auto whole = client().Get("/test/host");
    ASSERT_TRUE(whole);
    EXPECT_LE(whole->body.size(), kMaxHostLogBytes + 4096);
    log = json::parse(whole->body);
    ASSERT_FALSE(log.empty());
    EXPECT_LE(log.size(), 4u);
    EXPECT_EQ(log.back()["detail"].get<std::string>().substr(0, 25), "https://example.invalid/5");

    const std::string huge = "https://example.invalid/" + std::string(kMaxHostLogBytes, 'u');
    {
        auto c = client();
        ASSERT_TRUE(open_url(c, huge));
    }
    log = host_log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), json({{"call", "open_url"}, {"detail", {{"omitted_bytes", huge.size() + 2}}}}));
}

// Slow clients: header lines arrive every `interval` until the real request
// has answered (at most 15 s). Every 2 s: the read timeout drops them; every
// 0.5 s: they stay, and the workers must not run out.
TEST_F(BridgeLimits, SlowClientsDoNotStarveRequests) {
    for (auto interval : {2000ms, 500ms}) {
        std::vector<std::unique_ptr<RawSocket>> slow;
        for (int k = 0; k < 200; ++k) {
            slow.push_back(std::make_unique<RawSocket>(port_));
            ASSERT_TRUE(slow.back()->connected());
            slow.back()->send(request_head("/"));
        }
        auto answered = std::async(std::launch::async, [] { return client().Get("/test/commands"); });
        const auto end = std::chrono::steady_clock::now() + 15s;
        int line = 0;
        while (answered.wait_for(interval) != std::future_status::ready && std::chrono::steady_clock::now() < end) {
            for (auto& s : slow) s->send("X-Slow-" + std::to_string(line) + ": 1\r\n");
            ++line;
        }
        auto r = answered.get();
        ASSERT_TRUE(r) << "no answer while 200 clients trickle headers every " << interval.count() << " ms";
        EXPECT_EQ(r->status, 200);
    }
    // A request that trickles in is given up on, not waited for.
    RawSocket trickling(port_);
    ASSERT_TRUE(trickling.send(request_head("/")));
    bool given_up = false;
    for (int k = 0; k < 5 && !given_up; ++k) {
        trickling.send("X-Slow: 1\r\n");
        given_up = trickling.answered(2000ms);
    }
    EXPECT_TRUE(given_up) << "a request sending a header line every 2 s is still read after 10 s";
}

TEST_F(BridgeLimits, OpenEventStreamsDoNotStarveRequests) {
    std::vector<std::unique_ptr<RawSocket>> streams;
    for (int k = 0; k < 40; ++k) {
        streams.push_back(std::make_unique<RawSocket>(port_));
        ASSERT_TRUE(streams.back()->send(request_head("/events") + "\r\n"));
    }
    auto answered = std::async(std::launch::async, [] { return client().Get("/test/commands"); });
    auto r = answered.get();
    ASSERT_TRUE(r) << "no answer while 40 event streams are open";
    EXPECT_EQ(r->status, 200);
    // The streams are served, not queued: each has its greeting, then the event.
    int greeted = 0;
    for (auto& s : streams)
        if (s->receive_until(": connected", std::chrono::seconds(kLivenessSeconds)).find(": connected") !=
            std::string::npos)
            ++greeted;
    EXPECT_EQ(greeted, 40);
    ASSERT_TRUE(post("/test/emit", R"({"event":"ping","payload":1})"));
    const std::string frame = "event: ping\ndata: 1\n\n";
    int delivered = 0;
    for (auto& s : streams)
        if (s->receive_until(frame, std::chrono::seconds(kLivenessSeconds)).find(frame) != std::string::npos)
            ++delivered;
    EXPECT_EQ(delivered, 40);
}

// A thousand clients without the token, each sending one byte of a request
// head every 0.5 s: they wait in the gate, the oldest are shed beyond its cap,
// and a normal request is answered.
TEST_F(BridgeLimits, AThousandSlowClientsWithoutTheTokenDoNotStopANormalOne) {
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 8192);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    ASSERT_GE(files.rlim_cur, 1100u) << "too few file descriptors for the test";

    const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    std::vector<std::unique_ptr<RawSocket>> slow;
    for (int k = 0; k < 1000; ++k) {
        slow.push_back(std::make_unique<RawSocket>(port_));
        ASSERT_TRUE(slow.back()->connected()) << k;
        slow.back()->send(head.substr(0, 1));
    }
    auto answered = std::async(std::launch::async, [] { return client().Get("/test/commands"); });
    std::size_t sent = 1;
    while (answered.wait_for(500ms) != std::future_status::ready && sent < head.size()) {
        for (auto& s : slow) s->send(head.substr(sent, 1));
        ++sent;
    }
    auto r = answered.get();
    ASSERT_TRUE(r) << "no answer while 1000 slow clients without the token hold connections";
    EXPECT_EQ(r->status, 200);
    // Beyond the cap the oldest were shed: closed by the bridge.
    std::size_t closed = 0;
    for (auto& s : slow)
        if (s->answered(0ms)) ++closed;
    EXPECT_GE(closed, 1000 - kMostWaiting - 50);
    // And the bridge goes on answering.
    auto again = client().Get("/test/commands");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
}

// A connection is dropped when it stays silent, and when its request head
// keeps coming without pauses but never ends.
TEST_F(BridgeLimits, IdleConnectionsAndEndlessHeadsAreDropped) {
    RawSocket silent(port_);
    ASSERT_TRUE(silent.connected());
    RawSocket endless(port_);
    ASSERT_TRUE(endless.send(request_head("/")));
    bool dropped = false;
    const auto end = std::chrono::steady_clock::now() + kHeadTimeout + std::chrono::seconds(kLivenessSeconds);
    for (int line = 0; !dropped && std::chrono::steady_clock::now() < end; ++line) {
        endless.send("X-Endless-" + std::to_string(line) + ": 1\r\n");
        dropped = endless.answered(200ms);
    }
    EXPECT_TRUE(dropped) << "a head without end is still read";
    EXPECT_TRUE(silent.answered(kIdleConnection + std::chrono::seconds(kLivenessSeconds)))
        << "a silent connection is still open";
}

// The level stream of 8 M segments (a 16 MB body): read, answered, and the
// bridge lives on.
TEST_F(BridgeLimits, EightMillionLevelsAreAnswered) {
    std::string body = R"({"levels":[)";
    body.reserve(16u << 20);
    for (int k = 0; k < 8'000'000; ++k) body += k ? ",0" : "0";
    body += "]}";
    ASSERT_LT(body.size(), kMaxBodyBytes);
    auto c = client();
    c.set_read_timeout(120, 0); // a generous bound for the answer arriving at all
    auto r = c.Post("/invoke/set_loop_levels", body, "application/json");
    ASSERT_TRUE(r) << "no answer";
    EXPECT_EQ(r->status, 200) << r->body.substr(0, 300);
    EXPECT_EQ(r->body, R"({"ok":null})");
    auto again = client().Get("/test/commands");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
}

} // namespace
} // namespace bridge
