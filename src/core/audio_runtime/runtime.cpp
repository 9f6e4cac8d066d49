/*
 * Applies audio commands one at a time to a single RuntimeState on its own thread. Each command
 * goes by its type to a Handler overload, which changes the stored settings or slots and then the
 * running engine, if there is one. A start takes a context with a fresh engine number, and
 * after_start() adopts that number or reports the failure. When the queue is empty, the loaded
 * slots are handed to the background merge before the thread sleeps. A failing stream reports back
 * through the same queue, so it too is handled on this thread.
 */
#include "core/audio_runtime/runtime.hpp"

#include "core/audio_runtime/reinit.hpp"
#include "core/audio_runtime/slot_engines.hpp"
#include "core/audio_runtime/watcher.hpp"
#include "core/fatal.hpp"
#include "core/json/record.hpp"
#include "core/types/audio_params.hpp"
#include "dsp/mixer/cloud_stats.hpp"
#include "globals/app_handle/app_handle.hpp"
#include "globals/statics.hpp"
#include "lib/support/folder_leases.hpp"
#include "core/audio_runtime/log.hpp"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <system_error>
#include <thread>
#include <variant>

namespace core::audio_runtime {

namespace ac = core::audio_command;
namespace kind = core::audio_start_context;
using audio_engine::SegmentEngine;

namespace {

using detail::logger;

// What a command with a slot past the last addresses: nothing.
bool valid_slot(std::uint8_t slot) { return slot < core::params::kSlotCount; }

// Builds a slot from the parts of a load command. Missing pans become an empty list, while missing
// rms and points stay missing.
SourceSlotState slot_state(std::string path, std::vector<Segment> segments, std::optional<std::vector<float>> rms,
                           std::optional<std::vector<float>> pans, std::optional<std::vector<Point>> points,
                           audio_io::AudioDataPtr audio, bool burn_fades, bool pingpong) {
    SourceSlotState s;
    s.path = std::move(path);
    // Reads s.path because `path` has been moved from.
    s.folder_lease = lib::leases::lease_folder_of(s.path);
    s.segments = std::move(segments);
    s.pans = pans ? std::move(*pans) : std::vector<float>{};
    s.rms = std::move(rms);
    s.points = std::move(points);
    s.audio = std::move(audio);
    // The flag as it was at the load; SetSegmentBurnFades does not rewrite slots already loaded.
    s.burn_fades = burn_fades;
    s.pingpong = pingpong;
    return s;
}

std::string slot_list(const std::vector<std::uint8_t>& slots) { return bracket_list(slots); }

// One overload for each command type, so std::visit does not compile when a command lacks one. The
// commands come by mutable reference and their contents are moved out, so a command must not be
// read again after it was handled.
class Handler {
public:
    explicit Handler(RuntimeState& s) : s_(s) {}

    // ---- slots and engines

    void operator()(ac::StartLoops& c) {
        // Looked up before anything is changed: when there is no audio, the slot, the settings and
        // the running engine stay as they were.
        auto audio = s_.cache.get(c.path);
        if (!audio) return;
        s_.settings.pingpong = c.pingpong;
        s_.window_table = std::move(c.window_table);
        s_.slots[0] =
            slot_state(std::move(c.path), std::move(c.segments), std::move(c.rms), std::move(c.pans),
                       std::move(c.points), std::move(audio).value(), s_.settings.segment_burn_fades, c.pingpong);
        // Set before the start and whatever its outcome, so the next idle moment prepares merged
        // audio for the new slot contents.
        s_.slots_changed = true;
        s_.after_start(activate_slot(0, 1), kind::kLoops);
        // The engine now plays a slot and not a whole file, so a later preview of some file must
        // not take it for its own.
        s_.engine_source_path.reset();
    }

