/*
 * Follows the output device's rate and sends a command when it changes. The host's callback only
 * sets a flag and wakes the watcher thread, which does the later readings itself through
 * RateWatcher::poll, so known_ is touched by that thread alone.
 */
#include "core/audio_runtime/watcher.hpp"

#include "platform/audio/audio_host.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <thread>

namespace core::audio_runtime {

RateWatcher::RateWatcher(std::unique_ptr<platform::audio::OutputRateProbe> probe, AudioCommandSender tx)
    : probe_(std::move(probe)), tx_(std::move(tx)) {}

RateWatcher::~RateWatcher() = default;

void RateWatcher::first_reading() { known_ = probe_ ? probe_->read() : std::nullopt; }

bool RateWatcher::poll() {
    if (!probe_) return false;
    const auto rate = probe_->read();
    if (!rate) return false;
    // 44100 followed by 48000 sends one change; a further 48000 sends nothing. With no earlier
    // reading there is no old rate to report, so the new one is only remembered.
    if (known_ && *known_ != *rate) (void)tx_.send(audio_command::DeviceSampleRateChanged{*known_, *rate});
    known_ = rate;
    return true;
}

void output_rate_watcher(std::shared_ptr<platform::audio::AudioHost> host, AudioCommandSender tx) {
    // A server that answers again may take a moment to have its rate.
    constexpr int kReadingsPerReturn = 20;
    constexpr std::chrono::milliseconds kReadingGap{250};
    RateWatcher watcher(host ? host->rate_probe() : nullptr, std::move(tx));
    auto due = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto returned = std::make_shared<bool>(false);
    // Before the first reading: a return during it is read again.
    const auto returns = host ? host->watch_returns([due, returned] {
        // The callback holds its own shared_ptr copies, so the mutex and flag live as long as it
        // does.
        std::lock_guard lock(due->first);
        *returned = true;
        due->second.notify_all();
    })
                              : nullptr;
    watcher.first_reading();
    for (;;) {
        {
            std::unique_lock lock(due->first);
            // Testing the flag keeps a return signalled before this wait from being lost.
            due->second.wait(lock, [&] { return *returned; });
            *returned = false;
        }
        // Stops at the first answer, else gives up after 20 readings, about 5 seconds.
        for (int i = 0; i < kReadingsPerReturn && !watcher.poll(); ++i) std::this_thread::sleep_for(kReadingGap);
    }
}

} // namespace core::audio_runtime
