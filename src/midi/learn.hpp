#pragma once
// MIDI learn and controller bindings: the worker's capture, binding and
// deadline steps, the value mapping, and the checks of an installed list.
#include "midi/shared.hpp"

#include "core/result.hpp"

namespace midi {

inline constexpr auto kLearnWindow = std::chrono::milliseconds(2500);
inline constexpr auto kPairWindow = std::chrono::milliseconds(700);

// Default range of a target, and the range its result is clamped to.
struct TargetRange {
    float lo;
    float hi;
};
TargetRange target_range(MidiTarget::Kind kind);

// The value a binding gives for controller value `value` (0..127).
float map_cc_value(const MidiCcBinding& binding, uint8_t value);

// The XY position a worker drives.
struct XyState {
    float x = 0.5f;
    float y = 0.5f;
    bool dirty = false;
};

// Arms a request (replacing any pending one without notice).
void arm_learn(SharedLearn& learn, const MidiTarget& target, bool pair_xy, Instant now);

void learn_capture_step(SharedLearn& learn, SharedBindings& bindings, uint8_t channel, uint8_t cc, const NowFn& now,
                        const AppPtr& app);
void binding_step(SharedBindings& bindings, uint8_t channel, uint8_t cc, uint8_t value, XyState& xy,
                  const ControlSink& sink, const AppPtr& app);
void learn_deadline_step(SharedLearn& learn, const NowFn& now, const AppPtr& app);

// The first fault of a list to install, in list order.
core::Result<void> check_bindings(const std::vector<MidiCcBinding>& list);

} // namespace midi
