/*
 * Feeds HTTP status codes and body texts straight to read_feed, with no network, and checks which
 * of three answers comes back: NoUpdate, FeedError or Release. One table drives most of this: a
 * row's expected text selects the variant alternative to look for and the detail to compare. A
 * second test checks the optional notes and date. The last one turns to minisign texts and checks
 * that malformed keys and signatures come back as failed results.
 */
#include <gtest/gtest.h>

#include "platform/updater/feed.hpp"
#include "platform/updater/minisign.hpp"

namespace platform::updater {
namespace {

const app_context::Version kCurrent = app_context::parse_version("1.0.26");

struct FeedCase {
    const char* name;
    long status;
    const char* body;
    const char* expect; // "none", "error: <part>" or the offered url
};

TEST(ReleaseFeed, AnswersAreReadAsTheFacilityPromises) {
    // The "older" row needs a numeric comparison: as text "1.0.9" sorts after "1.0.26", but 9 is
    // less than 26, so no update is offered. Where a url stands both at the top level and in the
    // platform entry, they differ, so the url shows which one was taken.
    const FeedCase cases[] = {
        {"no content", 204, "", "none"},
        {"server error", 500, "{}", "error: HTTP status 500"},
        {"not json", 200, "{\"version\": ", "error: not JSON"},
        {"not an object", 200, "[1]", "error: not a release object"},
        {"no version", 200, R"({"url":"https://a/p","signature":"s"})", "error: no \"version\""},
        {"bad version", 200, R"({"version":"1.0","url":"https://a/p","signature":"s"})", "error: not a semantic"},
        {"same", 200, R"({"version":"1.0.26","url":"https://a/p","signature":"s"})", "none"},
        {"older", 200, R"({"version":"1.0.9","url":"https://a/p","signature":"s"})", "none"},
        {"pre-release of current", 200, R"({"version":"1.0.26-rc.1","url":"https://a/p","signature":"s"})", "none"},
        {"newer at top level", 200, R"({"version":"1.0.27","url":"https://a/top","signature":"s"})", "https://a/top"},
        {"platform entry first", 200,
         R"({"version":"1.0.27","url":"https://a/top","signature":"s",
             "platforms":{"linux-x86_64":{"url":"https://a/linux","signature":"t"}}})",
         "https://a/linux"},
        {"other platforms only", 200,
         R"({"version":"1.0.27","platforms":{"darwin-x86_64":{"url":"https://a/mac","signature":"t"}}})",
         "error: no package for linux-x86_64"},
        {"entry without signature", 200,
         R"({"version":"1.0.27","platforms":{"linux-x86_64":{"url":"https://a/linux"}}})",
         "error: no package for linux-x86_64"},
        {"notes not text", 200, R"({"version":"2.0.0","notes":5,"url":"https://a/p","signature":"s"})",
         "error: \"notes\""},
        {"too deep", 200,
         "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
         "[[[[[[[[[[[[[[[[[[[[[[[",
         "error: not JSON"},
    };
    for (const FeedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const FeedAnswer answer = read_feed(c.status, c.body, "linux-x86_64", kCurrent);
        const std::string expect = c.expect;
        if (expect == "none") {
            EXPECT_TRUE(std::holds_alternative<NoUpdate>(answer));
        } else if (expect.rfind("error: ", 0) == 0) {
            // ASSERT stops the test here, because std::get on the wrong alternative would throw
            // and hide the row's name.
            ASSERT_TRUE(std::holds_alternative<FeedError>(answer));
            // Skips the 7 characters of "error: ", so "error: not JSON" looks for "not JSON"
            // anywhere in the message.
            EXPECT_NE(std::get<FeedError>(answer).message.find(expect.substr(7)), std::string::npos)
                << std::get<FeedError>(answer).message;
        } else {
            ASSERT_TRUE(std::holds_alternative<Release>(answer));
            EXPECT_EQ(std::get<Release>(answer).url, expect);
        }
    }
}

TEST(ReleaseFeed, NotesAndDateAreCarriedAndMayBeAbsent) {
    auto with = read_feed(200, R"({"version":"1.0.27","notes":"# New","pub_date":"2026-12-01T10:00:00Z",
                                   "url":"https://a/p","signature":"s"})",
                          "linux-x86_64", kCurrent);
    ASSERT_TRUE(std::holds_alternative<Release>(with));
    EXPECT_EQ(std::get<Release>(with).notes, "# New");
    EXPECT_EQ(std::get<Release>(with).date, "2026-12-01T10:00:00Z");
    auto without =
        read_feed(200, R"({"version":"1.0.27","url":"https://a/p","signature":"s"})", "linux-x86_64", kCurrent);
    ASSERT_TRUE(std::holds_alternative<Release>(without));
    // Absent fields must stay empty optionals, which differ from an empty text.
    EXPECT_FALSE(std::get<Release>(without).notes.has_value());
    EXPECT_FALSE(std::get<Release>(without).date.has_value());
}

TEST(MinisignText, MalformedKeysAndSignaturesAreRefused) {
    for (const char* key : {"", "RWQ", "not base64 at all!", "dW50cnVzdGVkIGNvbW1lbnQ6IHgK"})
        EXPECT_FALSE(parse_public_key(key).ok()) << key;
    // The second text has the four lines of a signature file but far too little data in lines two
    // and four, so checking the layout alone would not refuse it.
    for (const char* sig : {"", "untrusted comment: x\nRWQ\ntrusted comment: y\nAAAA\n", "QUJD"})
        EXPECT_FALSE(parse_signature(sig).ok()) << sig;
}

} // namespace
} // namespace platform::updater
