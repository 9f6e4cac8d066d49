#pragma once
// The self-update service behind "plugin:updater|check" and
// "plugin:updater|download_and_install": asks the signed release feed for a
// newer version, then downloads, verifies, unpacks and swaps in the offered
// package. No JSON or HTTP headers here.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app_context/context.hpp"
#include "platform/updater/extract.hpp"
#include "platform/updater/feed.hpp"
#include "platform/updater/http.hpp"

namespace platform::updater {

struct Settings {
    std::string feed_url;             // filled in (update_feed_url)
    std::string pubkey;               // minisign public key (Base64 of the key file, or its text)
    app_context::Version current;     // the running version
    std::string platform_key;         // "linux-x86_64"
    std::filesystem::path executable; // the running program (ROOT/bin/tarvix when installed)
    std::size_t max_package_bytes = std::size_t{512} << 20;
    std::chrono::seconds download_stall{30};
    std::chrono::minutes download_timeout{30};
    ExtractLimits extract;
};

// The settings of this build and machine: the context's feed and key, this
// process's executable.
Settings settings_from_context(const app_context::AppContext& context);

struct Offer {
    std::uint32_t rid = 0;
    std::string version;
    std::optional<std::string> date;
    std::optional<std::string> body;
};

struct CheckOutcome {
    std::string error;          // the check failed
    std::optional<Offer> offer; // none: no newer version
};

class Updater {
public:
    Updater(Settings settings, std::unique_ptr<Http> http);

    CheckOutcome check(std::chrono::milliseconds timeout);

    // "" once the offer `rid` is installed; otherwise the error (nothing of
    // the install is changed). One install runs at a time.
    std::string download_and_install(std::uint32_t rid);

    // The program a restart should run: the new tree's bin/tarvix after an
    // install (the running image then names the old tree), else none.
    std::optional<std::filesystem::path> restart_executable() const;

    // Removes the tree an earlier update kept, when this is a self-contained
    // install. Call once at start.
    void discard_previous();

private:
    std::string install(const Release& release);

    Settings settings_;
    std::unique_ptr<Http> http_;
    mutable std::mutex mutex_;
    std::map<std::uint32_t, Release> offers_; // the newest few
    std::uint32_t next_rid_ = 1;
    std::atomic<bool> installing_{false};
    std::optional<std::filesystem::path> installed_;
};

} // namespace platform::updater
