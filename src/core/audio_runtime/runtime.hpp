#pragma once
// The audio runtime: one thread that owns the engine, the four source slots,
// the runtime settings and its own decode cache, and applies AudioCommands
// one at a time in arrival order. Nothing here answers a sender.
#include "audio_engine/engine/engine.hpp"
#include "core/audio_command/audio_output_events.hpp"
#include "core/audio_command/audio_start_failed_event.hpp"
#include "core/audio_command/channel.hpp"
#include "core/audio_command/sample_rate_change_event.hpp"
#include "core/audio_runtime/decode_cache.hpp"
#include "core/audio_runtime/merge_ahead.hpp"
#include "core/audio_runtime/settings.hpp"
#include "core/audio_runtime/spatial.hpp"
#include "dsp/recorder/bus.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dsp::mixer {
struct CloudStats;
}
namespace platform::audio {
class AudioHost;
}

namespace core::audio_runtime {

using WindowTableShare = std::shared_ptr<dsp::window::WindowTable>;

// How the runtime reaches the world outside its thread; tests replace parts.
struct RuntimeEnv {
    // The device layer every engine opens its stream on; required.
    std::shared_ptr<platform::audio::AudioHost> host;
    // Diagnostic lines ("[start_multi/ok] ...") and the telemetry line.
    std::ostream* err = nullptr; // null: standard error
    std::ostream* out = nullptr; // null: standard output
    // "audio-sample-rate-changed"; empty: to the interface when APP_HANDLE
    // is set, else nowhere.
    std::function<void(const SampleRateChangeEvent&)> emit_rate_change;
    // "audio_start_failed", routed the same way.
    std::function<void(const AudioStartFailedEvent&)> emit_start_failed;
    // "audio_output_lost" and "audio_output_restored", routed the same way.
    std::function<void(const AudioOutputLostEvent&)> emit_output_lost;
    std::function<void(const AudioOutputRestoredEvent&)> emit_output_restored;
    // Handed to every engine start (empty: the engine's defaults).
    dsp::mixer::PassSleep cloud_sleep;
    dsp::mixer::PassSleep loop_sleep;
    dsp::mixer::ThreadStarter start_thread;
    // The decoder behind the runtime's cache, and the store of decoded
    // records it shares with the application state; without one, a store
    // of its own with `decode_budget`.
    DecodeFn decode = default_decoder();
    std::shared_ptr<audio_io::AudioStore> store;
    std::uint64_t decode_budget = audio_io::default_audio_budget();
};

// What every engine start is given: copies and shares taken at the start.
struct StartContext {
    RuntimeSettings settings;
    WindowTableShare window_table;
    std::shared_ptr<dsp::mixer::CloudStats> cloud_stats;
    dsp::recorder::RecorderBus recorder;
    audio_engine::EngineHost host;
    // The number of the engine this start makes; its stream's failures
    // carry it.
    std::uint64_t engine_id = 0;
};

// How an engine start ended: a new engine runs (`engine_id` is its number),
// nothing was started (an empty slot), or the start failed with `error`.
struct StartOutcome {
    bool started = false;
    std::uint64_t engine_id = 0;
    std::optional<std::string> error;
};

// The running engine's stream lost its device while no device could be
// read (a JACK server that stopped): nothing else would notice the device
// coming back at the same rate, so the runtime reads it again itself.
struct LostStream {
    std::uint64_t engine = 0;      // the engine whose stream was lost
    std::uint32_t expected_sr = 0; // the rate that stream was opened with
    std::chrono::steady_clock::time_point retry_at;
};

// The engine that a lost stream's return rebuilt at another rate: the
// watcher's report of the same change, coming after, has nothing to rebuild.
struct RebuiltOnReturn {
    std::uint32_t rate = 0;
    std::uint64_t engine = 0; // the runtime's engine number after the rebuild
};

struct RuntimeState {
    RuntimeState(AudioCommandSender tx, dsp::recorder::RecorderBus recorder_bus,
                 dsp::recorder::EventSender recording_events, dsp::recorder::RecorderControl recorder_control,
                 std::shared_ptr<dsp::mixer::CloudStats> cloud_stats, RuntimeEnv env);

    // Given at the spawn.
    AudioCommandSender tx; // keeps the channel open; cloned into every engine
    dsp::recorder::RecorderBus recorder_bus;
    dsp::recorder::EventSender recording_events;
    dsp::recorder::RecorderControl recorder_control;
    std::shared_ptr<dsp::mixer::CloudStats> cloud_stats;
    RuntimeEnv env;

    // Kept between commands.
    std::optional<audio_engine::SegmentEngine> engine;
    // The number of `engine`'s start; stream failures of any other engine
    // are stale.
    std::uint64_t engine_id = 0;
    std::uint64_t last_engine_id = 0;
    RuntimeDecodeCache cache;
    SourceSlots slots;
    RuntimeSettings settings;
    std::optional<std::uint8_t> active_slot;
    std::optional<std::string> engine_source_path;
    WindowTableShare window_table;
    // The loaded slots' merged audio, made before a start asks for it.
    MergeAhead ahead;
    // The slots or the fade flag changed since `ahead` was asked.
    bool slots_changed = false;
    // Set while the engine waits for its lost device to come back.
    std::optional<LostStream> lost_stream;
    std::optional<RebuiltOnReturn> rebuilt_on_return;
    // The path of the take last started; a loss of the output names it.
    std::string take_path;

    // A start context over the runtime's own window table, or `table`,
    // numbered for the engine it may start.
    StartContext context();
    StartContext context(WindowTableShare table);
    // After a start of kind `context` (audio_start_context): a new engine
    // becomes the one whose failures count; a failure is told to the
    // interface.
    void after_start(const StartOutcome& outcome, std::string_view context);
    void emit(const SampleRateChangeEvent& event) const;
    void emit(const AudioStartFailedEvent& event) const;
    void emit(const AudioOutputLostEvent& event) const;
    void emit(const AudioOutputRestoredEvent& event) const;
    std::ostream& err() const;
    std::ostream& out() const;
    void stop_engine();
    // Run while no command waits: after a change of the slots, asks the
    // cache's merge ahead for the merged audio of the records the loaded
    // slots hold, in slot order as a multi-source start over them merges it
    // (dropped when no slot is loaded).
    void when_idle();
};

// Applies one command. May throw; the thread's guard catches it.
void audio_command_handler(RuntimeState& state, AudioCommand command);

// The handler inside the failure guard: an exception is logged at ERROR and
// swallowed. Whatever the command changed before it failed stays changed.
void handle_guarded(RuntimeState& state, AudioCommand command);

// The receive loop; returns only if every sender is gone.
void audio_runtime_thread(AudioCommandReceiver rx, RuntimeState& state);

// Spawns the device watcher (with its own sender clone) and then the runtime
// thread, both detached. Stops the program with "failed to spawn thread"
// when a thread cannot be started.
void start_audio_runtime(AudioCommandReceiver rx, AudioCommandSender tx, dsp::recorder::RecorderBus recorder_bus,
                         dsp::recorder::EventSender recording_events, dsp::recorder::RecorderControl recorder_control,
                         std::shared_ptr<dsp::mixer::CloudStats> cloud_stats, RuntimeEnv env);

} // namespace core::audio_runtime