    void operator()(ac::StartMulti& c) {
        s_.settings.pingpong = c.pingpong;
        // Collected before the sources are moved out of the command below.
        std::vector<std::uint8_t> incoming;
        incoming.reserve(c.sources.size());
        for (std::size_t i = 0; i < c.sources.size(); ++i)
            incoming.push_back(static_cast<std::uint8_t>(c.sources[i].slot_at(i)));
        std::vector<MultiSourceSlot> merged = std::move(c.sources);
        // Loaded slots the command does not name join behind its own sources, in slot order. With
        // slots 0 and 2 loaded and a command for slot 2, the list is slot 2 from the command, then
        // slot 0 from the state.
        for (std::uint8_t slot = 0; slot < core::params::kSlotCount; ++slot) {
            const auto& st = s_.slots[slot];
            if (!st || std::find(incoming.begin(), incoming.end(), slot) != incoming.end()) continue;
            merged.push_back(MultiSourceSlot{slot, st->path, st->segments, st->rms, st->points, st->pans});
        }
        // Only when the command brings no source and no slot is loaded.
        if (merged.empty()) {
            s_.err() << "[start_multi] no sources available; ignoring StartMulti (incoming_slots="
                     << slot_list(incoming) << ")" << std::endl;
            return;
        }
        std::vector<std::uint8_t> merged_slots;
        for (std::size_t i = 0; i < merged.size(); ++i)
            merged_slots.push_back(static_cast<std::uint8_t>(merged[i].slot_at(i)));
        s_.err() << "[start_multi] incoming_slots=" << slot_list(incoming)
                 << " merged_slots=" << slot_list(merged_slots) << " active_slot="
                 << (s_.active_slot ? "Some(" + std::to_string(*s_.active_slot) + ")" : std::string("None"))
                 << std::endl;
        s_.after_start(start_multi_source_engine(merged, s_.slots, s_.engine, s_.context(), s_.cache,
                                                 s_.settings.segment_burn_fades, s_.err(), &s_.ahead),
                       kind::kLoops);
        s_.engine_source_path.reset();
    }

    void operator()(ac::LoadSourceSlot& c) {
        if (!valid_slot(c.slot)) return;
        auto audio = s_.cache.get(c.path);
        if (!audio) return;
        s_.slots[c.slot] =
            slot_state(std::move(c.path), std::move(c.segments), std::move(c.rms), std::move(c.pans),
                       std::move(c.points), std::move(audio).value(), s_.settings.segment_burn_fades, c.pingpong);
        s_.slots_changed = true;
        // Without `activate` the slot is only stored; the running engine and the current loop mode
        // are left alone.
        if (!c.activate) return;
        s_.settings.pingpong = c.pingpong;
        s_.after_start(activate_slot(c.slot, 40), kind::kSlot);
        s_.engine_source_path.reset();
    }

    void operator()(ac::SetSourceSlotPoints& c) {
        // Only stored. Points decide no merged sample, so slots_changed stays as it is, and the
        // running engine is not told.
        if (valid_slot(c.slot) && s_.slots[c.slot]) s_.slots[c.slot]->points = std::move(c.points);
    }

    void operator()(ac::ActivateSourceSlot& c) {
        if (!valid_slot(c.slot)) return;
        // Before the start, whose context carries the settings. An empty slot has no loop mode to
        // give, so the setting stays.
        if (s_.slots[c.slot]) s_.settings.pingpong = s_.slots[c.slot]->pingpong;
        s_.after_start(activate_slot(c.slot, c.fade_ms), kind::kSlot);
        s_.engine_source_path.reset();
    }

    void operator()(ac::ClearSourceSlot& c) {
        if (!valid_slot(c.slot)) return;
        s_.slots[c.slot].reset();
        s_.slots_changed = true;
        // An empty active_slot equals no slot number. Clearing a slot that is not the active one
        // leaves the engine playing what it has.
        if (s_.active_slot == c.slot) {
            s_.active_slot.reset();
            s_.stop_engine();
            s_.engine_source_path.reset();
        }
    }

    // ---- recording

    void operator()(ac::StartRecording& c) {
        // An engine that waits for its lost device renders nothing to record.
        const bool waiting = s_.lost_stream && s_.lost_stream->engine == s_.engine_id;
        if (!s_.engine || waiting) {
            (void)s_.recording_events.send(RecordingEvent::stopped(std::string(kRecordingNoEngine), c.output_path));
            return;
        }
        // The path is kept only for a take that did start, since the event for a lost output names
        // the take by it.
        if (auto started = s_.engine->recorder().start(c.output_path, s_.engine->sample_rate()); !started)
            (void)s_.recording_events.send(RecordingEvent::start_failed(started.error(), c.output_path));
        else
            s_.take_path = c.output_path;
    }

