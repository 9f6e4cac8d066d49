/*
 * Tracks held folders in a process-wide map of weak references, so that an entry never keeps its
 * folder alive and the shares handed out do. Holding a folder adds an entry, and the look-ups turn
 * entries back into shares. When the last share goes, the destructor of the shared state drops its
 * entry and then runs the removal. One mutex guards the map, and every change of the map also
 * refreshes the count.
 */
#include "lib/support/folder_leases.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace lib::leases {
namespace {

struct Held {
    std::string folder;
    std::function<void(const std::string&)> remove;
    ~Held();
};

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<Held>, std::less<>> folders;
    // Lets a look-up skip the lock and the scan while nothing is held.
    std::atomic<std::size_t> count{0};
};

Registry& registry() {
    static auto* r = new Registry(); // never destroyed: shares may outlive static destruction
    return *r;
}

Held::~Held() {
    Registry& r = registry();
    {
        // The lock covers the map only and is released before `remove` runs, so a slow removal, or
        // one that calls back into these functions, does not block on the mutex.
        std::lock_guard lock(r.mutex);
        // A look-up that found this entry expired left it in place.
        if (auto it = r.folders.find(folder); it != r.folders.end() && it->second.expired()) {
            r.folders.erase(it);
            r.count.store(r.folders.size());
        }
    }
    if (remove) remove(folder);
}

bool inside(std::string_view path, const std::string& folder) {
    // For the folder /a/b this accepts /a/b/c but rejects /a/bc and /a/b itself.
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

} // namespace

FolderLease hold_folder(std::string folder, std::function<void(const std::string&)> remove) {
    auto held = std::make_shared<Held>();
    held->folder = folder;
    held->remove = std::move(remove);
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.folders[std::move(folder)] = held;
    r.count.store(r.folders.size());
    return held;
}

FolderLease lease_folder_of(std::string_view path) {
    Registry& r = registry();
    if (r.count.load() == 0) return {};
    std::lock_guard lock(r.mutex);
    for (const auto& [folder, weak] : r.folders)
        if (inside(path, folder))
            if (auto share = weak.lock()) return share;
    return {};
}

FolderLease lease_folders_in(std::string_view text) {
    Registry& r = registry();
    if (r.count.load() == 0) return {};
    // Declared ahead of the lock so that shares are dropped after it is released: the last share's
    // destructor takes the same mutex.
    std::vector<std::shared_ptr<Held>> shares;
    {
        std::lock_guard lock(r.mutex);
        for (const auto& [folder, weak] : r.folders) {
            const std::string prefix = folder + "/";
            if (text.find(prefix) == std::string_view::npos) continue;
            if (auto share = weak.lock()) shares.push_back(std::move(share));
        }
    }
    if (shares.empty()) return {};
    if (shares.size() == 1) return shares.front();
    // Several shares travel as one lease: when its last copy goes, the vector lets go of them all.
    return std::make_shared<const std::vector<std::shared_ptr<Held>>>(std::move(shares));
}

std::size_t held_folders() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::size_t n = 0;
    // An entry can be expired but still present while its destructor waits for the mutex.
    for (const auto& [folder, weak] : r.folders) n += !weak.expired();
    return n;
}

} // namespace lib::leases
