/*
 * Binds controllers to targets and applies their values. Arming stores a request with a deadline;
 * the next suitable controller message is captured into the binding list, or the deadline step
 * reports a time-out. Later messages run through the list and either update the XY state or go to
 * the sink. The request and the list have separate mutexes, which are never held together here,
 * and events are emitted with neither held.
 */
#include "midi/learn.hpp"

#include "core/types/audio_params.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace midi {

using K = MidiTarget::Kind;

TargetRange target_range(K kind) {
    switch (kind) {
        case K::OutputAttenuationDb: return {-24.0f, 0.0f};
        case K::StereoWidth: return {0.0f, 2.0f};
        case K::LayerRate: return {0.01f, 4.0f};
        default: return {0.0f, 1.0f};
    }
}

float map_cc_value(const MidiCcBinding& b, uint8_t value) {
    const float norm = std::min(static_cast<float>(value) / 127.0f, 1.0f);
    const float m = b.invert ? 1.0f - norm : norm;
    const TargetRange range = target_range(b.target.kind);
    const float lo = b.min.value_or(range.lo);
    const float hi = b.max.value_or(range.hi);
    // The clamp uses the target's own range, not lo and hi, because a binding may give them in
    // reverse to flip the direction. A LayerRate binding without its own limits turns the value 64
    // into about 2.02.
    return std::clamp(m * (hi - lo) + lo, range.lo, range.hi);
}

void arm_learn(SharedLearn& learn, const MidiTarget& target, bool pair_xy, Instant now) {
    std::lock_guard lock(learn.mutex);
    // The fresh serial lets a capture in progress tell this request from the one it started with.
    learn.request = MidiLearnRequest{now + kLearnWindow, false, 0, target, pair_xy, learn.next_serial++};
}

void learn_capture_step(SharedLearn& learn, SharedBindings& bindings, uint8_t channel, uint8_t cc, const NowFn& now,
                        const AppPtr& app) {
    MidiTarget target;
    bool pair_xy = false;
    uint64_t serial = 0;
    {
        std::lock_guard lock(learn.mutex);
        const Instant t = now();
        const auto& r = learn.request;
        // The second stage ignores the controller captured first; otherwise one knob still being
        // turned would take both axes. A message exactly at the deadline still counts.
        if (!r || t > r->deadline || (r->second_stage && cc == r->first_cc)) return;
        target = r->target;
        pair_xy = r->pair_xy;
        serial = r->serial;
    }
    {
        std::unique_lock lock(bindings.mutex);
        auto it = std::find_if(bindings.list.begin(), bindings.list.end(),
                               [&](const MidiCcBinding& b) { return b.target == target; });
        if (it != bindings.list.end()) {
            // A target has one binding here: learning it again changes the controller and channel
            // but keeps its min, max and invert.
            it->cc = cc;
            it->channel = channel;
        } else {
            bindings.list.push_back(MidiCcBinding{cc, channel, target, std::nullopt, std::nullopt, false});
        }
    }
    emit(app, "midi_learn_result", MidiLearnResult{MidiLearnResult::State::Captured, target, cc, channel});
    std::lock_guard lock(learn.mutex);
    // A request armed since the capture began is kept.
    if (!learn.request || learn.request->serial != serial) return;
    if (pair_xy && (target.kind == K::XyX || target.kind == K::XyY)) {
        // After one XY axis is captured, the other is armed for the shorter pair window. The new
        // request has pair_xy off, so the chain ends after the second axis.
        const MidiTarget other{target.kind == K::XyX ? K::XyY : K::XyX, 0};
        learn.request = MidiLearnRequest{now() + kPairWindow, true, cc, other, false, learn.next_serial++};
    } else {
        learn.request.reset();
    }
}

void binding_step(SharedBindings& bindings, uint8_t channel, uint8_t cc, uint8_t value, XyState& xy,
                  const ControlSink& sink, const AppPtr& app) {
    std::vector<MidiCcBinding> copy;
    {
        std::shared_lock lock(bindings.mutex);
        // Works on a copy so that the sink and the emitted events run without the lock and cannot
        // hold up a change to the list.
        copy = bindings.list;
    }
    for (const auto& b : copy) {
        // A binding without a channel matches every channel. The loop does not stop at a match, so
        // one controller can drive several targets.
        if (b.cc != cc || (b.channel && *b.channel != channel)) continue;
        const float v = map_cc_value(b, value);
        switch (b.target.kind) {
            case K::XyX:
                xy.x = v;
                xy.dirty = true;
                break;
            case K::XyY:
                // The vertical axis is flipped: with the default range and no invert, controller
                // value 127 gives y = 0. send_xy_from_norm flips it back on the way out.
                xy.y = 1.0f - v;
                xy.dirty = true;
                break;
            default:
                if (sink) (void)sink(ControlChange{b.target, v});
                emit(app, "midi_param_update", MidiParamUpdateEvent{b.target, v});
                break;
        }
    }
}

void learn_deadline_step(SharedLearn& learn, const NowFn& now, const AppPtr& app) {
    std::optional<MidiLearnRequest> expired;
    {
        std::lock_guard lock(learn.mutex);
        // Taking the request out under the lock means a time-out is reported once, and a capture
        // that comes later finds nothing armed.
        if (learn.request && learn.request->deadline < now()) expired = std::exchange(learn.request, std::nullopt);
    }
    if (expired) emit(app, "midi_learn_result", MidiLearnResult{MidiLearnResult::State::Timeout, expired->target});
}

core::Result<void> check_bindings(const std::vector<MidiCcBinding>& list) {
    for (const auto& b : list) {
        if (b.cc > 127) return core::err("CC out of range: " + std::to_string(b.cc));
        if (b.channel && *b.channel > 15) return core::err("MIDI channel out of range: " + std::to_string(*b.channel));
        if (b.min && !std::isfinite(*b.min)) return core::err("MIDI binding min must be finite.");
        if (b.max && !std::isfinite(*b.max)) return core::err("MIDI binding max must be finite.");
        // Compares the distance only, so a min above the max passes as a reversed range.
        if (b.min && b.max && std::fabs(*b.max - *b.min) <= 1.1920929e-7f)
            return core::err("MIDI binding min and max must not be equal.");
        if (b.target.kind == K::LayerRate && b.target.slot > core::params::kLastSlot)
            return core::err("Layer slot out of range for MIDI binding: " + std::to_string(b.target.slot));
    }
    return {};
}

} // namespace midi
