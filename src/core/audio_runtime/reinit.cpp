#include "core/audio_runtime/reinit.hpp"

#include "core/audio_runtime/slot_engines.hpp"
#include "core/audio_runtime/log.hpp"
#include "platform/audio/audio_host.hpp"

#include <ostream>
#include <utility>

namespace core::audio_runtime {

namespace {

using detail::logger;

// The level and pan bytes of a running engine as the values that encode to
// them again, with the segments they belong to: the interface streams
// levels only while its pin moves, so a rebuilt engine would otherwise stay
// silent.
struct SegmentMix {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    std::vector<std::uint8_t> slots;
    std::vector<float> levels;
    std::vector<float> pans;

    // Only over the same segments: the same count over other ranges would
    // put the old levels on other sounds.
    bool fits(const audio_engine::EngineSegments& segments) const {
        return !levels.empty() && segments.ranges == ranges && segments.slots == slots;
    }
};

SegmentMix mix_of(const audio_engine::SegmentEngine& engine) {
    const auto& params = engine.segments().params;
    SegmentMix mix;
    mix.ranges = engine.segments().ranges;
    mix.slots = engine.segments().slots;
    mix.levels.reserve(params.size());
    mix.pans.reserve(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
        mix.levels.push_back((static_cast<float>(params.level_byte(i)) + 0.5f) / 255.0f);
        mix.pans.push_back((static_cast<float>(params.pan_byte(i)) + 0.5f) / 255.0f * 2.0f - 1.0f);
    }
    return mix;
}

// The default output device's current rate; none when there is no device
// or its configuration cannot be read.
std::optional<std::uint32_t> device_rate(RuntimeState& state) {
    if (!state.env.host) return std::nullopt;
    auto device = state.env.host->default_output_device();
    if (!device) return std::nullopt;
    auto config = device->default_output_config();
    if (!config) return std::nullopt;
    return config->sample_rate;
}

// Every outage, however short: the take that ran is closed with what it
// holds and the interface is told; then the engine waits for its device, or
// starts over on it when it is back already.
void handle_lost_output(RuntimeState& state, const std::string& message, std::uint32_t expected_sr,
                        std::uint64_t engine) {
    if (state.engine->recorder().recording()) {
        (void)state.engine->recorder().stop();
        (void)state.recording_events.send(RecordingEvent::output_lost(state.take_path));
    }
    state.emit(AudioOutputLostEvent{message, expected_sr});
    const auto rate = device_rate(state);
    if (!rate) {
        // A lost device that may come back at the same rate, which the
        // watcher does not report: wait for it here. The transport still
        // plays; nothing reaches a take until the engine starts over.
        logger()->error("[audio_stream/restart] output device lost; waiting for it at {}Hz", expected_sr);
        state.lost_stream = LostStream{engine, expected_sr, std::chrono::steady_clock::now() + kLostStreamRetry};
        return;
    }
    // Before the restart, so that a failed start's event comes last.
    state.emit(AudioOutputRestoredEvent{*rate});
    if (*rate == expected_sr) {
        logger()->error("[audio_stream/restart] output device lost; restarting at {}Hz", *rate);
        (void)restart_engine(state);
        return;
    }
    logger()->error("[audio_stream/reinit] sample-rate change detected: {} -> {}", expected_sr, *rate);
    reinitialise(state, expected_sr, *rate);
    state.rebuilt_on_return = RebuiltOnReturn{*rate, state.engine_id};
}

} // namespace

void handle_stream_failed(RuntimeState& state, const std::string& message, std::uint32_t expected_sr, bool disconnected,
                          std::uint64_t engine) {
    logger()->error("[audio_stream/error] expected_sr={}Hz message={}", expected_sr, message);
    // A failure that waited in the queue while its engine was replaced or
    // stopped: the engine now running opened its own stream.
    if (!state.engine || engine != state.engine_id) {
        logger()->warn("[audio_stream/error] engine {} no longer runs; ignored", engine);
        return;
    }
    // A lost device leaves its stream paused for good.
    if (disconnected) {
        if (state.env.host) handle_lost_output(state, message, expected_sr, engine);
        return;
    }
    const auto rate = device_rate(state);
    if (!rate || *rate == expected_sr) return;
    logger()->error("[audio_stream/reinit] sample-rate change detected: {} -> {}", expected_sr, *rate);
    reinitialise(state, expected_sr, *rate);
}

void retry_lost_stream(RuntimeState& state, std::chrono::steady_clock::time_point now) {
    if (!state.lost_stream) return;
    LostStream& lost = *state.lost_stream;
    if (!state.engine || state.engine_id != lost.engine) {
        state.lost_stream.reset();
        return;
    }
    if (now < lost.retry_at) return;
    lost.retry_at = now + kLostStreamRetry;
    const auto rate = device_rate(state);
    if (!rate || *rate != lost.expected_sr) return;
    state.lost_stream.reset();
    logger()->error("[audio_stream/restart] output device back; restarting at {}Hz", *rate);
    // Before the restart, so that a failed start's event comes last.
    state.emit(AudioOutputRestoredEvent{*rate});
    (void)restart_engine(state);
}

void handle_device_rate_changed(RuntimeState& state, std::uint32_t previous, std::uint32_t detected) {
    if (previous == detected) return;
    const auto rebuilt = std::exchange(state.rebuilt_on_return, std::nullopt);
    if (rebuilt && rebuilt->rate == detected && rebuilt->engine == state.engine_id) return;
    logger()->error("[audio_stream/watch] sample-rate change detected: {} -> {}", previous, detected);
    // The lost device is back, at another rate.
    if (state.lost_stream && state.engine && state.lost_stream->engine == state.engine_id) {
        state.lost_stream.reset();
        state.emit(AudioOutputRestoredEvent{detected});
    }
    reinitialise(state, previous, detected);
}

void reinitialise(RuntimeState& state, std::uint32_t previous, std::uint32_t detected) {
    if (detected > 48000 && state.settings.oversampling_mode != 0) {
        state.settings.oversampling_mode = 0;
        state.out() << "[telemetry][perf] oversampling_mode=1x (forced by sample_rate=" << detected << "Hz)"
                    << std::endl;
    }
    const bool reinitialized = restart_engine(state);
    state.emit(SampleRateChangeEvent{previous, detected, reinitialized});
}

bool restart_engine(RuntimeState& state) {
    SegmentMix mix;
    if (state.engine) {
        mix = mix_of(*state.engine);
        (void)state.engine->recorder().stop();
        state.stop_engine();
    }
    state.engine_source_path.reset();
    state.active_slot.reset();

    std::vector<std::uint8_t> loaded;
    for (std::uint8_t slot = 0; slot < state.slots.size(); ++slot)
        if (state.slots[slot]) loaded.push_back(slot);

    StartOutcome outcome;
    if (loaded.size() == 1) {
        const std::uint8_t slot = loaded.front();
        state.settings.pingpong = state.slots[slot]->pingpong;
        outcome = activate_slot_engine(slot, 1, state.slots, state.engine, state.active_slot, state.context(),
                                       state.err(), state.cache, &state.ahead);
        state.after_start(outcome, audio_start_context::kSlot);
    } else if (loaded.size() > 1) {
        std::vector<MultiSourceSlot> sources;
        for (std::uint8_t slot : loaded) {
            const SourceSlotState& st = *state.slots[slot];
            sources.push_back(MultiSourceSlot{slot, st.path, st.segments, st.rms, st.points, st.pans});
        }
        outcome = start_multi_source_engine(sources, state.slots, state.engine, state.context(), state.cache,
                                            state.settings.segment_burn_fades, state.err(), &state.ahead);
        state.after_start(outcome, audio_start_context::kLoops);
    }
    if (outcome.started && mix.fits(state.engine->segments())) {
        state.engine->set_levels(mix.levels);
        state.engine->set_pans(mix.pans);
    }
    return outcome.started;
}

} // namespace core::audio_runtime
