/*
 * Assembles the start-up settings from build constants and handles the version numbers they
 * contain. Building parses the version, checks a few constants and the permission table, and
 * throws rather than return a partly valid context. Parsed versions can be ordered by
 * compare_versions or turned back into text, which is how the current one reaches the update
 * address. The endpoint keeps its placeholders until update_feed_url fills them in on a copy.
 */
#include "app_context/context.hpp"

#include <stdexcept>
#include <utility>

#include "app_context/build_settings.hpp"

namespace app_context {

namespace {

// Reads digits from pos and leaves pos on the first character after them, where the caller expects
// a dot or a suffix.
std::uint64_t parse_number(const std::string& text, std::size_t& pos) {
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    // Rejects a missing number, a leading zero such as "01" (a lone "0" is fine) and more than 18
    // digits. That limit keeps the value below 10^18, so the conversion cannot overflow 64 bits.
    if (pos == start || (pos - start > 1 && text[start] == '0') || pos - start > 18)
        throw std::invalid_argument("invalid version: " + text);
    return std::stoull(text.substr(start, pos - start));
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains the pattern is
    // not expanded again and the loop ends.
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

} // namespace

std::string Version::text() const {
    std::string t = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) t += "-" + pre;
    return t;
}

Version parse_version(const std::string& text) {
    Version v;
    std::size_t pos = 0;
    v.major = parse_number(text, pos);
    // The increment inside the test consumes the dot, so the next number starts right after it.
    if (pos >= text.size() || text[pos++] != '.') throw std::invalid_argument("invalid version: " + text);
    v.minor = parse_number(text, pos);
    if (pos >= text.size() || text[pos++] != '.') throw std::invalid_argument("invalid version: " + text);
    v.patch = parse_number(text, pos);
    if (pos < text.size() && text[pos] == '-') {
        // The pre-release part ends at the first plus sign. For "1.2.3-rc.1+b5", pre becomes
        // "rc.1" and pos moves to the plus sign for the check below.
        const std::size_t end = text.find('+', pos);
        v.pre = text.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
        if (v.pre.empty()) throw std::invalid_argument("invalid version: " + text);
        pos = end == std::string::npos ? text.size() : end;
    }
    // Anything left must be a plus sign with at least one character after it. The build part is
    // then dropped, so text() does not give it back.
    if (pos < text.size() && (text[pos] != '+' || pos + 1 == text.size()))
        throw std::invalid_argument("invalid version: " + text);
    return v;
}

namespace {

bool all_digits(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

// One dot-separated pre-release identifier against another: numeric ones by
// value and before alphanumeric ones, those in byte order.
int compare_identifier(const std::string& a, const std::string& b) {
    const bool na = all_digits(a), nb = all_digits(b);
    if (na && nb) {
        // Without leading zeros, the longer number is the larger, so 9 sorts before 10. Comparing
        // text this way avoids conversion, and identifiers of any length cannot overflow.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
    }
    if (na != nb) return na ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

} // namespace

int compare_versions(const Version& a, const Version& b) {
    for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
        if (x != y) return x < y ? -1 : 1;
    // With equal numbers, the version without a pre-release part is the later one; two without it
    // are equal.
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : a.pre.empty() ? 1 : -1;
    std::size_t pa = 0, pb = 0;
    for (;;) {
        const std::size_t ea = a.pre.find('.', pa), eb = b.pre.find('.', pb);
        // For the last identifier the end is npos, and substr cuts the oversized length at the end
        // of the string.
        const int c = compare_identifier(a.pre.substr(pa, ea - pa), b.pre.substr(pb, eb - pb));
        if (c != 0) return c;
        // At least one side has ended here, so equal positions mean both have. Otherwise the side
        // with fewer identifiers sorts first: "rc.1" comes before "rc.1.2".
        if (ea == std::string::npos || eb == std::string::npos) return ea == eb ? 0 : ea == std::string::npos ? -1 : 1;
        pa = ea + 1;
        pb = eb + 1;
    }
}

// The table and the icon are kept as views, not copied, so both must outlive the returned context.
AppContext build_context(std::span<const StoredAsset> table, std::span<const unsigned char> window_icon) {
    const std::string version_text = build_settings::kVersion;
    const std::string dev_url = "http://localhost:1420";
    if (dev_url.rfind("http://", 0) != 0) throw std::invalid_argument("invalid dev url: " + dev_url);

    PermissionTable permissions = default_permissions();
    // A missing entry stops the start-up here, before the table is moved into the context.
    for (const auto& key : {"plugin:window|set_min_size", "plugin:store|get"})
        if (!permissions.find(key)) throw std::logic_error("permission table lacks " + std::string(key));

    AppContext ctx{
        .product_name = "tarvix",
        .version = parse_version(version_text),
        .identifier = build_settings::kIdentifier,
        .package = {},
        .window = {},
        .bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"},
        .updater = {},
        .dev_url = dev_url,
        .permissions = std::move(permissions),
        .assets = Assets(table),
        .window_icon = window_icon,
    };
    // Filled in after the context exists, because it copies the version already parsed there.
    ctx.package = PackageInfo{
        .name = "tarvix",
        .version = ctx.version,
        .package_name = "VQM-tarvix",
        .authors = {"VQM"},
        .description = "Explore a corpus of sounds laid out as a map",
    };
    ctx.window = WindowConfig{.label = "main", .page = "index.html", .title = ""};
    ctx.updater.endpoints = {std::string("https://") + build_settings::kUpdateHost +
                             "/update/quorvath/vqm-tarvix/{{target}}-{{arch}}/{{current_version}}"};
    ctx.updater.pubkey = build_settings::kUpdatePubkey;
    if (ctx.updater.pubkey.size() != 152) throw std::invalid_argument("update public key must be 152 characters");
    if (window_icon.empty()) throw std::invalid_argument("default window icon missing");
    return ctx;
}

std::string update_feed_url(const UpdaterConfig& updater, const Version& current, const std::string& target,
                            const std::string& arch) {
    // Without an endpoint the result is an empty string, which callers must expect. Only the first
    // endpoint is used.
    if (updater.endpoints.empty()) return {};
    std::string url = updater.endpoints.front();
    replace_all(url, "{{target}}", target);
    replace_all(url, "{{arch}}", arch);
    // For target "linux", arch "x86_64" and version 1.2.3, the address ends in
    // "/linux-x86_64/1.2.3"; a pre-release part would follow after a hyphen.
    replace_all(url, "{{current_version}}", current.text());
    return url;
}

} // namespace app_context
