/*
 * Checks the application's embedded pages, its permission table and its identity data. The asset
 * tests compress small contents with Brotli, build a sorted table from them and ask for paths, so
 * the decoding, the fallbacks and the content types are exercised without the real files. One
 * further test runs over the table that is really embedded. The remaining tests call the
 * permission, context and version functions directly and compare the results with fixed values.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <string>
#include <vector>

#include "app_context/assets.hpp"
#include "app_context/context.hpp"
#include "app_context/permissions.hpp"

namespace app_context {
namespace {

// The encoder reads `size` as the room in the buffer and overwrites it with the length it used.
// The string is cut to that length afterwards, or the stream would carry trailing zeros.
std::string compress(const std::string& s) {
    std::size_t size = BrotliEncoderMaxCompressedSize(s.size()) + 16;
    std::string out(size, '\0');
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                                      reinterpret_cast<const uint8_t*>(s.data()), &size,
                                      reinterpret_cast<uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

// A small table shaped like the real one, built at test time.
class AssetTable : public ::testing::Test {
protected:
    void add(std::string key, std::string content) {
        keys_.push_back(std::move(key));
        streams_.push_back(compress(content));
    }
    // Each entry points into the bytes of streams_, so all calls of add come first: a growing
    // vector moves its strings and could leave the pointers dangling. The fixture has to outlive
    // the returned Assets for the same reason.
    Assets build() {
        table_.clear();
        for (std::size_t i = 0; i < keys_.size(); ++i)
            table_.push_back(
                {keys_[i], reinterpret_cast<const unsigned char*>(streams_[i].data()), streams_[i].size()});
        // Keeps the key order that the embedded table is also tested for, whatever order the
        // entries were added in.
        std::sort(table_.begin(), table_.end(), [](auto& a, auto& b) { return a.key < b.key; });
        return Assets(table_);
    }
    void SetUp() override {
        add("/index.html", "<!doctype html><div id=\"root\"></div>");
        add("/assets/index-DVNgRePO.js", "console.log('app')");
        add("/assets/index-CJUCmPuE.css", "body{}");
        add("/vqm_logo.svg", "<svg/>");
        add("/assets/128x128-etDRGMiG.png", std::string("\x89PNG\r\n\x1a\n", 8) + "rest");
        // The explicit length is needed because the literal starts with a zero byte; read as a C
        // string it would be empty and only "glyphs" would remain.
        add("/assets/SpaceGrotesk-Light-C1Nqs_QU.ttf", std::string("\x00\x01\x00\x00", 4) + "glyphs");
        add("/docs.html", "docs page");
        add("/guide/index.html", "guide page");
        add("/blob", "opaque");
    }
    std::vector<std::string> keys_, streams_;
    std::vector<StoredAsset> table_;
};

TEST_F(AssetTable, ResolvesRequestPathsInLookupOrder) {
    const Assets assets = build();
    struct Case {
        const char* path;
        const char* key;
        const char* type;
    };
    // The exact key comes first, then the path with ".html", then its "/index.html", and at last
    // the root page. "%76" decodes to "v" and finds the logo, while the malformed "%zz" ends at
    // the root page like any unknown path.
    const Case cases[] = {
        {"/", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        {"/assets/index-DVNgRePO.js", "/assets/index-DVNgRePO.js", "text/javascript"},
        {"/assets/index-CJUCmPuE.css", "/assets/index-CJUCmPuE.css", "text/css"},
        {"/vqm_logo.svg", "/vqm_logo.svg", "image/svg+xml"},
        {"/assets/128x128-etDRGMiG.png", "/assets/128x128-etDRGMiG.png", "image/png"},
        {"/assets/SpaceGrotesk-Light-C1Nqs_QU.ttf", "/assets/SpaceGrotesk-Light-C1Nqs_QU.ttf", "font/ttf"},
        {"/blob", "/blob", "application/octet-stream"},
        {"/docs", "/docs.html", "text/html"},
        {"/docs/", "/docs.html", "text/html"},
        {"/guide", "/guide/index.html", "text/html"},
        {"/no/such/file.js", "/index.html", "text/html"},
        {"/%76qm_logo.svg", "/vqm_logo.svg", "image/svg+xml"},
        {"/bad%zzescape", "/index.html", "text/html"},
        {"//", "/index.html", "text/html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = assets.resolve(c.path);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->key, c.key);
        EXPECT_EQ(r->content_type, c.type);
        EXPECT_EQ(r->bytes, *assets.lookup(c.key));
    }
    // The loop compares resolve with lookup, which would agree even if both decoded wrongly. This
    // pins the decoded text itself.
    EXPECT_EQ(assets.lookup("/assets/index-DVNgRePO.js"), "console.log('app')");
}

// The fallbacks belong to resolve. Here the missing ".html", the missing leading slash and the
// different case each find nothing.
TEST_F(AssetTable, LookupIsExactMatchOnly) {
    const Assets assets = build();
    EXPECT_FALSE(assets.lookup("/docs").has_value());
    EXPECT_FALSE(assets.lookup("index.html").has_value());
    EXPECT_FALSE(assets.lookup("/INDEX.HTML").has_value());
}

TEST_F(AssetTable, MissingPageAndBrokenStreamAreErrorsNotCrashes) {
    // Drops the entries of SetUp, so there is no "/index.html" left to fall back to and a missing
    // path has to give an error.
    keys_.clear();
    streams_.clear();
    add("/a.js", "x");
    // Pushed directly rather than through add, which would compress the text into a valid stream.
    keys_.push_back("/broken.js");
    streams_.push_back("not a brotli stream at all");
    const Assets assets = build();
    EXPECT_FALSE(assets.resolve("/").has_value());
    EXPECT_FALSE(assets.resolve("/missing").has_value());
    EXPECT_FALSE(assets.resolve("/broken.js").has_value());
    EXPECT_TRUE(assets.resolve("/a.js").has_value());
}

TEST(EmbeddedAssets, TableIsSortedAndHoldsThePage) {
    const auto table = embedded_assets();
    ASSERT_FALSE(table.empty());
    EXPECT_TRUE(std::is_sorted(table.begin(), table.end(), [](auto& a, auto& b) { return a.key < b.key; }));
    const Assets assets(table);
    auto page = assets.resolve("/");
    ASSERT_TRUE(page.has_value());
    EXPECT_NE(page->bytes.find("id=\"root\""), std::string::npos);
    EXPECT_NE(page->bytes.find("You need to enable JavaScript to run this app."), std::string::npos);
    // Every entry decodes.
    for (const auto& e : table) EXPECT_TRUE(assets.lookup(e.key).has_value()) << e.key;
    const auto icon = embedded_window_icon();
    // Stops the test before the next line reads four bytes from an icon that is too short.
    ASSERT_GT(icon.size(), 8u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(icon.data()), 4), "\x89PNG");
}

// An empty refusal means the call is allowed. The keys match as a whole: an empty command or one
// trailing space is refused, and so is a command that the table does not list.
TEST(PermissionGate, AllowsTheTableForTheMainWindowOnly) {
    const PermissionTable table = default_permissions();
    const Caller main{"main", true};
    struct Case {
        const char* key;
        bool allowed;
    };
    const Case cases[] = {
        {"plugin:window|set_min_size", true},    {"plugin:window|set_title", false},
        {"plugin:window|center", false},         {"plugin:webview|create_webview_window", true},
        {"plugin:updater|check", true},          {"plugin:store|get", true},
        {"plugin:positioner|move_window", true}, {"plugin:opener|open_path", true},
        {"plugin:process|restart", true},        {"plugin:fs|read_file", false},
        {"plugin:shell|execute", false},         {"plugin:window|", false},
        {"plugin:window|set_min_size ", false},  {"analyze_audio", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(table.refusal(c.key, main).empty(), c.allowed);
    }
    // A listed command is still refused when the window label differs or the caller's second field
    // is false.
    EXPECT_NE(table.refusal("plugin:window|set_min_size", {"other", true}), "");
    EXPECT_NE(table.refusal("plugin:window|set_min_size", {"main", false}), "");
    EXPECT_NE(table.refusal("plugin:window|set_title", main).find("plugin:window|set_title"), std::string::npos);
}

TEST(PermissionGate, OpenerScopeCoversWebAndMailLinksOnly) {
    const PermissionTable table = default_permissions();
    EXPECT_TRUE(table.opener_may_open("https://example.org/x"));
    EXPECT_TRUE(table.opener_may_open("http://example.org"));
    EXPECT_TRUE(table.opener_may_open("mailto:a@b.c"));
    EXPECT_TRUE(table.opener_may_open("tel:123"));
    EXPECT_FALSE(table.opener_may_open("file:///etc/passwd"));
    EXPECT_FALSE(table.opener_may_open("javascript:alert(1)"));
    // Begins with "http" but is another scheme, so a bare prefix test on "http" would wrongly let
    // it through.
    EXPECT_FALSE(table.opener_may_open("httpx://a"));
}

TEST(Context, BuildsIdentityWindowAndFeed) {
    const AppContext ctx = build_context(embedded_assets(), embedded_window_icon());
    EXPECT_EQ(ctx.product_name, "tarvix");
    EXPECT_EQ(ctx.version.text(), "1.0.26");
    EXPECT_EQ(ctx.package.package_name, "VQM-tarvix");
    EXPECT_EQ(ctx.window.label, "main");
    EXPECT_EQ(ctx.window.title, "");
    EXPECT_EQ(ctx.window.inner_width, 1);
    EXPECT_EQ(ctx.updater.pubkey.size(), 152u);
    const std::string url = update_feed_url(ctx.updater, ctx.version, "linux", "x86_64");
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // without scanning the rest.
    EXPECT_EQ(url.rfind("https://", 0), 0u);
    const std::string tail = "/update/quorvath/vqm-tarvix/linux-x86_64/1.0.26";
    // Guards the subtraction below, which would wrap for a URL shorter than the tail.
    ASSERT_GE(url.size(), tail.size());
    EXPECT_EQ(url.substr(url.size() - tail.size()), tail);
    // An empty icon is refused by an exception, not by a context without an icon.
    EXPECT_THROW(build_context(embedded_assets(), {}), std::invalid_argument);
}

TEST(Context, VersionParsingIsStrict) {
    EXPECT_EQ(parse_version("1.0.26").text(), "1.0.26");
    // The pre-release part is kept in the text and the build part after "+" is dropped.
    EXPECT_EQ(parse_version("2.1.0-beta.1+abc").text(), "2.1.0-beta.1");
    for (const char* bad : {"", "1", "1.0", "1.0.", "01.0.0", "1.0.0-", "1.0.0+", "a.b.c", "1.0.0 "})
        EXPECT_THROW(parse_version(bad), std::invalid_argument) << bad;
}

// Numeric parts compare as numbers, so 1.0.9 is below 1.0.26 and beta.2 below beta.11, where
// comparing text would turn both around. A pre-release comes before its release. Both directions
// are tested, so a comparison that always answers "less" fails.
TEST(Context, VersionsCompareBySemanticPrecedence) {
    // Each is below the next.
    const char* order[] = {"1.0.9",         "1.0.26-alpha",   "1.0.26-alpha.1", "1.0.26-alpha.beta",
                           "1.0.26-beta.2", "1.0.26-beta.11", "1.0.26-rc.1",    "1.0.26",
                           "1.0.27",        "1.1.0",          "10.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
        EXPECT_LT(compare_versions(parse_version(order[i]), parse_version(order[i + 1])), 0) << order[i];
        EXPECT_GT(compare_versions(parse_version(order[i + 1]), parse_version(order[i])), 0) << order[i];
    }
    EXPECT_EQ(compare_versions(parse_version("1.0.27+build.5"), parse_version("1.0.27")), 0);
}

} // namespace
} // namespace app_context
