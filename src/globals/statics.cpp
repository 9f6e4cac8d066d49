/*
 * Holds the application handle for the whole process in a cell and finds the shared state through
 * it. set() must run before get(), get_shared() or state_cell(), which stop the program on an
 * empty cell.
 */
#include "globals/statics.hpp"

namespace globals::statics {

AppHandleCell APP_HANDLE;

void AppHandleCell::set(std::shared_ptr<AppHandle> handle) {
    std::lock_guard lock(mutex_);
    if (owner_) fatal("AppHandle already initialized");
    if (!handle) fatal("APP_HANDLE set to an empty handle");
    owner_ = std::move(handle);
    // Stored last, with release: a thread whose acquire load sees this pointer also sees the
    // finished handle, so get() needs no lock.
    ptr_.store(owner_.get(), std::memory_order_release);
}

AppHandle& AppHandleCell::get() const {
    AppHandle* p = ptr_.load(std::memory_order_acquire);
    if (!p) fatal("APP_HANDLE not initialized");
    return *p;
}

std::shared_ptr<AppHandle> AppHandleCell::get_shared() const {
    auto h = try_get();
    if (!h) fatal("APP_HANDLE not initialized");
    return h;
}

std::shared_ptr<AppHandle> AppHandleCell::try_get() const {
    if (!is_set()) return nullptr;
    std::lock_guard lock(mutex_);
    return owner_;
}

Managed<VqmAppState>& state_cell() {
    // The state lives as long as the handle, which is never released.
    auto state = APP_HANDLE.get().state<Managed<VqmAppState>>();
    if (!state) fatal("state not managed: VqmAppState");
    return *state;
}

} // namespace globals::statics
