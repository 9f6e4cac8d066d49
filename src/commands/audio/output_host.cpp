/*
 * Keeps one process-wide audio host behind a mutex; set_output_host replaces it and output_host
 * hands out a shared copy, empty until one is installed.
 */
#include "commands/audio/output_host.hpp"

#include <mutex>
#include <utility>

namespace commands::audio {

namespace {
std::mutex host_mutex;
std::shared_ptr<platform::audio::AudioHost> host_cell;
} // namespace

void set_output_host(std::shared_ptr<platform::audio::AudioHost> host) {
    std::lock_guard lock(host_mutex);
    host_cell = std::move(host);
}

std::shared_ptr<platform::audio::AudioHost> output_host() {
    std::lock_guard lock(host_mutex);
    // The copy is made under the lock and keeps the host alive for the caller even if it is
    // replaced meanwhile.
    return host_cell;
}

} // namespace commands::audio
