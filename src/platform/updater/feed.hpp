#pragma once
// The release feed's answer: what a check offers, read from the HTTP status
// and body. Pure; no network.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app_context/context.hpp"

namespace platform::updater {

// The largest feed answer read; a longer one fails the check.
inline constexpr std::size_t kMaxFeedBytes = std::size_t{1} << 20;

struct Release {
    app_context::Version version;
    std::string version_text;        // as the feed wrote it
    std::optional<std::string> date; // "pub_date"
    std::optional<std::string> notes;
    std::string url;       // of the package
    std::string signature; // minisign signature text (or its Base64)
};

struct NoUpdate {};
struct FeedError {
    std::string message;
};

using FeedAnswer = std::variant<NoUpdate, Release, FeedError>;

// 204 -> NoUpdate; another status outside 200..299, a body that is not a
// release object, or no {url, signature} under platforms[`platform_key`] nor
// at the top level -> FeedError; a version not above `current` -> NoUpdate.
FeedAnswer read_feed(long status, std::string_view body, std::string_view platform_key,
                     const app_context::Version& current);

} // namespace platform::updater
