#pragma once
// Key-value settings store: one JSON object per file under the settings
// folder ($XDG_CONFIG_HOME/tarvix/), written atomically (temp file + rename).
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform::settings {

// $XDG_CONFIG_HOME/tarvix, else ~/.config/tarvix.
std::filesystem::path default_folder();

class Store {
public:
    explicit Store(std::filesystem::path file);

    const std::filesystem::path& file() const { return file_; }

    // Reads the file; a missing file is an empty store. A file that is not a
    // JSON object is kept aside as "<name>.corrupt" and the store starts
    // empty, so nothing the user had is overwritten. A file that exists but
    // cannot be read is never saved over. Returns an error text or "".
    std::string reload();
    // Writes the whole store; "" or the error text. The old file stays intact
    // when writing fails.
    std::string save() const;

    std::optional<nlohmann::json> get(const std::string& key) const;
    void set(const std::string& key, nlohmann::json value);
    bool has(const std::string& key) const;
    bool erase(const std::string& key);
    void clear();
    nlohmann::json keys() const;
    nlohmann::json values() const;
    nlohmann::json entries() const; // [[key, value], ...]
    std::size_t length() const;

private:
    std::filesystem::path file_;
    mutable std::mutex mutex_;
    nlohmann::json data_ = nlohmann::json::object();
    std::string unreadable_; // set when the file exists but could not be read
};

// The open stores, shared by resource id and by file name.
class Stores {
public:
    explicit Stores(std::filesystem::path folder);

    // Opens (or returns the already open) store for a relative file name such
    // as "settings.json". Fails for absolute names and names that leave the folder.
    struct Opened {
        std::uint32_t rid = 0;
        std::string error;
    };
    Opened load(const std::string& name);
    std::optional<std::uint32_t> find(const std::string& name) const;
    std::shared_ptr<Store> get(std::uint32_t rid) const;
    bool close(std::uint32_t rid);

    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    mutable std::mutex mutex_;
    std::uint32_t next_rid_ = 1;
    std::map<std::uint32_t, std::shared_ptr<Store>> by_rid_;
    std::map<std::string, std::uint32_t> by_name_;
};

} // namespace platform::settings
