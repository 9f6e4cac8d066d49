#pragma once
// The device layer on RtAudio: JACK when a JACK server runs, else
// PulseAudio, else ALSA, chosen again at every default-device query.
#include "platform/audio/audio_host.hpp"

namespace platform::audio {

std::unique_ptr<AudioHost> make_rtaudio_host();

// True when a JACK server answers (nothing is started, nothing printed).
bool jack_server_running();

} // namespace platform::audio
