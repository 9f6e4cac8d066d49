#include "core/audio_runtime/watcher.hpp"

#include "platform/audio/audio_host.hpp"

#include <chrono>
#include <thread>

namespace core::audio_runtime {

RateWatcher::RateWatcher(std::unique_ptr<platform::audio::OutputRateProbe> probe, AudioCommandSender tx)
    : probe_(std::move(probe)), tx_(std::move(tx)) {}

RateWatcher::~RateWatcher() = default;

void RateWatcher::first_reading() { known_ = probe_ ? probe_->read() : std::nullopt; }

void RateWatcher::poll() {
    if (!probe_) return;
    const auto rate = probe_->read();
    if (!rate) return;
    if (known_ && *known_ != *rate) (void)tx_.send(audio_command::DeviceSampleRateChanged{*known_, *rate});
    known_ = rate;
}

void output_rate_watcher(std::shared_ptr<platform::audio::AudioHost> host, AudioCommandSender tx) {
    RateWatcher watcher(host ? host->rate_probe() : nullptr, std::move(tx));
    watcher.first_reading();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        watcher.poll();
    }
}

} // namespace core::audio_runtime
