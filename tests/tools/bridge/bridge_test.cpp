/*
 * Runs a Bridge inside the test process, serves it from a second thread and checks its answers
 * over loopback HTTP. One server lasts for the whole suite, so its port, token, command log and
 * dialog record carry over from test to test. Tests that compare the whole log therefore clear it
 * first with DELETE /test/commands. Ordinary requests go through httplib; those where the exact
 * header bytes or the end of the connection matter are written to a RawSocket and judged by the
 * status codes in the raw answer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "bridge/bridge.hpp"
#include "raw_socket.hpp"

namespace bridge {
namespace {

using nlohmann::json;

// The state is static because gtest builds a new fixture object for each test, while the server
// has to outlive them all.
class BridgeServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps test processes running at the same time out of each other's folder.
        folder_ = std::filesystem::temp_directory_path() / ("tarvix-bridge-" + std::to_string(::getpid()));
        context_ = new app_context::AppContext(
            app_context::build_context(app_context::embedded_assets(), app_context::embedded_window_icon()));
        server_ = new Bridge(*context_, folder_.string());
        // Binding comes before the thread starts, because the loop below and the tests need port()
        // to be settled.
        ASSERT_TRUE(server_->bind());
        thread_ = new std::thread([] { server_->serve(); });
        // Wait until it accepts.
        for (int i = 0; i < 200; ++i) {
            httplib::Client c("127.0.0.1", server_->port());
            // A Result is true for any HTTP answer, so the 401 that this tokenless request gets is
            // proof enough that the server accepts. With 200 tries and 10 ms pauses the wait lasts
            // about 2 s when connections are refused at once.
            if (c.Get("/")) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    static void TearDownTestSuite() {
        // The order matters: stop() has to end serve() or join() would block, and the thread must
        // be finished before the server it runs on is deleted. The context goes after the server
        // that was built on it.
        server_->stop();
        thread_->join();
        delete thread_;
        delete server_;
        delete context_;
        std::filesystem::remove_all(folder_);
    }

    // Each call builds a new client with the right token, so a refusal seen through it has some
    // other cause than a missing token.
    httplib::Client client() {
        httplib::Client c("127.0.0.1", server_->port());
        c.set_default_headers({{"X-Tarvix-Token", server_->token()}});
        return c;
    }
    // The name goes into the path as it is, so plugin commands are passed in full, such as
    // "plugin:window|set_title".
    httplib::Result invoke(const std::string& name, const json& args) {
        return client().Post(("/invoke/" + name).c_str(), args.dump(), "application/json");
    }

    static inline std::filesystem::path folder_;
    static inline app_context::AppContext* context_ = nullptr;
    static inline Bridge* server_ = nullptr;
    static inline std::thread* thread_ = nullptr;
};

TEST_F(BridgeServer, AddressLineAndToken) {
    EXPECT_EQ(server_->token().size(), 64u);
    // Two calls must differ, which a fixed or repeated token would fail.
    EXPECT_NE(make_token(), make_token());
    EXPECT_EQ(server_->url(), "http://127.0.0.1:" + std::to_string(server_->port()) + "/?token=" + server_->token());
}

TEST_F(BridgeServer, EveryRequestNeedsTheToken) {
    // This client sends no token of its own and httplib keeps no cookies, so each request below
    // carries just the credentials written in it.
    httplib::Client bare("127.0.0.1", server_->port());
    for (const char* path : {"/", "/index.html", "/events", "/test/commands", "/?token=wrong"}) {
        auto r = bare.Get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 401) << path;
    }
    auto post = bare.Post("/invoke/ping", "{}", "application/json");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 401);

    // The token in the query answers the page unchanged and sets the cookie.
    auto page = bare.Get(("/?token=" + server_->token()).c_str());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html");
    EXPECT_NE(page->body.find("id=\"root\""), std::string::npos);
    const std::string cookie = page->get_header_value("Set-Cookie");
    EXPECT_NE(cookie.find("tarvix_token=" + server_->token()), std::string::npos);
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);

    // The cookie alone is enough for the page's own fetches.
    auto with_cookie = bare.Get("/index.html", {{"Cookie", "other=1; tarvix_token=" + server_->token()}});
    ASSERT_TRUE(with_cookie);
    EXPECT_EQ(with_cookie->status, 200);
    // httplib returns an empty string for an absent header: a request that already has the cookie
    // is not sent it again.
    EXPECT_EQ(with_cookie->get_header_value("Set-Cookie"), "");
}

TEST_F(BridgeServer, OtherOriginsAndHostsAreRefused) {
    auto c = client();
    // The client's default headers still supply a valid token, so the 403 comes from the Origin
    // alone.
    auto foreign = c.Post("/invoke/ping", {{"Origin", "http://evil.example"}}, "{}", "application/json");
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 403);
    // The connection still goes to loopback; just the Host header names another server, as it
    // would after DNS rebinding.
    auto rebound = c.Get("/", {{"Host", "evil.example:80"}});
    ASSERT_TRUE(rebound);
    EXPECT_EQ(rebound->status, 403);
    const std::string own = "http://127.0.0.1:" + std::to_string(server_->port());
    auto same = c.Post("/invoke/ping", {{"Origin", own}}, "{}", "application/json");
    ASSERT_TRUE(same);
    EXPECT_EQ(same->status, 200);
}

TEST_F(BridgeServer, CommandsAnswerAndAreLoggedInOrder) {
    ASSERT_TRUE(client().Delete("/test/commands"));
    auto ok = invoke("ping", {{"value", 7}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    // The nested braces build {"ok":{"echo":{"value":7}}}: results are wrapped in "ok", and
    // failures below in "error".
    EXPECT_EQ(json::parse(ok->body), json({{"ok", {{"echo", {{"value", 7}}}}}}));

    auto failed = invoke("fail", json::object());
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 400);
    EXPECT_EQ(json::parse(failed->body), json({{"error", "failed on purpose"}}));

    auto unknown = invoke("no_such_command", json::object());
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    EXPECT_EQ(json::parse(unknown->body), json({{"error", "unknown command no_such_command"}}));

    auto refused = invoke("plugin:window|set_title", {{"value", "x"}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_NE(json::parse(refused->body)["error"].get<std::string>().find("not allowed"), std::string::npos);

    auto log = client().Get("/test/commands");
    ASSERT_TRUE(log);
    // Failed, unknown and refused commands are logged as well, so four calls leave four entries.
    const json expected = json::parse(R"([
        {"name":"ping","args":{"value":7}},
        {"name":"fail","args":{}},
        {"name":"no_such_command","args":{}},
        {"name":"plugin:window|set_title","args":{"value":"x"}}])");
    EXPECT_EQ(json::parse(log->body), expected);
}

TEST_F(BridgeServer, ScriptedDialogAnswersTheNextOpen) {
    ASSERT_TRUE(client().Post("/test/dialog", R"({"paths":["/tmp/loop.wav"]})", "application/json"));
    auto opened = invoke("plugin:dialog|open", {{"options", {{"title", "Add source"}}}});
    ASSERT_TRUE(opened);
    EXPECT_EQ(json::parse(opened->body), json({{"ok", "/tmp/loop.wav"}}));
    // The scripted paths serve one open only. This second one finds none left and answers null, as
    // a cancelled dialog does.
    auto cancelled = invoke("plugin:dialog|open", {{"options", {{"title", "Again"}}}});
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(json::parse(cancelled->body), json({{"ok", nullptr}}));
    auto asked = client().Get("/test/dialog");
    ASSERT_TRUE(asked);
    const json requests = json::parse(asked->body);
    // The record may hold requests from earlier tests, so it is read from the end: "Again" is last
    // and "Add source" is the one before it.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[requests.size() - 2], "open: Add source");
}

TEST_F(BridgeServer, EventsArriveOnTheStream) {
    std::string received;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        auto c = client();
        c.set_read_timeout(5, 0);
        c.Get("/events", [&](const char* data, size_t len) {
            // An event can be split over several reads, so the search runs over all the text so
            // far and not over the latest piece.
            received.append(data, len);
            if (received.find("event: cloud_stats\n") != std::string::npos) {
                done = true;
                // Returning false makes httplib abandon the endless stream, which lets Get return
                // and the thread finish.
                return false;
            }
            return true;
        });
    });
    // Emit until the reader has connected and seen it.
    for (int i = 0; i < 200 && !done; ++i) {
        server_->events().emit("cloud_stats", R"({"grain_count":3})");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Only the reader touches `received` until this join, so the string needs no lock; `done` is
    // atomic because both threads use it meanwhile.
    reader.join();
    ASSERT_TRUE(done);
    EXPECT_NE(received.find("event: cloud_stats\ndata: {\"grain_count\":3}\n\n"), std::string::npos);
}

// The status codes of the answers in `text`, in order.
std::vector<int> statuses(const std::string& text) {
    std::vector<int> out;
    // The iterators refer to this regex, so it needs a name that outlives the loop. A status needs
    // a space and three digits after the version, so a request line, which ends in "HTTP/1.1\r\n",
    // is not counted.
    const std::regex line(R"(HTTP/1\.1 (\d{3}) )");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
        out.push_back(std::stoi((*it)[1]));
    return out;
}

TEST_F(BridgeServer, RepeatedHostOrOriginIsRefused) {
    using test_support::RawSocket;
    const std::string port = std::to_string(server_->port());
    const std::string host = "Host: 127.0.0.1:" + port + "\r\n";
    const std::string origin = "Origin: http://127.0.0.1:" + port + "\r\n";
    struct Case {
        const char* what;
        std::string headers;
        int status;
    };
    // A repeated header answers 400 even when both values are ours, whatever the order or letter
    // case. A single foreign Origin is well formed but not allowed, hence 403.
    const Case cases[] = {
        {"one Host", host, 200},
        {"one Host and one Origin", host + origin, 200},
        {"the same Host twice", host + host, 400},
        {"a foreign Host after ours", host + "Host: evil.example\r\n", 400},
        {"a second host in lower case", host + "host: evil.example\r\n", 400},
        {"a foreign Host before ours", "Host: evil.example\r\n" + host, 400},
        {"the same Origin twice", host + origin + origin, 400},
        {"a foreign Origin after ours", host + origin + "Origin: http://evil.example\r\n", 400},
        {"a foreign Origin alone", host + "Origin: http://evil.example\r\n", 403},
    };
    ASSERT_TRUE(client().Delete("/test/commands"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawSocket s(server_->port());
        ASSERT_TRUE(s.connected());
        // The body carries the case's name, so the log shows which requests got through. The names
        // must not contain characters that JSON would escape.
        const std::string body = R"({"value":")" + std::string(c.what) + R"("})";
        ASSERT_TRUE(s.send("POST /invoke/ping HTTP/1.1\r\n" + c.headers + "X-Tarvix-Token: " + server_->token() +
                           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\nConnection: close\r\n\r\n" + body));
        // Comparing with a one-element list also fails when there is no answer or more than one.
        EXPECT_EQ(statuses(s.receive_all(std::chrono::seconds(5))), std::vector<int>{c.status});
    }
    // Only the accepted requests reached the dispatcher.
    auto log = client().Get("/test/commands");
    ASSERT_TRUE(log);
    EXPECT_EQ(json::parse(log->body), json::parse(R"([
        {"name":"ping","args":{"value":"one Host"}},
        {"name":"ping","args":{"value":"one Host and one Origin"}}])"));
}

TEST_F(BridgeServer, RefusedBodiesAreNeverReadAsRequests) {
    using test_support::RawSocket;
    const std::string port = std::to_string(server_->port());
    const std::string host = "Host: 127.0.0.1:" + port + "\r\n";
    const std::string token = "X-Tarvix-Token: " + server_->token() + "\r\n";
    // A whole request with the token, hidden in the body of one the bridge refuses.
    const std::string smuggled = "POST /invoke/ping HTTP/1.1\r\n" + host + token +
                                 "Content-Type: application/json\r\nContent-Length: 21\r\n\r\n"
                                 R"({"value":"smuggled"})"
                                 "\n";
    // Both helpers end the header block themselves, so they must come last when a request is put
    // together.
    const auto sized = [&](const std::string& body) {
        return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    const auto chunked = [&](const std::string& body) {
        std::ostringstream hex;
        // Chunk sizes are written in hexadecimal: a body of 200 bytes is announced as "c8". The
        // zero-sized chunk ends the body.
        hex << std::hex << body.size();
        return "Transfer-Encoding: chunked\r\n\r\n" + hex.str() + "\r\n" + body + "\r\n0\r\n\r\n";
    };
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    const std::string invoke = "POST /invoke/ping HTTP/1.1\r\n";
    const std::string json_type = "Content-Type: application/json\r\n";
    // Each case has one reason for refusal and is otherwise in order. The last is a GET, which can
    // carry a body too.
    const Case cases[] = {
        {"no token", invoke + host + json_type + sized(smuggled), 401},
        {"no token, chunked", invoke + host + json_type + chunked(smuggled), 401},
        {"a foreign Host", invoke + "Host: evil.example\r\n" + token + json_type + sized(smuggled), 403},
        {"a foreign Origin", invoke + host + "Origin: http://evil.example\r\n" + token + json_type + sized(smuggled),
         403},
        {"a repeated Host", invoke + host + host + token + json_type + sized(smuggled), 400},
        {"a multipart body",
         invoke + host + token + "Content-Type: multipart/form-data; boundary=x\r\n" + sized(smuggled), 415},
        {"a page without the token", "GET /index.html HTTP/1.1\r\n" + host + sized(smuggled), 401},
    };
    ASSERT_TRUE(client().Delete("/test/commands"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawSocket s(server_->port());
        ASSERT_TRUE(s.connected());
        // No request asks for "Connection: close", so the end of the connection is the bridge's
        // own doing. If it stayed open with the body unread, the ping inside would be taken as the
        // next request and add a second status.
        ASSERT_TRUE(s.send(c.request));
        // One answer, then the connection ends: the body is not parsed.
        EXPECT_EQ(statuses(s.receive_all(std::chrono::seconds(5))), std::vector<int>{c.status});
        EXPECT_TRUE(s.peer_closed());
    }
    auto log = client().Get("/test/commands");
    ASSERT_TRUE(log);
    // An empty log shows that neither the refused requests nor the pings in their bodies reached
    // the dispatcher.
    EXPECT_EQ(log->body, "[]");
}

// An unknown path gets the page with status 200, whereas an unknown command gets 404.
TEST_F(BridgeServer, UnknownPathsAnswerThePage) {
    auto r = client().Get("/sessions/recent");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/html");
}

} // namespace
} // namespace bridge
