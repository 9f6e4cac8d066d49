#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "bridge/bridge.hpp"

namespace bridge {
namespace {

using nlohmann::json;

class BridgeServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = std::filesystem::temp_directory_path() / ("tarvix-bridge-" + std::to_string(::getpid()));
        context_ = new app_context::AppContext(
            app_context::build_context(app_context::embedded_assets(), app_context::embedded_window_icon()));
        server_ = new Bridge(*context_, folder_.string());
        ASSERT_TRUE(server_->bind());
        thread_ = new std::thread([] { server_->serve(); });
        // Wait until it accepts.
        for (int i = 0; i < 200; ++i) {
            httplib::Client c("127.0.0.1", server_->port());
            if (c.Get("/")) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    static void TearDownTestSuite() {
        server_->stop();
        thread_->join();
        delete thread_;
        delete server_;
        delete context_;
        std::filesystem::remove_all(folder_);
    }

    httplib::Client client() {
        httplib::Client c("127.0.0.1", server_->port());
        c.set_default_headers({{"X-Tarvix-Token", server_->token()}});
        return c;
    }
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
    EXPECT_NE(make_token(), make_token());
    EXPECT_EQ(server_->url(), "http://127.0.0.1:" + std::to_string(server_->port()) + "/?token=" + server_->token());
}

TEST_F(BridgeServer, EveryRequestNeedsTheToken) {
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
    EXPECT_EQ(with_cookie->get_header_value("Set-Cookie"), "");
}

TEST_F(BridgeServer, OtherOriginsAndHostsAreRefused) {
    auto c = client();
    auto foreign = c.Post("/invoke/ping", {{"Origin", "http://evil.example"}}, "{}", "application/json");
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 403);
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
    auto cancelled = invoke("plugin:dialog|open", {{"options", {{"title", "Again"}}}});
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(json::parse(cancelled->body), json({{"ok", nullptr}}));
    auto asked = client().Get("/test/dialog");
    ASSERT_TRUE(asked);
    const json requests = json::parse(asked->body);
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
            received.append(data, len);
            if (received.find("event: cloud_stats\n") != std::string::npos) {
                done = true;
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
    reader.join();
    ASSERT_TRUE(done);
    EXPECT_NE(received.find("event: cloud_stats\ndata: {\"grain_count\":3}\n\n"), std::string::npos);
}

TEST_F(BridgeServer, UnknownPathsAnswerThePage) {
    auto r = client().Get("/sessions/recent");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/html");
}

} // namespace
} // namespace bridge
