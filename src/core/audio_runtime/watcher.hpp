#pragma once
// The device watcher: reads the default output device's rate at start and
// again whenever the device layer says the device may have come back changed
// (a JACK server that answers again), and tells the runtime when it changed.
// Nothing is read at rest. It compares rates only: another device at the
// same rate goes unnoticed (stream errors report themselves).
#include "core/audio_command/channel.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace platform::audio {
class AudioHost;
class OutputRateProbe;
} // namespace platform::audio

namespace core::audio_runtime {

class RateWatcher {
public:
    RateWatcher(std::unique_ptr<platform::audio::OutputRateProbe> probe, AudioCommandSender tx);
    ~RateWatcher();

    // The reading at start: remembered when the device answers, nothing sent.
    void first_reading();
    // One later reading: an unreadable device is skipped (the remembered
    // rate stays); a known rate that differs from the new one is sent as
    // DeviceSampleRateChanged. The new rate is remembered. True when the
    // device answered.
    bool poll();

    std::optional<std::uint32_t> known_rate() const { return known_; }

private:
    std::unique_ptr<platform::audio::OutputRateProbe> probe_;
    AudioCommandSender tx_;
    std::optional<std::uint32_t> known_;
};

// The watcher's thread body: the first reading, then a poll after every
// return the host tells of, for ever (a device that has no rate yet is read
// again a few times). Logs nothing; failed sends are ignored.
void output_rate_watcher(std::shared_ptr<platform::audio::AudioHost> host, AudioCommandSender tx);

} // namespace core::audio_runtime
