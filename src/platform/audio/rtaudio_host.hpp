#pragma once
// The device layer on RtAudio: JACK when a JACK server runs, else
// PulseAudio, else ALSA, chosen again at every default-device query.
#include "platform/audio/audio_host.hpp"

#include <mutex>

namespace platform::audio {

std::unique_ptr<AudioHost> make_rtaudio_host();

// True when a JACK server answers (nothing is started, nothing printed);
// bounded, see platform::jack::server_running().
// Without a server's socket it answers false before libjack is asked: every
// client open of libjack runs `jackd -l` through a shell first.
bool jack_server_running();

// libjack1 crashes or refuses when clients of one process are opened and
// closed from several threads at once: every JACK client this process opens
// or closes (probes, RtAudio and RtMidi objects) holds this lock meanwhile.
std::recursive_mutex& jack_client_lock();

// Whether the socket of the JACK server clients of this process would reach
// (JACK_DEFAULT_SERVER, else "default") exists under /dev/shm, jackd1's and
// jackd2's names both. A socket left by a dead server still counts.
bool jack_server_socket_present();

} // namespace platform::audio
