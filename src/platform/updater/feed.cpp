/*
 * Turns one feed response into a release, "no update" or an error. The checks go from cheap to
 * specific: status, size, JSON, version, optional texts, package location, and last the comparison
 * with the running version. A Release is filled along the way and returned only if every check
 * passes, so callers never get a partly filled one.
 */
#include "platform/updater/feed.hpp"

#include <stdexcept>

#include "core/json/parse.hpp"

namespace platform::updater {

namespace {

using core::json::Kind;
using core::json::Node;

// A member that must be a string when present; false when it is another type.
bool optional_text(const Node& object, std::string_view key, std::optional<std::string>& out) {
    const Node* v = object.find(key);
    if (!v || v->is_null()) return true;
    if (v->kind != Kind::String) return false;
    out = std::string(v->str());
    return true;
}

// {url, signature} of `object`, both non-empty strings; false otherwise.
bool package_location(const Node* object, Release& release) {
    if (!object || object->kind != Kind::Object) return false;
    const Node* url = object->find("url");
    const Node* signature = object->find("signature");
    if (!url || !signature || url->kind != Kind::String || signature->kind != Kind::String) return false;
    if (url->str().empty() || signature->str().empty()) return false;
    release.url = url->str();
    release.signature = signature->str();
    return true;
}

} // namespace

FeedAnswer read_feed(long status, std::string_view body, std::string_view platform_key,
                     const app_context::Version& current) {
    // Must come before the range check: 204 lies within 200..299 but has no body to parse.
    if (status == 204) return NoUpdate{};
    if (status < 200 || status > 299)
        return FeedError{"the release feed answered with HTTP status " + std::to_string(status)};
    if (body.size() > kMaxFeedBytes) return FeedError{"the release feed's answer is larger than 1 MiB"};

    auto parsed = core::json::parse(body);
    if (!parsed) return FeedError{"the release feed's answer is not JSON: " + parsed.error()};
    const Node& root = *parsed;
    if (root.kind != Kind::Object) return FeedError{"the release feed's answer is not a release object"};

    Release release;
    const Node* version = root.find("version");
    if (!version || version->kind != Kind::String) return FeedError{"the release object has no \"version\" text"};
    release.version_text = version->str();
    // parse_version reports bad text by throwing; it becomes an ordinary feed error here.
    try {
        release.version = app_context::parse_version(release.version_text);
    } catch (const std::invalid_argument&) {
        return FeedError{"the release object's version `" + release.version_text + "` is not a semantic version"};
    }
    if (!optional_text(root, "notes", release.notes)) return FeedError{"the release object's \"notes\" is not text"};
    if (!optional_text(root, "pub_date", release.date))
        return FeedError{"the release object's \"pub_date\" is not text"};

    const Node* platforms = root.find("platforms");
    if (platforms && !platforms->is_null() && platforms->kind != Kind::Object)
        return FeedError{"the release object's \"platforms\" is not an object"};
    // No "platforms", a null one or one without this key all give a null entry, which
    // package_location rejects.
    const Node* entry = platforms && platforms->kind == Kind::Object ? platforms->find(platform_key) : nullptr;
    // The platform's own entry wins; if it is missing or incomplete, the top-level url and
    // signature are tried.
    if (!package_location(entry, release) && !package_location(&root, release))
        return FeedError{"the release feed offers no package for " + std::string(platform_key)};

    // Compared last, so a feed without a usable package is an error even when its version is not
    // newer. With 1.2.0 running, an offered 1.2.0 or 1.1.9 gives NoUpdate and 1.2.1 gives the
    // release.
    if (app_context::compare_versions(release.version, current) <= 0) return NoUpdate{};
    return release;
}

} // namespace platform::updater
