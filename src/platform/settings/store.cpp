/*
 * Keeps settings as JSON objects in memory and moves them to and from files. Stores maps a file
 * name to an id and the id to a shared Store; load creates the Store and reads its file once, and
 * later calls go through get with the id. Changes stay in memory until save writes them. Each
 * Store guards its data with its own mutex, separate from the one guarding the two maps. A reload
 * that could not read the file or set it aside leaves unreadable_ filled, and save then refuses to
 * write.
 */
#include "platform/settings/store.hpp"

#include "core/atomic_file.hpp"

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

namespace platform::settings {

namespace fs = std::filesystem;

// An empty variable counts as unset; with neither usable, settings go to the system's temporary
// folder.
fs::path default_folder() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return fs::path(xdg) / "tarvix";
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".config" / "tarvix";
    return fs::temp_directory_path() / "tarvix-config";
}

Store::Store(fs::path file) : file_(std::move(file)) {}

std::string Store::reload() {
    std::lock_guard lock(mutex_);
    // Everything is reset first, so each early return below leaves a valid empty object.
    data_ = nlohmann::json::object();
    unreadable_.clear();
    std::error_code ec;
    const auto status = fs::status(file_, ec);
    if (status.type() == fs::file_type::not_found) return {};
    std::ifstream in(file_, std::ios::binary);
    if (status.type() != fs::file_type::regular || !in) {
        // Never replace what we could not read.
        unreadable_ = "settings file " + file_.string() + " cannot be read";
        return unreadable_;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // With exceptions off, bad syntax yields a discarded value, tested below together with valid
    // JSON that is not an object, such as [1].
    nlohmann::json parsed = nlohmann::json::parse(text.str(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        // An earlier copy kept aside is never replaced: the next free name is taken.
        fs::path aside = file_;
        aside += ".corrupt";
        // symlink_status does not follow links, so even a dangling link takes a name; the loop
        // tries .corrupt, .corrupt.1, .corrupt.2 and so on.
        for (int n = 1; fs::symlink_status(aside, ec).type() != fs::file_type::not_found; ++n) {
            aside = file_;
            aside += ".corrupt." + std::to_string(n);
        }
        fs::rename(file_, aside, ec);
        if (ec) {
            // Still in place: never save over it.
            unreadable_ = "settings file " + file_.string() + " is not a JSON object and cannot be kept aside (" +
                          ec.message() + ")";
            return unreadable_;
        }
        return "settings file " + file_.string() + " is not a JSON object; kept as " + aside.string() +
               " and started empty";
    }
    data_ = std::move(parsed);
    return {};
}

std::string Store::save() const {
    std::string text;
    {
        // The lock covers only the dump, so slow disk writes do not hold up readers and setters.
        std::lock_guard lock(mutex_);
        if (!unreadable_.empty()) return unreadable_ + "; not overwritten";
        text = data_.dump(2);
    }
    text += '\n';
    std::error_code ec;
    fs::create_directories(file_.parent_path(), ec);
    if (ec) return "failed to create " + file_.parent_path().string() + ": " + ec.message();
    const std::array<std::string_view, 1> pieces{text};
    if (auto r = core::write_file_atomically(file_, pieces); !r)
        return "failed to write " + file_.string() + ": " + r.error();
    return {};
}

std::optional<nlohmann::json> Store::get(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = data_.find(key);
    if (it == data_.end()) return std::nullopt;
    return *it;
}

void Store::set(const std::string& key, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    data_[key] = std::move(value);
}

bool Store::has(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return data_.contains(key);
}

bool Store::erase(const std::string& key) {
    std::lock_guard lock(mutex_);
    return data_.erase(key) > 0;
}

// Leaves unreadable_ as it is: clearing the data does not let save write over an unreadable file.
void Store::clear() {
    std::lock_guard lock(mutex_);
    data_ = nlohmann::json::object();
}

nlohmann::json Store::keys() const {
    std::lock_guard lock(mutex_);
    nlohmann::json out = nlohmann::json::array();
    for (auto it = data_.begin(); it != data_.end(); ++it) out.push_back(it.key());
    return out;
}

nlohmann::json Store::values() const {
    std::lock_guard lock(mutex_);
    nlohmann::json out = nlohmann::json::array();
    for (const auto& v : data_) out.push_back(v);
    return out;
}

nlohmann::json Store::entries() const {
    std::lock_guard lock(mutex_);
    nlohmann::json out = nlohmann::json::array();
    // out is an array, so the braces append a two-element [key, value] array.
    for (auto it = data_.begin(); it != data_.end(); ++it) out.push_back({it.key(), it.value()});
    return out;
}

std::size_t Store::length() const {
    std::lock_guard lock(mutex_);
    return data_.size();
}

Stores::Stores(fs::path folder) : folder_(std::move(folder)) {}

namespace {

bool name_is_safe(const std::string& name) {
    if (name.empty()) return false;
    const fs::path p(name);
    if (p.is_absolute()) return false;
    // Checked part by part: "sub/a.json" passes, "sub/../a.json" does not.
    for (const auto& part : p)
        if (part == ".." || part == ".") return false;
    return name.find('\0') == std::string::npos;
}

} // namespace

Stores::Opened Stores::load(const std::string& name) {
    if (!name_is_safe(name))
        return {0, "invalid store name `" + name + "`: it must be a file name inside the settings folder"};
    std::lock_guard lock(mutex_);
    // An open name returns its existing id without rereading the file; id 0 is left for failures.
    if (auto it = by_name_.find(name); it != by_name_.end()) return {it->second, {}};
    auto store = std::make_shared<Store>(folder_ / name);
    Opened opened;
    opened.error = store->reload(); // a corrupt file is reported but the store still opens
    opened.rid = next_rid_++;
    by_rid_[opened.rid] = std::move(store);
    by_name_[name] = opened.rid;
    return opened;
}

std::optional<std::uint32_t> Stores::find(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = by_name_.find(name);
    if (it == by_name_.end()) return std::nullopt;
    return it->second;
}

std::shared_ptr<Store> Stores::get(std::uint32_t rid) const {
    std::lock_guard lock(mutex_);
    auto it = by_rid_.find(rid);
    return it == by_rid_.end() ? nullptr : it->second;
}

// Both maps must lose the store, or load would hand out a dead id. Unsaved changes are not
// written, and callers still holding the shared_ptr keep the Store alive.
bool Stores::close(std::uint32_t rid) {
    std::lock_guard lock(mutex_);
    auto it = by_rid_.find(rid);
    if (it == by_rid_.end()) return false;
    for (auto n = by_name_.begin(); n != by_name_.end(); ++n)
        if (n->second == rid) {
            by_name_.erase(n);
            break;
        }
    by_rid_.erase(it);
    return true;
}

} // namespace platform::settings
