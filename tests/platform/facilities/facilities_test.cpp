/*
 * Drives the command layer with string keys and JSON arguments, as a calling window would, and
 * checks both the JSON reply and what reaches the host. A recording host stands in for the real
 * window and turns its actions into text lines, so a test can compare a whole sequence or prove
 * that nothing happened. The fixture wires context, stores, host and facilities together over a
 * temporary folder. Later tests cover locale names, the detection of GPU render nodes, and the
 * updater over scripted HTTP answers, where replies have to be queued before the check that
 * consumes them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "platform/facilities/facilities.hpp"
#include "platform/os/os_info.hpp"
#include "platform/updater/scripted_http.hpp"

namespace platform::facilities {
namespace {

using nlohmann::json;

// Actions append one line to calls, in the order they arrive; the size, scale and flag getters
// return fixed values and leave no line. Dialog requests go to scripted, which keeps its own list,
// so they do not show up in calls.
class RecordingHost final : public Host {
public:
    std::vector<std::string> calls;
    dialogs::ScriptedDialogs scripted;
    // The empty string returned here means "no error" to the commands, so the recorded actions
    // succeed.
    std::string note(std::string c) {
        calls.push_back(std::move(c));
        return {};
    }
    std::string set_size(Size s) override {
        // The casts to int drop any fraction, which keeps the expected text short: a logical 1678
        // by 946 becomes "set_size 1678x946 logical".
        return note("set_size " + std::to_string(int(s.width)) + "x" + std::to_string(int(s.height)) +
                    (s.logical ? " logical" : " physical"));
    }
    std::string set_min_size(std::optional<Size> s) override {
        // The height is left out of the line, so 1440 by 900 is recorded as "set_min_size 1440"
        // and a wrong height would go unnoticed here.
        return note(s ? "set_min_size " + std::to_string(int(s->width)) : "set_min_size none");
    }
    std::string set_background_color(Rgba c) override {
        return note("bg " + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," +
                    std::to_string(c.a));
    }
    std::string set_flag(WindowFlag f, bool on) override {
        // Records the enumerator's number, so reordering WindowFlag changes the expected lines;
        // always-on-top is the "flag 0" in the start-up test.
        return note("flag " + std::to_string(int(f)) + (on ? " on" : " off"));
    }
    std::optional<bool> flag(WindowFlag) override { return true; }
    std::string window_action(std::string_view a) override { return note(std::string(a)); }
    std::string center() override { return note("center"); }
    Size inner_size() override { return {1678, 946, false}; }
    Size outer_size() override { return {1678, 980, false}; }
    double scale_factor() override { return 1.0; }
    // std::to_string prints a double with six decimals, hence "zoom 1.250000" for 1.25.
    std::string set_zoom(double z) override { return note("zoom " + std::to_string(z)); }
    std::string set_webview_background_color(Rgba) override { return note("webview bg"); }
    void emit(std::string_view e, std::string p) override { note("emit " + std::string(e) + " " + p); }
    std::string open_url(const std::string& u) override { return note("open_url " + u); }
    std::string open_path(const std::string& p) override { return note("open_path " + p); }
    std::string reveal_item_in_dir(const std::string& p) override { return note("reveal " + p); }
    void exit(int code) override { note("exit " + std::to_string(code)); }
    void restart(const std::string& executable) override { note("restart " + executable); }
    dialogs::Dialogs& dialogs() override { return scripted; }
};

// Builds a fresh set of objects for each test. The folder name holds the process id, so parallel
// test processes stay apart, while tests within one process share the name and depend on the
// destructor to clear it.
class FacilityCalls : public ::testing::Test {
protected:
    FacilityCalls()
        : dir_(std::filesystem::temp_directory_path() / ("tarvix-fac-" + std::to_string(::getpid()))),
          context_(app_context::build_context(app_context::embedded_assets(), app_context::embedded_window_icon())),
          stores_(dir_),
          facilities_(context_, stores_, host_) {}
    ~FacilityCalls() override { std::filesystem::remove_all(dir_); }

    // By default the caller is the main window with its second field true, the combination that
    // the permission table accepts. Tests of refusals pass another caller or go to facilities_
    // directly.
    lib::CommandReply call(const std::string& key, const json& args = json::object(),
                           app_context::Caller caller = {"main", true}) {
        return facilities_.call(key, args.dump(), caller);
    }
    // For calls that must succeed. A failed call is reported but does not stop the test, and
    // yields a JSON null; since null is also a valid answer, the EXPECT_TRUE is what tells the two
    // apart.
    json value(const std::string& key, const json& args = json::object()) {
        auto r = call(key, args);
        EXPECT_TRUE(r.ok) << key << ": " << r.body;
        return r.ok ? json::parse(r.body) : json();
    }

    // The order of these members matters: facilities_ is built from the context, stores and host,
    // so it has to come after them, and it is destroyed before them.
    std::filesystem::path dir_;
    app_context::AppContext context_;
    settings::Stores stores_;
    RecordingHost host_;
    Facilities facilities_;
};

TEST_F(FacilityCalls, RefusesWhatThePermissionTableDoesNotGrant) {
    struct Case {
        const char* key;
        app_context::Caller caller;
    };
    // The first three keys are refused even for the main window. The last two use a key that is
    // granted to it, once with another label and once with the second field false, so there the
    // caller alone causes the refusal.
    const Case cases[] = {
        {"plugin:window|set_title", {"main", true}},     {"plugin:window|center", {"main", true}},
        {"plugin:fs|read_text_file", {"main", true}},    {"plugin:window|set_min_size", {"other", true}},
        {"plugin:window|set_min_size", {"main", false}},
    };
    for (const Case& c : cases) {
        // These arguments would be valid for set_min_size, so a failure cannot be put down to bad
        // input. The error has to name the refused key.
        auto r = facilities_.call(c.key, R"({"value":{"width":1,"height":1}})", c.caller);
        EXPECT_FALSE(r.ok) << c.key;
        EXPECT_NE(r.body.find(c.key), std::string::npos) << r.body;
    }
    EXPECT_TRUE(host_.calls.empty()); // nothing reached the window
}

TEST_F(FacilityCalls, WindowStartUpSequenceReachesTheHost) {
    // The short colour form doubles each digit: #222 is #222222, and 0x22 is 34. Without an alpha
    // part the colour is opaque, which gives "bg 34,34,34,255".
    value("plugin:window|set_background_color", {{"color", "#222"}});
    // The size comes wrapped in its unit here and bare in the next call; both shapes have to be
    // accepted.
    value("plugin:window|set_size", {{"label", "main"}, {"value", {{"Logical", {{"width", 1678}, {"height", 946}}}}}});
    value("plugin:window|set_min_size", {{"value", {{"width", 1440}, {"height", 900}}}});
    value("plugin:positioner|move_window", {{"position", "Center"}});
    value("plugin:window|set_always_on_top", {{"value", false}});
    value("plugin:webview|set_webview_zoom", {{"value", 1.25}});
    const std::vector<std::string> expected = {
        "bg 34,34,34,255", "set_size 1678x946 logical", "set_min_size 1440", "center", "flag 0 off", "zoom 1.250000"};
    // Compares the whole list, so a missing, extra or reordered host call fails. The inner_size
    // query that follows leaves no line.
    EXPECT_EQ(host_.calls, expected);
    EXPECT_EQ(value("plugin:window|inner_size"), json({{"width", 1678}, {"height", 946}}));
}

TEST_F(FacilityCalls, BadArgumentsAreClearErrors) {
    struct Case {
        const char* key;
        const char* args;
    };
    // Each case breaks one thing: a negative or missing size, a two-digit colour, a string for a
    // flag, a zoom of zero, an unknown store id, a path that climbs out of the folder, a missing
    // message, an unsupported position, and log arguments that are an array or no JSON at all.
    const Case cases[] = {
        {"plugin:window|set_size", R"({"value":{"width":-5,"height":3}})"},
        {"plugin:window|set_size", R"({})"},
        {"plugin:window|set_background_color", R"({"color":"#12"})"},
        {"plugin:window|set_resizable", R"({"value":"yes"})"},
        {"plugin:webview|set_webview_zoom", R"({"value":0})"},
        {"plugin:store|get", R"({"rid":999,"key":"x"})"},
        {"plugin:store|load", R"({"path":"../../etc/passwd"})"},
        {"plugin:dialog|message", R"({})"},
        {"plugin:positioner|move_window", R"({"position":"TrayCenter"})"},
        {"plugin:log|log", R"([1,2])"},
        {"plugin:log|log", R"(not json)"},
    };
    for (const Case& c : cases) {
        // Goes past the fixture's call helper, which takes a json value and could not pass on text
        // that does not parse.
        auto r = facilities_.call(c.key, c.args, {"main", true});
        EXPECT_FALSE(r.ok) << c.key << " " << c.args;
        EXPECT_FALSE(r.body.empty());
    }
    // Arguments are checked before the host is touched, so a rejected call leaves no partial
    // effect.
    EXPECT_TRUE(host_.calls.empty());
}

TEST_F(FacilityCalls, StoreRoundTripThroughCommands) {
    const json rid = value("plugin:store|load", {{"path", "settings.json"}});
    ASSERT_TRUE(rid.is_number_unsigned());
    EXPECT_EQ(value("plugin:store|get_store", {{"path", "settings.json"}}), rid);
    // A get answers with a pair of value and presence, so a missing key, [null, false], can be
    // told from a key that is present.
    EXPECT_EQ(value("plugin:store|get", {{"rid", rid}, {"key", "zoom"}}), json::array({nullptr, false}));
    value("plugin:store|set", {{"rid", rid}, {"key", "zoom"}, {"value", 1.1}});
    EXPECT_EQ(value("plugin:store|get", {{"rid", rid}, {"key", "zoom"}}), json::array({1.1, true}));
    EXPECT_EQ(value("plugin:store|length", {{"rid", rid}}), 1);
    value("plugin:store|save", {{"rid", rid}});
    EXPECT_TRUE(std::filesystem::exists(dir_ / "settings.json"));
    // Closing gives up the loaded store but not its file: get_store then answers null, and loading
    // the path again brings back the saved 1.1.
    value("plugin:resources|close", {{"rid", rid}});
    EXPECT_EQ(value("plugin:store|get_store", {{"path", "settings.json"}}), json(nullptr));
    const json again = value("plugin:store|load", {{"path", "settings.json"}});
    EXPECT_EQ(value("plugin:store|get", {{"rid", again}, {"key", "zoom"}}), json::array({1.1, true}));
}

TEST_F(FacilityCalls, ResourceIdsBeyond32BitsNameNoStore) {
    const json rid = value("plugin:store|load", {{"path", "settings.json"}});
    // The aliased id below is worked out for store id 1, so the test has to stop if the first
    // store gets another number.
    ASSERT_EQ(rid, 1);
    value("plugin:store|set", {{"rid", rid}, {"key", "zoom"}, {"value", 1.1}});
    // 2^32 + 1 is 4294967297, whose low 32 bits are 1. An id cut down to 32 bits would hit the
    // open store, and the calls below would read, clear or close it.
    const std::uint64_t aliased = (std::uint64_t{1} << 32) + 1;
    for (const char* key : {"plugin:store|get", "plugin:store|clear", "plugin:resources|close"}) {
        auto r = call(key, {{"rid", aliased}, {"key", "zoom"}});
        EXPECT_FALSE(r.ok) << key;
    }
    // The value is still there, so neither the refused clear nor the refused close touched the
    // real store.
    EXPECT_EQ(value("plugin:store|get", {{"rid", rid}, {"key", "zoom"}}), json::array({1.1, true}));
}

TEST_F(FacilityCalls, DialogsAnswerWhatWasScripted) {
    // Answers are handed out in the order they were queued. The first field carries the chosen
    // paths for open and save, with nullopt for a cancel; the second is the yes or no for ask and
    // confirm.
    host_.scripted.queue({std::vector<std::string>{"/tmp/a.wav", "/tmp/b.wav"}, false});
    host_.scripted.queue({std::nullopt, false});
    host_.scripted.queue({std::nullopt, true});
    const json filters = {{{"name", "Audio"}, {"extensions", {"wav", "aiff"}}}};
    EXPECT_EQ(value("plugin:dialog|open", {{"options", {{"title", "Open"}, {"multiple", true}, {"filters", filters}}}}),
              json({"/tmp/a.wav", "/tmp/b.wav"}));
    EXPECT_EQ(value("plugin:dialog|save", {{"options", {{"title", "Save"}}}}), json(nullptr));
    EXPECT_EQ(value("plugin:dialog|ask", {{"message", "Replace?"}, {"kind", "warning"}}), json(true));
    EXPECT_EQ(value("plugin:dialog|confirm", {{"message", "Again?"}}), json(false)); // nothing queued
    // confirm is recorded as "ask:" too, because both commands end in the same dialog request.
    const std::vector<std::string> asked = {"open: Open", "save: Save", "ask: Replace?", "ask: Again?"};
    EXPECT_EQ(host_.scripted.requests(), asked);
}

TEST_F(FacilityCalls, OpenerKeepsToItsUrlScope) {
    value("plugin:opener|open_url", {{"url", "https://example.org"}});
    EXPECT_FALSE(call("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}).ok);
    EXPECT_FALSE(call("plugin:opener|open_url", {{"url", "smb://host/share"}}).ok);
    // One line only: the file and smb addresses were refused before they got to the host.
    EXPECT_EQ(host_.calls, std::vector<std::string>{"open_url https://example.org"});
}

TEST_F(FacilityCalls, AppOsEventAndProcessQueries) {
    EXPECT_EQ(value("plugin:app|version"), "1.0.26");
    EXPECT_EQ(value("plugin:os|platform"), "linux");
    EXPECT_EQ(value("plugin:os|family"), "unix");
    EXPECT_TRUE(value("plugin:event|listen", {{"event", "cloud_stats"}}).is_number());
    value("plugin:event|emit", {{"event", "ping"}, {"payload", {{"a", 1}}}});
    // The recording host notes the exit code and returns, so the test process lives on to check
    // it.
    value("plugin:process|exit", {{"code", 3}});
    const std::vector<std::string> expected = {"emit ping {\"a\":1}", "exit 3"};
    EXPECT_EQ(host_.calls, expected);
    // Granted but not served here: a clear error, not a crash.
    auto r = call("plugin:tray|new");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.body.find("not available"), std::string::npos);
}

TEST(OsInfo, LocaleFromEnvironmentNames) {
    // The underscore becomes a hyphen, and the character set after the dot or the modifier after
    // the at sign is cut off. C and POSIX name no language, and C.UTF-8 is treated like C.
    EXPECT_EQ(os::bcp47_from_posix_locale("en_US.UTF-8"), "en-US");
    EXPECT_EQ(os::bcp47_from_posix_locale("de_DE@euro"), "de-DE");
    EXPECT_EQ(os::bcp47_from_posix_locale("fr"), "fr");
    EXPECT_FALSE(os::bcp47_from_posix_locale("C").has_value());
    EXPECT_FALSE(os::bcp47_from_posix_locale("POSIX").has_value());
    EXPECT_FALSE(os::bcp47_from_posix_locale("C.UTF-8").has_value());
}

// A GPU is reachable through a render node; a card node alone (a display
// without a renderer), a file of that name or no folder leaves GL on the
// processor.
TEST(OsInfo, RenderNodeNamesAGpu) {
    namespace fs = std::filesystem;
    const fs::path root = fs::path(::testing::TempDir()) / ("tarvix-dri-" + std::to_string(::getpid()));
    fs::remove_all(root);
    struct Case {
        const char* name;
        std::vector<const char*> nodes; // created as empty files
        bool folder;
        bool gpu;
    };
    // The look-alike has the prefix but no number after it and must not count. A render node
    // counts with or without a card node beside it.
    const Case cases[] = {
        {"no folder", {}, false, false},
        {"empty folder", {}, true, false},
        {"card only", {"card0"}, true, false},
        {"render node", {"card0", "renderD128"}, true, true},
        {"render node alone", {"renderD129"}, true, true},
        {"look-alike name", {"renderD"}, true, false},
    };
    for (const auto& c : cases) {
        // Each case gets a subfolder named after it, so nodes from one cannot leak into the next.
        const fs::path dir = root / c.name;
        if (c.folder) fs::create_directories(dir);
        // These are ordinary files, yet the render node cases expect true, so the name decides and
        // not the kind of file.
        for (const char* n : c.nodes) std::ofstream(dir / n).put('\n');
        EXPECT_EQ(os::has_gpu_render_node(dir), c.gpu) << c.name;
    }
    fs::remove_all(root);
}

} // namespace
} // namespace platform::facilities

namespace platform::facilities {
namespace {

// The update commands over a scripted feed.
TEST(UpdaterFacility, CheckAnswersAnOfferOrNullAndInstallRefusalsAreErrors) {
    const auto context =
        app_context::build_context(app_context::embedded_assets(), app_context::embedded_window_icon());
    const auto dir = std::filesystem::temp_directory_path() / ("tarvix-fac-upd-" + std::to_string(::getpid()));
    settings::Stores stores(dir);
    RecordingHost host;
    auto http = std::make_unique<updater::ScriptedHttp>();
    // Taken before the unique_ptr is moved into the updater. The updater then owns the object, so
    // this reference holds for as long as updates lives.
    updater::ScriptedHttp& feed = *http;
    updater::Settings s = updater::settings_from_context(context);
    EXPECT_EQ(s.feed_url, ""); // the build's placeholder host under ".invalid": no feed, no look-up
    EXPECT_EQ(updater::Updater(s, std::make_unique<updater::ScriptedHttp>()).check(std::chrono::seconds(1)).error,
              "no release feed is configured");
    // Sets a feed address by hand, since the context yields none. It has to be set before the
    // updater is built from these settings.
    s.feed_url = app_context::update_feed_url(context.updater, context.version, "linux", os::current().arch);
    s.executable = "/usr/bin/env"; // a system install
    updater::Updater updates(s, std::move(http));
    Facilities facilities(context, stores, host, &updates);
    auto call = [&](const char* key, const char* args) { return facilities.call(key, args, {"main", true}); };

    // Status 204 is the feed's way of saying there is nothing newer, and the command answers null,
    // which is not an error.
    feed.answer(s.feed_url, {"", 204, ""});
    auto none = call("plugin:updater|check", R"({"timeout":5000})");
    ASSERT_TRUE(none.ok) << none.body;
    EXPECT_EQ(none.body, "null");

    // 1.0.27 is above the running 1.0.26, so this becomes an offer. The feed's notes come out as
    // body, and the date is null because the feed gave none.
    feed.answer(s.feed_url,
                {"", 200, R"({"version":"1.0.27","notes":"Fixes","url":"https://a/p.tar.gz","signature":"s"})"});
    auto offered = call("plugin:updater|check", R"({"timeout":5000})");
    ASSERT_TRUE(offered.ok) << offered.body;
    const json offer = json::parse(offered.body);
    EXPECT_EQ(offer["version"], "1.0.27");
    EXPECT_EQ(offer["body"], "Fixes");
    EXPECT_TRUE(offer["date"].is_null());
    ASSERT_TRUE(offer["rid"].is_number_unsigned());

    feed.answer(s.feed_url, {"", 500, ""});
    EXPECT_FALSE(call("plugin:updater|check", R"({"timeout":5000})").ok);
    // A timeout that is not a number is turned down before any request goes out, which is why this
    // check is missing from the count of three below.
    EXPECT_FALSE(call("plugin:updater|check", R"({"timeout":"soon"})").ok);

    const std::string install_args = "{\"rid\":" + offer["rid"].dump() + "}";
    // The refusal names the system install, so the offer's id was still accepted after the failed
    // checks in between, and the location of the executable stopped the update.
    auto refused = facilities.call("plugin:updater|download_and_install", install_args, {"main", true});
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.body.find("system install"), std::string::npos) << refused.body;
    EXPECT_EQ(feed.requests().size(), 3u); // the three checks that ran: nothing was downloaded
    // The request path ends in platform, architecture and running version, so the feed can decide
    // whether there is something newer.
    const std::string tail = "/linux-" + os::current().arch + "/1.0.26";
    EXPECT_EQ(feed.requests().front().substr(feed.requests().front().size() - tail.size()), tail);
    EXPECT_EQ(feed.requests().front().rfind("https://", 0), 0u);

    for (const char* alone : {"plugin:updater|download", "plugin:updater|install"})
        EXPECT_FALSE(facilities.call(alone, install_args, {"main", true}).ok) << alone;

    EXPECT_TRUE(call("plugin:process|restart", "{}").ok);
    EXPECT_EQ(host.calls.back(), "restart "); // no update installed: the running program
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace platform::facilities
