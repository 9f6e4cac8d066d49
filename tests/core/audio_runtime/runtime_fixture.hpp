#pragma once
// A runtime on the fake device layer: in-memory "files" behind its decoder,
// captured diagnostic lines, standard-output lines, events and log records.
#include "core/audio_runtime/runtime.hpp"
#include "core/recording_event/recording_event.hpp"
#include "platform/audio/fake_host.hpp"

#include <spdlog/sinks/ringbuffer_sink.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace core::audio_runtime::testing {

// n samples of a 220 Hz sine at `rate`, half amplitude, mid only.
audio_io::AudioDataPtr sine_audio(std::size_t n, std::uint32_t rate);

// n frames of deterministic stereo noise with a slow swell (so fades and
// interpolation show), one sequence per seed.
audio_io::AudioDataPtr noise_audio(std::size_t n, std::uint32_t rate, std::uint32_t seed);

// Segments of `step` frames over `frames`, and a last one that runs past the
// end of its source.
std::vector<analysis_types::Segment> cut(std::uint64_t frames, std::uint64_t step);

// Log records of the runtime's logger, "LEVEL text" each.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> lines() const;
    bool has(const std::string& line) const;

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

struct RuntimeFixture {
    // `adjust` changes the environment before the runtime is made.
    explicit RuntimeFixture(const std::function<void(RuntimeEnv&)>& adjust = {});

    // The files the decoder knows; any other path fails to decode.
    std::map<std::string, audio_io::AudioDataPtr> files;
    std::shared_ptr<platform::audio::FakeHost> host = std::make_shared<platform::audio::FakeHost>();
    std::ostringstream err, out;
    std::vector<SampleRateChangeEvent> events;
    std::vector<AudioStartFailedEvent> start_failures;
    std::vector<AudioOutputLostEvent> output_lost;
    std::vector<AudioOutputRestoredEvent> output_restored;
    std::map<std::string, int> decodes;

    std::pair<AudioCommandSender, AudioCommandReceiver> channel = audio_command_channel();
    std::pair<dsp::recorder::EventSender, dsp::recorder::EventReceiver> recording = lib::unbounded<RecordingEvent>();
    std::unique_ptr<RuntimeState> state;

    void send(AudioCommand c) { handle_guarded(*state, std::move(c)); }
    std::vector<std::string> err_lines() const;
    std::vector<std::string> out_lines() const;
    bool err_has(const std::string& line) const;

    // A failure of the stream of the engine started last (running or not).
    audio_command::StreamFailed failure(std::string message, std::uint32_t expected_sr,
                                        bool disconnected = false) const {
        return audio_command::StreamFailed{std::move(message), expected_sr, disconnected, state->engine_id};
    }

    // A loaded slot (not activated) over files[path] with one segment per
    // `segment_frames` frames.
    audio_command::LoadSourceSlot load(std::uint8_t slot, const std::string& path, std::size_t segments,
                                       bool activate = false) const;
};

} // namespace core::audio_runtime::testing
