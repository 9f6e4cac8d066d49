/*
 * Keeps one process-wide icon provider behind a mutex, makes the GTK one when a request finds none
 * set, and passes requests on to it.
 */
#include "finder_icon/finder_icon.hpp"

#include "finder_icon/gtk_icon_provider.hpp"

#include <mutex>

namespace finder_icon {

namespace {

std::mutex provider_mutex;
std::shared_ptr<IconProvider> provider;

} // namespace

void set_icon_provider(std::shared_ptr<IconProvider> p) {
    std::lock_guard lock(provider_mutex);
    provider = std::move(p);
}

core::Result<IconPng> get_finder_icon_png(const std::string& path) {
    std::shared_ptr<IconProvider> p;
    {
        std::lock_guard lock(provider_mutex);
        if (!provider) provider = make_gtk_icon_provider();
        // This share keeps the provider alive outside the lock, even if another replaces it
        // meanwhile.
        p = provider;
    }
    return p->icon_png(path);
}

} // namespace finder_icon
