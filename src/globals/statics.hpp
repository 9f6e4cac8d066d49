#pragma once
// The process-wide application handle and the two scoped accessors of the
// shared state. Both accessors take the same exclusive, non-re-entrant lock:
// a function run under one must never call an accessor itself.
#include "core/fatal.hpp"
#include "globals/app_handle/app_handle.hpp"
#include "globals/app_state.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

namespace globals::statics {

using core::fatal;

// A set-once cell.
class AppHandleCell {
public:
    // Stops the program with "AppHandle already initialized" on a second set.
    void set(std::shared_ptr<AppHandle> handle);
    // Stops the program with "APP_HANDLE not initialized" while empty.
    AppHandle& get() const;
    std::shared_ptr<AppHandle> get_shared() const;
    // nullptr while empty.
    std::shared_ptr<AppHandle> try_get() const;
    bool is_set() const { return ptr_.load(std::memory_order_acquire) != nullptr; }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<AppHandle> owner_;
    std::atomic<AppHandle*> ptr_{nullptr};
};

extern AppHandleCell APP_HANDLE;

// The managed VqmAppState of APP_HANDLE; stops the program when the handle
// is empty or no state is registered.
Managed<VqmAppState>& state_cell();

template <class F>
auto with_state(F&& f) {
    auto& cell = state_cell();
    std::lock_guard lock(cell.mutex);
    return std::forward<F>(f)(std::as_const(cell.value));
}

template <class F>
auto with_mut_state(F&& f) {
    auto& cell = state_cell();
    std::lock_guard lock(cell.mutex);
    return std::forward<F>(f)(cell.value);
}

} // namespace globals::statics
