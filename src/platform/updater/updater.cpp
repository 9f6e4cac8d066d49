/*
 * Runs an update in two calls: check turns a newer release from the feed into a numbered offer,
 * and download_and_install looks that number up again and installs the release behind it. The
 * install works in a temporary folder next to the current tree and swaps the new tree in as its
 * last fallible step. A mutex guards the offers and the installed path but is not held during
 * network or disk work, while an atomic flag keeps a second install out. Failures come back as
 * text, with an empty string meaning success.
 */
#include "platform/updater/updater.hpp"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include <spdlog/spdlog.h>

#include "platform/os/os_info.hpp"
#include "platform/updater/install.hpp"
#include "platform/updater/minisign.hpp"

namespace platform::updater {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kKeptOffers = 8;

// A staging folder beside the install, removed with everything in it unless
// released.
class Staging {
public:
    // For a root of /opt/app the folder is /opt/.app.update- plus six characters that mkdtemp
    // writes over the Xs in place. On failure path_ stays empty, which the caller must test and
    // which makes the destructor do nothing.
    explicit Staging(const fs::path& root) {
        std::string pattern = (root.parent_path() / ("." + root.filename().string() + ".update-XXXXXX")).string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~Staging() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A missing file, a blank one and one longer than 256 characters after trimming all give the empty
// string, so the caller has one case to handle.
std::string read_version_file(const fs::path& file) {
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text.size() > 256 ? std::string() : text;
}

// The build's placeholder host (a name under the reserved ".invalid"): no
// feed, so nothing is looked up.
bool placeholder_feed(const std::string& url) {
    const std::size_t start = url.find("://");
    if (start == std::string::npos) return false;
    const std::string host = url.substr(start + 3, url.find_first_of(":/", start + 3) - start - 3);
    constexpr std::string_view kReserved = ".invalid";
    return host.size() >= kReserved.size() &&
           host.compare(host.size() - kReserved.size(), kReserved.size(), kReserved) == 0;
}

} // namespace

Settings settings_from_context(const app_context::AppContext& context) {
    const os::OsInfo info = os::current();
    Settings s;
    s.feed_url = app_context::update_feed_url(context.updater, context.version, info.platform, info.arch);
    if (placeholder_feed(s.feed_url)) s.feed_url.clear();
    s.pubkey = context.updater.pubkey;
    s.current = context.version;
    s.platform_key = info.platform + "-" + info.arch;
    std::error_code ec;
    // With an error code instead of an exception, a failed read leaves the path empty.
    s.executable = fs::read_symlink("/proc/self/exe", ec);
    return s;
}

Updater::Updater(Settings settings, std::unique_ptr<Http> http)
    : settings_(std::move(settings)), http_(std::move(http)) {}

CheckOutcome Updater::check(std::chrono::milliseconds timeout) {
    if (settings_.feed_url.empty()) return {"no release feed is configured", std::nullopt};
    HttpLimits limits{timeout, kMaxFeedBytes};
    HttpAnswer answer = http_->get(settings_.feed_url, limits);
    if (!answer.error.empty()) return {answer.error, std::nullopt};
    FeedAnswer feed = read_feed(answer.status, answer.body, settings_.platform_key, settings_.current);
    if (auto* e = std::get_if<FeedError>(&feed)) return {e->message, std::nullopt};
    // Both fields empty tells the caller that the check worked and nothing newer exists.
    if (std::holds_alternative<NoUpdate>(feed)) return {};
    Release release = std::get<Release>(std::move(feed));
    Offer offer{0, release.version_text, release.date, release.notes};
    // Taken only after the request, so a slow feed does not block the other methods. Numbers grow
    // from 1 and the map is ordered by them, so begin() is the oldest offer: storing the ninth
    // drops the first, whose rid is then reported as not open.
    std::lock_guard lock(mutex_);
    offer.rid = next_rid_++;
    offers_.emplace(offer.rid, std::move(release));
    while (offers_.size() > kKeptOffers) offers_.erase(offers_.begin());
    return {"", std::move(offer)};
}

std::string Updater::download_and_install(std::uint32_t rid) {
    // A copy, because a check on another thread may evict the offer while the install runs without
    // the lock.
    std::optional<Release> release;
    {
        std::lock_guard lock(mutex_);
        if (auto it = offers_.find(rid); it != offers_.end()) release = it->second;
    }
    if (!release) return "update resource " + std::to_string(rid) + " is not open";
    // exchange returns the previous value, so of several simultaneous callers one sees false and
    // goes on. The others return without touching the flag, which belongs to the running install.
    if (installing_.exchange(true)) return "An update is already being installed.";
    std::string error;
    try {
        error = install(*release);
    } catch (const std::exception& e) {
        // Turned into text here so that the flag is still cleared and a later attempt can run.
        error = std::string("the update could not be installed: ") + e.what();
    }
    installing_ = false;
    if (error.empty())
        spdlog::info("[updater] installed version {}", release->version_text);
    else
        spdlog::warn("[updater] install of version {} failed: {}", release->version_text, error);
    return error;
}

std::string Updater::install(const Release& release) {
    auto root = locate_install(settings_.executable);
    if (!root) return root.error();
    // Everything that can be checked before the download is.
    auto key = parse_public_key(settings_.pubkey);
    if (!key) return "the configured update key is unusable: " + key.error();
    auto signature = parse_signature(release.signature);
    if (!signature) return signature.error();
    // A case-sensitive prefix test: rfind from position 0 can match only at the start.
    if (release.url.rfind("https://", 0) != 0) return "refused to download " + release.url + ": only HTTPS is allowed";

    // Every return below removes this folder through the destructor, including the package and a
    // half-unpacked tree.
    Staging staging(*root);
    if (staging.path().empty()) return "cannot create a folder beside the install for the update";
    const fs::path package = staging.path() / "package.tar.gz";
    const HttpLimits limits{settings_.download_timeout, settings_.max_package_bytes, settings_.download_stall};
    if (std::string e = http_->download(release.url, package, limits); !e.empty()) return e;
    // Must stay ahead of extract_package, so that no archive is unpacked before its signature has
    // been checked.
    if (std::string e = verify_file(*key, *signature, package); !e.empty()) return e;

    const fs::path tree = staging.path() / "tree";
    std::error_code ec;
    fs::create_directory(tree, ec);
    if (ec) return "cannot create a folder beside the install for the update: " + ec.message();
    if (std::string e = extract_package(package, tree, settings_.extract); !e.empty()) return e;

    const std::string packaged = read_version_file(tree / "VERSION");
    if (packaged.empty()) return "the update package has no VERSION file";
    // Stays false when the text cannot be parsed, so an unreadable version is reported as a
    // mismatch. Parsed versions are compared, not their spelling.
    bool same = false;
    try {
        same = app_context::compare_versions(app_context::parse_version(packaged), release.version) == 0;
    } catch (const std::invalid_argument&) {
    }
    if (!same) return "the update package holds version " + packaged + ", not the offered " + release.version_text;
    if (!fs::is_regular_file(tree / kExecutable, ec)) return "the update package has no " + std::string(kExecutable);
    // Added while the tree is still staged, so the marker is in place when the tree goes live.
    if (!fs::exists(tree / kInstallMarker, ec)) {
        fs::create_directories((tree / kInstallMarker).parent_path(), ec);
        std::ofstream(tree / kInstallMarker) << "tarvix " << packaged << "\n";
    }
    fs::remove(package, ec);
    if (std::string e = swap_in(tree, *root); !e.empty()) return e;
    // Set only after a successful swap, so restart_executable does not name a program from a
    // failed install.
    std::lock_guard lock(mutex_);
    installed_ = *root / kExecutable;
    return {};
}

std::optional<fs::path> Updater::restart_executable() const {
    std::lock_guard lock(mutex_);
    return installed_;
}

void Updater::discard_previous() {
    if (auto root = locate_install(settings_.executable)) discard_previous_tree(*root);
}

} // namespace platform::updater
