#pragma once
// The device layer that get_output_sample_rate asks. Start-up installs the
// host the audio runtime uses, so a query reuses its probe instead of
// opening another device client. Until then there is no device.
#include <memory>

namespace platform::audio {
class AudioHost;
}

namespace commands::audio {

// nullptr removes the host.
void set_output_host(std::shared_ptr<platform::audio::AudioHost> host);
std::shared_ptr<platform::audio::AudioHost> output_host();

} // namespace commands::audio