    void operator()(ac::StopRecording&) {
        // Without an engine there is no recorder to ask, so the stop goes through the control the
        // runtime was given.
        if (s_.engine)
            (void)s_.engine->recorder().stop();
        else
            (void)s_.recorder_control.stop();
    }

    // ---- levels, pans, transport

    void operator()(ac::SetLoopLevels& c) {
        // Levels and pans are not stored in the settings: without an engine they are lost, and a
        // restart reads them back from the old engine.
        if (s_.engine) s_.engine->set_levels(c.levels);
    }
    void operator()(ac::SetLoopPans& c) {
        if (s_.engine) s_.engine->set_pans(c.pans);
    }
    void operator()(ac::SetSpatialisationMode& c) {
        s_.settings.spatialisation = spatialisation_mode_from_text(c.mode);
        // The slots are updated with or without an engine. An empty result means there is nothing
        // to send to the running one.
        auto pans = apply_spatialisation_mode_in_place(s_.slots, s_.settings.spatialisation);
        if (s_.engine && !pans.empty()) s_.engine->set_pans(pans);
    }
    void operator()(ac::RecoveryPoke&) {
        if (!s_.engine) {
            logger()->warn("[audio_thread] recovery_poke received but engine unavailable");
            return;
        }
        logger()->warn("[audio_thread] recovery_poke applied");
        s_.engine->recovery_poke();
    }
    void operator()(ac::StopLoops&) {
        // The slots stay loaded, so they can be started again without another load.
        s_.stop_engine();
        s_.engine_source_path.reset();
    }
    void operator()(ac::StopLooping&) {
        // Unlike StopLoops this keeps the engine, which goes on taking commands.
        if (s_.engine) s_.engine->stop_looping_in_place();
    }
    void operator()(ac::RestartLoopTransport&) {
        if (!s_.engine) {
            logger()->warn("[audio_thread] restart_loop_transport received but engine unavailable");
            return;
        }
        logger()->warn("[audio_thread] restart_loop_transport applied");
        // There is no separate call for a restart: the engine is given its current window duration
        // once more.
        s_.engine->set_window_duration(s_.settings.window_duration);
    }

    // ---- previews and one-shots

    void operator()(ac::PlayPreviewAt& c) {
        // A preview belongs to no slot and uses the runtime's own window table.
        if (!ensure_file_engine(c.path, std::nullopt, s_.window_table, "[audio/preview/start_fail]", kind::kPreview))
            return;
        s_.engine->play_preview(c.duration_ms, c.position);
    }
    void operator()(ac::PlaySegmentOnce& c) {
        if (!ensure_file_engine(c.path, c.slot, c.window_table, "[audio/play_segment/start_fail]", kind::kPlaySegment))
            return;
        // Needed for an engine that was already running, which may still have another table. The
        // runtime's own table is not changed by a one-shot.
        s_.engine->set_window_table(c.window_table);
        s_.engine->play_segment_once(c.slot, c.segment.start, c.segment.end, c.gain);
    }

    // ---- setters: stored always, applied when an engine runs

