#pragma once
// A device layer without a device: one "Null Output" whose streams call the
// render callback once per buffer period from a clock thread and discard
// what it writes. Lets the engine run where there is no sound hardware.
#include "platform/audio/audio_host.hpp"

namespace platform::audio {

struct NullDeviceConfig {
    std::uint32_t sample_rate = 48000;
    std::uint16_t channels = 2;
    std::uint32_t buffer_frames = 512;
};

std::unique_ptr<AudioHost> make_null_host(NullDeviceConfig config = {});

} // namespace platform::audio
