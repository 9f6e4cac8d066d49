#pragma once
// The loop play mode: every millisecond, for each of the four slots, picks
// the slot's loudest segment and keeps it repeating without gaps, one grain
// on the slot's sequencer and one envelope on the shared loop-envelope
// sequencer per repetition. A change of segment crossfades; with loop
// overlap off only the loudest segment of all slots loops; while the cloud
// is on every loop fades out.
#include "dsp/graph/sequencer.hpp"
#include "dsp/mixer/cells.hpp"
#include "dsp/mixer/concat.hpp"
#include "dsp/mixer/params.hpp"
#include "dsp/mixer/scheduler_core.hpp"
#include "dsp/mixer/scheduling.hpp"
#include "dsp/mixer/segment_mixer.hpp"
#include "lib/support/channel.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace audio_engine::loop_scheduler {

using dsp::mixer::kSlots;

// A one-shot the engine played, in loop-clock seconds.
struct FrontEvent {
    double start = 0.0;
    double end = 0.0;
    float gain = 0.0f;
};

// A sequencer front end shared behind its own lock.
struct GuardedSequencer {
    std::shared_ptr<std::mutex> mutex;
    std::shared_ptr<dsp::graph::Sequencer> sequencer;
};

// What an engine start hands to the loop scheduler, beside what both
// schedulers are handed.
struct LoopSchedulerConfig : dsp::mixer::SchedulerShared {
    lib::Receiver<FrontEvent> front_events;
    std::array<GuardedSequencer, kSlots> slot_sequencers; // stereo
    GuardedSequencer envelope_sequencer;                  // mono
    dsp::mixer::SegmentParams segment_params;
    // The cloud's enabled, density and iris cells.
    dsp::mixer::FlagCell cloud_enabled{false};
    dsp::mixer::F32Cell density{1.0f};
    dsp::mixer::U8Cell iris{51};
    dsp::mixer::FlagCell loop_overlap{true};
    // All bits set: no loudest segment.
    dsp::mixer::U64Cell loudest_index{~std::uint64_t{0}};
    dsp::mixer::U8Cell loudest_level{0};
    dsp::mixer::FlagCell loop_reset{false};
    dsp::mixer::F64Cell loop_clock{0.0};
    dsp::mixer::FlagCell loop_env_active{false};
};

// One repetition: a grain on a slot sequencer and its envelope.
struct ScheduledEvent {
    std::optional<dsp::graph::EventId> envelope_event;
    dsp::graph::EventId grain_event;
    std::uint8_t slot = 0;
    std::size_t segment = 0;
    double start = 0.0;
    double end = 0.0;
    // Set while a fade-out edit waits for room in a full queue: the fade to
    // release with on the next pass.
    std::optional<double> release_fade;
};

// Fade lengths that follow the density and iris controls.
struct LoopFades {
    float amount;    // x in [0, 1]
    float release;   // seconds
    float crossfade; // seconds
};
LoopFades loop_fades(float density, std::uint8_t iris);
// The shortest edge fade a repetition at slot rate r gets.
float edge_fade(float rate);

class LoopScheduler {
public:
    static constexpr double kAhead = 0.45;
    static constexpr double kResetPause = 0.012;
    static constexpr double kSwitchWait = 0.03;
    static constexpr double kHold = 0.35;

    // Everything spawn() does except starting the thread.
    explicit LoopScheduler(LoopSchedulerConfig config);

    // Builds the scheduler and runs it on its own thread, which repeats
    // pass() and `sleep` (1 ms by default) while `running` holds. The handle
    // joins: the engine's stop waits for the thread, so it never writes into
    // the shared values of a later engine. The only error is "failed to
    // spawn thread".
    static core::Result<dsp::mixer::SchedulerThread> spawn(LoopSchedulerConfig config, dsp::mixer::PassSleep sleep = {},
                                                           const dsp::mixer::ThreadStarter& start = {});

    // One pass.
    void pass();

    // Whether a slot that found no candidate keeps looping its target: for
    // at most kHold seconds after the pass that last found one, and only
    // while the target still sounds (its level, 0 when it has none).
    static bool holds_target(double now, double candidate_seen, bool has_target, float target_level) {
        return has_target && now - candidate_seen <= kHold && target_level > 0.0f;
    }

    void process_slot_target(std::size_t slot, std::size_t segment, float level, double now, double crossfade);
    void clear_slot_target(std::size_t slot, double now);
    void clear_events_for_idx_with_fade(std::size_t segment, double now, double fade);

    // For tests and diagnostics.
    std::optional<std::size_t> slot_target(std::size_t slot) const { return targets_[slot]; }
    std::optional<std::size_t> loop_active() const { return loop_active_; }
    std::span<const ScheduledEvent> scheduled(std::size_t i) const { return scheduled_[i]; }
    double next_start(std::size_t i) const { return next_start_[i]; }
    bool reverse(std::size_t i) const { return reverse_[i] != 0; }
    double loop_phase() const { return phase_; }
    std::size_t pending_releases() const { return pending_; }

private:
    enum class RepetitionKind { First, TopUp };

    float level(std::size_t i) const;
    float slot_rate(std::size_t s) const;
    std::size_t slot_of(std::size_t i) const;
    // Strictly loudest segment above 0 of a slot's list.
    std::optional<std::size_t> candidate(std::size_t s) const;
    void choose_targets(double now);
    void choose_active(double now);
    void top_up(std::size_t s, float level, double now);
    bool push_repetition(std::size_t s, std::size_t i, double t, double now, float level, RepetitionKind kind,
                         double crossfade);
    // Edits one repetition's events to fade out; false when an edit found
    // the queue full (the repetition then waits in its queue for a retry).
    // Called with the envelope lock held.
    bool release(ScheduledEvent& e, double now, double fade);
    void retry_releases(double now);
    void reset_targets();

    LoopSchedulerConfig c_;
    std::size_t n_;
    std::shared_ptr<const dsp::mixer::ConcatMatcher> concat_;
    std::array<std::vector<std::size_t>, kSlots> slot_segments_;
    std::vector<std::vector<ScheduledEvent>> scheduled_;
    std::vector<std::uint8_t> reverse_;
    std::vector<double> next_start_;
    std::array<std::optional<std::size_t>, kSlots> targets_{};
    std::optional<std::size_t> loop_active_;
    std::array<std::optional<dsp::mixer::ConcatEndState>, kSlots> concat_states_{};
    std::array<double, kSlots> hold_since_{};
    std::array<double, kSlots> switched_at_{};
    double next_selection_ = 0.0;
    double phase_ = 0.0;
    // Repetitions waiting for a fade-out edit.
    std::size_t pending_ = 0;
};

} // namespace audio_engine::loop_scheduler