    void operator()(ac::SetLoopMode& c) {
        // The stored value is what a later engine gets: ensure_file_engine(), for one, applies the
        // whole settings to each engine it starts. With no engine running, storing is all that
        // happens.
        s_.settings.pingpong = c.pingpong;
        if (auto* e = engine()) e->set_pingpong(c.pingpong);
    }
    void operator()(ac::SetLoopOverlap& c) {
        s_.settings.loop_overlap = c.enabled;
        if (auto* e = engine()) e->set_loop_overlap(c.enabled);
    }
    void operator()(ac::SetCloudMode& c) {
        s_.settings.cloud_enabled = c.enabled;
        if (auto* e = engine()) e->set_cloud_mode(c.enabled);
    }
    void operator()(ac::SetCloudDensity& c) {
        s_.settings.cloud_density = c.density;
        if (auto* e = engine()) e->set_cloud_density(c.density);
    }
    void operator()(ac::SetCloudCost& c) {
        s_.settings.cloud_cost = c.cost;
        if (auto* e = engine()) e->set_cloud_cost(c.cost);
    }
    void operator()(ac::SetCloudIris& c) {
        s_.settings.cloud_iris = c.iris;
        if (auto* e = engine()) e->set_cloud_iris(c.iris);
    }
    void operator()(ac::SetDelayDiv& c) {
        s_.settings.delay_div = c.div;
        if (auto* e = engine()) e->set_delay_div(c.div);
    }
    void operator()(ac::SetDelayTone& c) {
        s_.settings.delay_tone = c.tone;
        if (auto* e = engine()) e->set_delay_tone(c.tone);
    }
    void operator()(ac::SetDelayFeedback& c) {
        s_.settings.delay_feedback = c.feedback;
        if (auto* e = engine()) e->set_delay_feedback(c.feedback);
    }
    void operator()(ac::SetDelayMix& c) {
        s_.settings.delay_mix = c.mix;
        if (auto* e = engine()) e->set_delay_mix(c.mix);
    }
    void operator()(ac::SetReverbSend& c) {
        s_.settings.reverb_send = c.send;
        if (auto* e = engine()) e->set_reverb_send(c.send);
    }
    void operator()(ac::SetReverbMix& c) {
        s_.settings.reverb_mix = c.mix;
        if (auto* e = engine()) e->set_reverb_mix(c.mix);
    }
    void operator()(ac::SetMaxSimultaneousGrains& c) {
        s_.settings.store_max_grains(c.max_grains);
        // The engine gets the value as stored and not as sent, so the two agree whatever
        // store_max_grains() makes of it. The oversampling and stereo width setters do the same.
        if (auto* e = engine()) e->set_max_grains(s_.settings.max_grains);
    }
    void operator()(ac::SetBpmAlign& c) {
        s_.settings.bpm_align = c.enabled;
        if (auto* e = engine()) e->set_bpm_align(c.enabled);
    }
    void operator()(ac::SetOneshotZeroCrossSnap& c) {
        s_.settings.zero_cross_snap = c.enabled;
        if (auto* e = engine()) e->set_zero_cross_snap(c.enabled);
    }
    void operator()(ac::SetGlobalBpm& c) {
        s_.settings.bpm = c.bpm;
        if (auto* e = engine()) e->set_global_bpm(c.bpm);
    }
    void operator()(ac::ResyncBpmGrid&) {
        // An action and not a setting, so nothing is stored for a later engine.
        if (auto* e = engine()) e->resync_bpm_grid();
    }
    void operator()(ac::SetLayerRate& c) {
        s_.settings.store_layer_rate(c.slot, c.rate);
        if (auto* e = engine()) e->set_layer_rate(capped_slot(c.slot), c.rate);
    }
    void operator()(ac::SetOversampling2x& c) {
        // The on/off form of SetOversamplingMode: on is mode 1 and off is mode 0, the 1x that a
        // device rate above 48 kHz forces.
        s_.settings.store_oversampling_mode(c.enabled ? 1 : 0);
        if (auto* e = engine()) e->set_oversampling_mode(s_.settings.oversampling_mode);
    }
    void operator()(ac::SetOversamplingMode& c) {
        s_.settings.store_oversampling_mode(c.mode);
        if (auto* e = engine()) e->set_oversampling_mode(s_.settings.oversampling_mode);
    }
    void operator()(ac::SetLimiterEnabled& c) {
        s_.settings.limiter_enabled = c.enabled;
        if (auto* e = engine()) e->set_limiter_enabled(c.enabled);
    }
    void operator()(ac::SetOutputAttenuation& c) {
        s_.settings.output_atten_db = c.db;
        if (auto* e = engine()) e->set_output_attenuation(c.db);
    }
    void operator()(ac::SetStereoWidth& c) {
        s_.settings.store_stereo_width(c.width);
        if (auto* e = engine()) e->set_stereo_width(s_.settings.stereo_width);
    }
    void operator()(ac::SetWindowDuration& c) {
        s_.settings.window_duration = c.secs;
        if (auto* e = engine()) e->set_window_duration(c.secs);
    }
    void operator()(ac::SetWindowTable& c) {
        s_.window_table = std::move(c.table);
        // The stored table, since c.table has been moved from.
        if (auto* e = engine()) e->set_window_table(s_.window_table);
    }
    void operator()(ac::SetWindowDurationDeviation& c) {
        s_.settings.window_duration_deviation = c.deviation;
        if (auto* e = engine()) e->set_window_deviation(c.deviation);
    }
    void operator()(ac::SetWindowUseSegmentDuration& c) {
        s_.settings.use_segment_duration = c.enabled;
        if (auto* e = engine()) e->set_use_segment_duration(c.enabled);
    }
    void operator()(ac::SetSegmentBurnFades& c) {
        // The comparison must come before the store below. The old flag is kept in the result so
        // that a slot change still pending is not lost, and sending the same value again prepares
        // nothing. The running engine is not touched, as the fades are part of samples already
        // made.
        s_.slots_changed = s_.slots_changed || s_.settings.segment_burn_fades != c.enabled;
        s_.settings.segment_burn_fades = c.enabled;
    }

    // ---- device changes

    void operator()(ac::StreamFailed& c) {
        // c.engine is the number context() gave the engine at its start, which tells a late
        // failure from one of the engine now running.
        handle_stream_failed(s_, c.message, c.expected_sr, c.disconnected, c.engine);
    }
    void operator()(ac::DeviceSampleRateChanged& c) { handle_device_rate_changed(s_, c.previous, c.detected); }

private:
    // Valid only until the engine is stopped or replaced, so it is fetched anew for each command.
    SegmentEngine* engine() { return s_.engine ? &*s_.engine : nullptr; }

    // The context made here uses up an engine number. The caller must pass the outcome to
    // after_start(), or the state keeps the old number and failures of the new engine are ignored.
    StartOutcome activate_slot(std::uint8_t slot, std::uint32_t fade_ms) {
        return activate_slot_engine(slot, fade_ms, s_.slots, s_.engine, s_.active_slot, s_.context(), s_.err(),
                                    s_.cache, &s_.ahead);
    }

    // The engine over the whole file `path` for a preview or one-shot (of
    // `slot`'s layer): the running one when it was started for the same
    // record, else a new one. False when there is no record (the file does
    // not decode) or no engine runs afterwards.
    bool ensure_file_engine(const std::string& path, std::optional<std::size_t> slot, const WindowTableShare& table,
                            const char* fail_tag, std::string_view start_kind) {
        auto audio = playback_record(s_.slots, slot, path, s_.cache);
        if (!audio) return false;
        // The same record still: a file decoded again since plays its new audio.
        if (s_.engine && s_.engine_source_path == path && s_.engine->segments().audio == *audio) return true;
        // Stopped before the new engine starts, so a failed start leaves none running.
        s_.stop_engine();
        audio_engine::SegmentEngineConfig config;
        config.audio = std::move(audio).value();
        config.pingpong = s_.settings.pingpong;
        StartContext ctx = s_.context(table);
        // Only the host is moved out of the context; its settings and engine number are still read
        // below.
        auto started = SegmentEngine::start(std::move(config), ctx.cloud_stats, ctx.window_table, ctx.recorder,
                                            std::move(ctx.host));
        StartOutcome outcome;
        if (started) {
            s_.engine.emplace(std::move(started).value());
            apply_runtime_settings_to_engine(*s_.engine, ctx.settings, table);
            outcome = StartOutcome{true, ctx.engine_id, std::nullopt};
        } else {
            s_.err() << fail_tag << " path=" << path << " error=" << started.error() << std::endl;
            outcome.error = started.error();
        }
        s_.after_start(outcome, start_kind);
        // Set after a failed start as well, which does no harm to the reuse test above because
        // that asks for a running engine first. The handlers that start slots clear it again.
        s_.engine_source_path = path;
        return s_.engine.has_value();
    }

    RuntimeState& s_;
};

} // namespace

// `cache` reads the member `env`, the parameter having been moved from, so `env` must be declared
// before it in the class. An environment without a store gets a new one with its decode budget.
RuntimeState::RuntimeState(AudioCommandSender tx_, dsp::recorder::RecorderBus recorder_bus_,
                           dsp::recorder::EventSender recording_events_,
                           dsp::recorder::RecorderControl recorder_control_,
                           std::shared_ptr<dsp::mixer::CloudStats> cloud_stats_, RuntimeEnv env_)
    : tx(std::move(tx_)),
      recorder_bus(std::move(recorder_bus_)),
      recording_events(std::move(recording_events_)),
      recorder_control(std::move(recorder_control_)),
      cloud_stats(std::move(cloud_stats_)),
      env(std::move(env_)),
      cache(env.decode, env.store ? env.store : std::make_shared<audio_io::AudioStore>(env.decode_budget)) {}

StartContext RuntimeState::context() { return context(window_table); }

StartContext RuntimeState::context(WindowTableShare table) {
    // Every call takes a new number, so there should be one call per start. If engine 4 runs and
    // start 5 fails, engine_id stays 4 and the next start gets 6.
    const std::uint64_t id = ++last_engine_id;
    audio_engine::EngineHost host;
    // A plain pointer: the host in `env` has to outlive the engine that uses it.
    host.audio = env.host.get();
    // Holds a copy of the sender and the number and not the state, so a failing stream touches
    // nothing here directly. It only queues a command, and the result says whether that worked.
    host.stream_failed = [sender = tx, id](const platform::audio::StreamError& error, std::uint32_t expected) {
        return sender.send(ac::StreamFailed{error.message, expected, error.disconnected, id}).ok();
    };
    host.cloud_sleep = env.cloud_sleep;
    host.loop_sleep = env.loop_sleep;
    host.start_thread = env.start_thread;
    return StartContext{settings, std::move(table), cloud_stats, recorder_bus, std::move(host), id};
}

void RuntimeState::after_start(const StartOutcome& outcome, std::string_view context) {
    // A failed start keeps the previous number. An outcome with neither a start nor an error
    // changes nothing and tells nothing.
    if (outcome.started) engine_id = outcome.engine_id;
    if (outcome.error) emit(AudioStartFailedEvent{*outcome.error, std::string(context)});
}

void RuntimeState::emit(const SampleRateChangeEvent& event) const {
    // A hook in the environment replaces the application as the receiver. With no hook and no
    // application handle the event is dropped. The other emit() overloads choose in the same way.
    if (env.emit_rate_change) {
        env.emit_rate_change(event);
        return;
    }
    if (auto app = globals::statics::APP_HANDLE.try_get())
        (void)app->emit("audio-sample-rate-changed", core::json::to_json(event));
}

void RuntimeState::emit(const AudioStartFailedEvent& event) const {
    if (env.emit_start_failed) {
        env.emit_start_failed(event);
        return;
    }
    if (auto app = globals::statics::APP_HANDLE.try_get())
        (void)app->emit(kAudioStartFailedEvent, core::json::to_json(event));
}

void RuntimeState::emit(const AudioOutputLostEvent& event) const {
    if (env.emit_output_lost) {
        env.emit_output_lost(event);
        return;
    }
    if (auto app = globals::statics::APP_HANDLE.try_get())
        (void)app->emit(kAudioOutputLostEvent, core::json::to_json(event));
}

void RuntimeState::emit(const AudioOutputRestoredEvent& event) const {
    if (env.emit_output_restored) {
        env.emit_output_restored(event);
        return;
    }
    if (auto app = globals::statics::APP_HANDLE.try_get())
        (void)app->emit(kAudioOutputRestoredEvent, core::json::to_json(event));
}

std::ostream& RuntimeState::err() const { return env.err ? *env.err : std::cerr; }
std::ostream& RuntimeState::out() const { return env.out ? *env.out : std::cout; }

void RuntimeState::stop_engine() {
    if (!engine) return;
    // The state shows no engine while the old one stops, even if stop() throws. The reset is
    // needed because an optional that was moved from still counts as holding a value.
    std::optional<SegmentEngine> old = std::move(engine);
    engine.reset();
    old->stop();
}

void RuntimeState::when_idle() {
    if (!slots_changed) return;
    // Cleared first, so that an exception further down is not met again at every idle moment; the
    // next slot change tries anew.
    slots_changed = false;
    MergeInputs inputs;
    inputs.burn_fades = settings.segment_burn_fades;
    std::vector<MergeSource> sources;
    // In slot order, as restart_engine() lists its sources. The order counts, since records and
    // segments are later compared position by position.
    for (const auto& slot : slots) {
        if (!slot) continue;
        inputs.records.push_back(slot->audio); // what a start over the slots plays
        inputs.segments.push_back(slot->segments);
    }
    if (inputs.records.empty()) {
        // With no slot loaded no start can want the old result, so its memory is let go.
        ahead.drop();
        return;
    }
    // These sources borrow the audio and the lists held by `inputs`, so they are used only before
    // it is moved into the request below.
    for (std::size_t i = 0; i < inputs.records.size(); ++i) {
        MergeSource m;
        m.audio = inputs.records[i].get();
        m.segments = inputs.segments[i];
        sources.push_back(m);
    }
    // The running engine's merged audio when it is of these inputs already,
    // or a record that plays as it is; the engine's matcher only over the
    // same merged segments (an engine over one slot keeps its own list).
    MergedAhead made;
    made.audio = cache.merged.find(inputs.records, sources, inputs.burn_fades);
    if (!made.audio) made.audio = unmerged_audio(inputs.records, inputs.burn_fades);
    // The same audio object and not merely equal samples: a matcher belongs to the audio it was
    // built over.
    if (made.audio && engine && engine->segments().audio == made.audio) {
        const MergedSources lists = merge_segment_lists(sources);
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
        ranges.reserve(lists.segments.size());
        for (const auto& seg : lists.segments) ranges.emplace_back(seg.start, seg.end);
        if (engine->segments().ranges == ranges) made.concat = engine->segments().concat;
    }
    // Handing over audio that was found also keeps it alive. The cache's memo holds it only
    // weakly, so it would otherwise be freed with the last engine playing it.
    ahead.request(std::move(inputs), std::move(made));
}

void audio_command_handler(RuntimeState& state, AudioCommand command) { std::visit(Handler(state), command.value); }

void handle_guarded(RuntimeState& state, AudioCommand command) {
    // One failing command must not end the audio thread. Whatever the handler changed before the
    // exception stays changed.
    try {
        audio_command_handler(state, std::move(command));
    } catch (...) {
        logger()->error("[audio_thread] recovered from panic while processing command");
    }
}

void audio_runtime_thread(AudioCommandReceiver rx, RuntimeState& state) {
    for (;;) {
        // Before every command too: levels streamed at the display's frame
        // rate must not put the reading off.
        try {
            retry_lost_stream(state, std::chrono::steady_clock::now());
        } catch (...) {
            logger()->error("[audio_thread] recovered from panic while reading the lost output device");
        }
        // Tried without waiting first, so when_idle() runs only once the queue is empty. Four
        // loads in a row thus ask for one merge of the final slots and not for four.
        auto command = rx.try_recv();
        if (!command) {
            try {
                state.when_idle();
            } catch (...) {
                logger()->error("[audio_thread] recovered from panic while preparing merged audio");
            }
            if (state.lost_stream) {
                // The time left until the next reading of the device. It is negative when the
                // reading is overdue, and then raised to zero so that the receive returns at once.
                const auto wait = state.lost_stream->retry_at - std::chrono::steady_clock::now();
                command = rx.recv_for(std::max(wait, std::chrono::steady_clock::duration::zero()));
                // The time ran out, so go round again and read the device. A closed queue also
                // yields no command, but falls through to the return below.
                if (!command && !rx.is_disconnected()) continue;
            } else {
                command = rx.recv();
            }
        }
        if (!command) return;
        handle_guarded(state, std::move(*command));
    }
}

void start_audio_runtime(AudioCommandReceiver rx, AudioCommandSender tx, dsp::recorder::RecorderBus recorder_bus,
                         dsp::recorder::EventSender recording_events, dsp::recorder::RecorderControl recorder_control,
                         std::shared_ptr<dsp::mixer::CloudStats> cloud_stats, RuntimeEnv env) {
    try {
        // The watcher gets its own copies of the host and the sender, so this has to come before
        // both are moved into the state.
        std::thread(output_rate_watcher, env.host, tx).detach();
        auto state =
            std::make_unique<RuntimeState>(std::move(tx), std::move(recorder_bus), std::move(recording_events),
                                           std::move(recorder_control), std::move(cloud_stats), std::move(env));
        // The thread owns the receiver and the state, which are destroyed when its loop returns.
        // It is detached, so nobody waits for it.
        std::thread([rx = std::move(rx), state = std::move(state)]() mutable {
            audio_runtime_thread(std::move(rx), *state);
        }).detach();
    } catch (const std::system_error&) {
        core::fatal("failed to spawn thread");
    }
}

} // namespace core::audio_runtime
