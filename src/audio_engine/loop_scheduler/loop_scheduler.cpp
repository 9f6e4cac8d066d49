/*
 * Turns segment levels into grain and envelope events, one repetition at a time, in passes
 * measured against the loop clock. A pass handles a reset, retries refused fade-outs, picks
 * targets, then tops up their queues through push_repetition. Queues, next start times and play
 * direction belong to segments, while targets, switch times and concatenation state belong to
 * slots. Fading out goes through release; a repetition whose edit is refused stays queued, and
 * pending_ must equal the number of queued entries with release_fade set.
 */
#include "audio_engine/loop_scheduler/loop_scheduler.hpp"

#include "dsp/mixer/cloud_stats.hpp"
#include "dsp/window/window_table.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace audio_engine::loop_scheduler {

using namespace dsp;

namespace {

// Stands for an unset time: now minus it is infinite, so neither the hold nor the switch wait
// applies to a slot without history.
constexpr double kNegInf = -std::numeric_limits<double>::infinity();
constexpr double kTiny = 0.000001;

float clamp_f(float v, float lo, float hi) { return std::isnan(v) ? v : (v < lo ? lo : (v > hi ? hi : v)); }

} // namespace

LoopFades loop_fades(float density, std::uint8_t iris) {
    const float i = std::fmin(1.0f, static_cast<float>(iris) / 255.0f);
    const float x =
        std::fmin(1.0f, std::fmax(0.0f, 0.35f * std::fmin(1.0f, std::fmax(0.0001f, density)) + 0.65f * i * i));
    return {x, 0.006f + (0.12f - 0.006f) * x, 0.02f + 0.2f * x};
}

// Slower rates get longer edges: rate 0.5 gives 0.004 s, and rates below about 0.167 are held at
// 0.012 s. From rate 1 up it stays 0.002 s.
float edge_fade(float r) { return clamp_f(r < 1.0f ? 0.002f / r : 0.002f, 0.0005f, 0.012f); }

LoopScheduler::LoopScheduler(LoopSchedulerConfig config)
    : c_(std::move(config)), n_(c_.segments.size()), concat_(mixer::shared_concat(c_)) {
    for (std::size_t i = 0; i < n_; ++i) slot_segments_[slot_of(i)].push_back(i);
    scheduled_.resize(n_);
    // Room for the pending repetitions and one waiting for its release, so
    // steady passes do not allocate.
    for (auto& q : scheduled_) q.reserve(4);
    reverse_.assign(n_, 0);
    next_start_.assign(n_, 0.0);
    hold_since_.fill(kNegInf);
    switched_at_.fill(kNegInf);
}

core::Result<mixer::SchedulerThread> LoopScheduler::spawn(LoopSchedulerConfig config, mixer::PassSleep sleep,
                                                          const mixer::ThreadStarter& start) {
    mixer::FlagCell running = config.running;
    return mixer::run_scheduler_thread(std::make_unique<LoopScheduler>(std::move(config)), std::move(running),
                                       std::move(sleep), start);
}

float LoopScheduler::level(std::size_t i) const {
    return i < c_.segment_params.size() ? std::fmin(1.0f, c_.segment_params.level(i)) : 0.0f;
}

float LoopScheduler::slot_rate(std::size_t s) const { return clamp_f(c_.layer_rates[s].load(), 0.01f, 4.0f); }

std::size_t LoopScheduler::slot_of(std::size_t i) const { return mixer::segment_slot(c_, i); }

// Equal levels go to the segment listed first, so a tie does not flip the choice between passes.
std::optional<std::size_t> LoopScheduler::candidate(std::size_t s) const {
    std::optional<std::size_t> best;
    float loudest = 0.0f;
    for (std::size_t i : slot_segments_[s]) {
        const float l = level(i);
        if (l > loudest) {
            loudest = l;
            best = i;
        }
    }
    return best;
}

void LoopScheduler::reset_targets() {
    targets_.fill(std::nullopt);
    concat_states_.fill(std::nullopt);
    loop_active_.reset();
    hold_since_.fill(kNegInf);
    switched_at_.fill(kNegInf);
}

void LoopScheduler::pass() {
    const double now = c_.loop_clock.load();
    // Leaves before the reset flag is consumed, so a reset requested while the clock is not finite
    // is still carried out later.
    if (!std::isfinite(now)) return;
    // The exchange takes and clears the request in one step, so it runs once. Queued repetitions
    // fade over kResetPause, and the next selection waits just as long, so no new loop is chosen
    // during that fade.
    if (c_.loop_reset.exchange(false)) {
        for (std::size_t j = 0; j < n_; ++j) clear_events_for_idx_with_fade(j, now, kResetPause);
        std::fill(reverse_.begin(), reverse_.end(), 0);
        reset_targets();
        std::fill(next_start_.begin(), next_start_.end(), now + kResetPause);
        next_selection_ = now + kResetPause;
        c_.loop_env_active.store(false);
    }
    if (pending_ > 0) retry_releases(now);
    if (c_.cloud_enabled.load()) {
        const double fade = loop_fades(c_.density.load(), c_.iris.load()).release;
        // Repeating this on each pass costs little, as an empty queue returns at once; repetitions
        // still waiting for their edit take on the current release length.
        for (std::size_t j = 0; j < n_; ++j) clear_events_for_idx_with_fade(j, now, fade);
        reset_targets();
        c_.loop_env_active.store(false);
    } else {
        if (now >= next_selection_) {
            choose_targets(now);
            choose_active(now);
        }
        c_.loop_env_active.store(loop_active_.has_value());
    }
    // One-shots do not steer the loops; the channel is only kept empty.
    while (c_.front_events.try_recv()) {
    }
    // Loop phase of the active loop: the repetition that covers now.
    phase_ = 0.0;
    if (loop_active_ && *loop_active_ < n_) {
        for (const auto& e : scheduled_[*loop_active_]) {
            if (e.start < e.end && e.start <= now && now <= e.end) {
                phase_ = std::clamp((now - e.start) / std::fmax(e.end - e.start, 1e-9), 0.0, 1.0);
                break;
            }
        }
    }
    c_.stats->front_norm.store(1.0f);
    c_.stats->loop_active_phase.store(static_cast<float>(phase_));
}

void LoopScheduler::choose_targets(double now) {
    const double crossfade = loop_fades(c_.density.load(), c_.iris.load()).crossfade;
    if (c_.loop_overlap.load()) {
        for (std::size_t s = 0; s < kSlots; ++s) {
            if (const auto cand = candidate(s)) {
                hold_since_[s] = now;
                process_slot_target(s, *cand, level(*cand), now, crossfade);
            } else if (holds_target(now, hold_since_[s], targets_[s].has_value(),
                                    targets_[s] ? level(*targets_[s]) : 0.0f)) {
                process_slot_target(s, *targets_[s], level(*targets_[s]), now, crossfade);
            } else {
                clear_slot_target(s, now);
            }
        }
        return;
    }
    struct Choice {
        std::size_t slot, segment;
        float level;
    };
    std::optional<Choice> chosen;
    // The published loudest segment is used if its index is in range and its level above 0 (51
    // becomes 0.2). Otherwise the slot candidates are compared, with ties going to the lower slot.
    const std::uint64_t loudest = c_.loudest_index.load();
    const float loudest_level = std::fmin(1.0f, static_cast<float>(c_.loudest_level.load()) / 255.0f);
    if (loudest < n_ && loudest_level > 0.0f) {
        const auto i = static_cast<std::size_t>(loudest);
        chosen = Choice{slot_of(i), i, loudest_level};
    } else {
        for (std::size_t s = 0; s < kSlots; ++s)
            if (const auto cand = candidate(s); cand && (!chosen || level(*cand) > chosen->level))
                chosen = Choice{s, *cand, level(*cand)};
    }
    if (!chosen) {
        for (std::size_t s = 0; s < kSlots; ++s) clear_slot_target(s, now);
        return;
    }
    for (std::size_t s = 0; s < kSlots; ++s)
        if (s != chosen->slot) clear_slot_target(s, now);
    process_slot_target(chosen->slot, chosen->segment, chosen->level, now, crossfade);
}

// Ties go to the lower slot. The first target is accepted even at level 0, so loop_active_ ends up
// empty only when no slot has a target.
void LoopScheduler::choose_active(double) {
    loop_active_.reset();
    float loudest = 0.0f;
    for (std::size_t s = 0; s < kSlots; ++s) {
        if (!targets_[s]) continue;
        const float l = level(*targets_[s]);
        if (!loop_active_ || l > loudest) {
            loop_active_ = targets_[s];
            loudest = l;
        }
    }
}

// Topping up keeps an unchanged target going; a different segment gets in only after kSwitchWait,
// which limits how often two segments of similar level can restart each other. If the first push
// is refused, the slot is left without a target, so a later pass begins again with a First
// repetition.
void LoopScheduler::process_slot_target(std::size_t s, std::size_t i, float lvl, double now, double crossfade) {
    const auto t = targets_.at(s);
    if (t && *t == i) {
        top_up(s, lvl, now);
        return;
    }
    if (t) {
        // After a switch at 5.00 s, another segment at 5.02 s is put off and the old target goes
        // on at its own level; at 5.04 s the change is made.
        if (now - switched_at_[s] < kSwitchWait) {
            top_up(s, *t < c_.segment_params.size() ? level(*t) : lvl, now);
            return;
        }
        clear_events_for_idx_with_fade(*t, now, crossfade);
        next_start_[*t] = now;
        reverse_[*t] = 0;
    }
    if (i < n_) {
        clear_events_for_idx_with_fade(i, now, crossfade);
        next_start_[i] = now;
    }
    if (i >= n_) {
        targets_[s].reset();
        switched_at_[s] = kNegInf;
        return;
    }
    if (push_repetition(s, i, now, now, lvl, RepetitionKind::First, crossfade)) {
        targets_[s] = i;
        switched_at_[s] = now;
    } else {
        targets_[s].reset();
        switched_at_[s] = kNegInf;
    }
    top_up(s, lvl, now);
}

// Queues repetitions end to end for the slot's target. Those that have ended leave the front
// first, and any still waiting for a fade-out are taken off pending_, as they no longer need one.
void LoopScheduler::top_up(std::size_t s, float lvl, double now) {
    if (!targets_[s]) return;
    const std::size_t j = *targets_[s];
    if (j >= n_) return;
    auto& queue = scheduled_[j];
    std::size_t ended = 0;
    while (ended < queue.size() && queue[ended].end <= now) ++ended;
    for (std::size_t k = 0; k < ended; ++k)
        if (queue[k].release_fade) --pending_;
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(ended));
    const std::size_t limit = c_.window.use_segment_duration.load() ? 2 : 1;
    while (true) {
        const double t = next_start_[j];
        // At now 10.0, with the next start at 10.3 and one entry queued, a limit of 2 allows
        // another push because 10.3 is below 10.45. A limit of 1 holds back until that entry has
        // ended.
        if (t >= now + kAhead || queue.size() >= limit) return;
        if (!push_repetition(s, j, t, now, lvl, RepetitionKind::TopUp, 0.0)) return;
    }
}

bool LoopScheduler::push_repetition(std::size_t s, std::size_t i, double t, double now, float lvl, RepetitionKind kind,
                                    double crossfade) {
    const float r = slot_rate(s);
    const bool pingpong = c_.pingpong.load();
    const bool rev = pingpong && reverse_[i] != 0;
    const bool use_segment_duration = c_.window.use_segment_duration.load();
    const mixer::GrainSpan span =
        mixer::grain_span(c_, *concat_, i, rev, r, concat_states_[s],
                          {c_.window.deviation.load(), c_.window.duration.load(), use_segment_duration});
    const double duration = span.duration;
    const double half = duration / 2.0;
    const double edge = edge_fade(r);
    double grain_fade, env_fade;
    // A First repetition fades over the crossfade to meet the outgoing loop, later ones over a
    // short edge. For 0.5 s at rate 1 with crossfade 0.095, First gets 0.095 for grain and
    // envelope, TopUp 0.002 and 0.01. Half the duration caps them all, so fade-in and fade-out
    // cannot overlap.
    if (kind == RepetitionKind::First) {
        grain_fade = std::fmax(std::fmin(half, crossfade), std::fmin(half, edge));
        env_fade = std::fmin(half, std::fmax(grain_fade, std::fmax(crossfade, 0.01)));
    } else {
        grain_fade = std::fmin(half, edge);
        env_fade = std::fmin(half, std::fmax(grain_fade, 0.01));
    }

    const double start = c_.bpm_align.load()
                             ? mixer::grid_time(std::fmax(t, now + 0.001), c_.grid_anchor.load(), c_.global_bpm.load())
                             : t;
    const float pos_x = mixer::segment_pos_x(c_, i);
    const float phase =
        use_segment_duration
            ? pos_x
            : static_cast<float>(mixer::fraction(
                  pos_x + mixer::fraction(start / std::fmax(static_cast<double>(span.envelope_seconds), 0.001))));
    const mixer::GrainChoice choice{s,
                                    lvl,
                                    r,
                                    clamp_f(c_.stereo_width.load(), 0.0f, 2.0f),
                                    c_.window.oversampling_mode.load() != 0 && r > 1.001f,
                                    rev,
                                    phase,
                                    c_.window.table ? c_.window.table->morph.load() : 0.0f};
    mixer::GrainVoices voices = mixer::grain_voices(c_, c_.segment_params, i, span, choice);

    // Slot, then envelope.
    std::lock_guard slot_lock(*c_.slot_sequencers[s].mutex);
    std::lock_guard env_lock(*c_.envelope_sequencer.mutex);
    // A start already past, as happens when the queue limit is 1, becomes a delay of 0. The entry
    // still records the nominal start, so late passes do not add up to drift.
    const double d = std::fmax(start - now, 0.0);
    const auto events =
        mixer::push_grain(*c_.slot_sequencers[s].sequencer, *c_.envelope_sequencer.sequencer, std::move(voices),
                          mixer::GrainTiming::Relative, d, duration, grain_fade, env_fade);
    // No loop state has changed yet, so after a refused top-up a later pass can try the same
    // repetition again.
    if (!events) return false;
    scheduled_[i].push_back(
        {events->envelope, events->grain, static_cast<std::uint8_t>(s), i, start, start + duration, std::nullopt});
    concat_states_[s] = span.selection.end_state();
    next_start_[i] = start + duration;
    if (pingpong) reverse_[i] = reverse_[i] ? 0 : 1;
    return true;
}

// Unlike a switch of segment, this also drops the concatenation state, so the slot's next loop
// starts without a predecessor.
void LoopScheduler::clear_slot_target(std::size_t s, double now) {
    if (const auto i = targets_.at(s)) {
        clear_events_for_idx_with_fade(*i, now, loop_fades(c_.density.load(), c_.iris.load()).release);
        if (*i < n_) {
            next_start_[*i] = now;
            reverse_[*i] = 0;
        }
    }
    targets_[s].reset();
    hold_since_[s] = kNegInf;
    switched_at_[s] = kNegInf;
    concat_states_[s].reset();
}

// The grain fades over f, raised to the edge fade if shorter and capped by the time left. For f =
// 0.05, 0.3 s left gives 0.05 s and 0.004 s left gives 0.004 s; past the end, kTiny keeps the
// length above zero.
bool LoopScheduler::release(ScheduledEvent& ev, double now, double f) {
    const double e = edge_fade(slot_rate(slot_of(ev.segment)));
    const double rem = ev.end - now;
    const double q = std::fmax(rem, 0.0);
    const double a = std::fmin(f, q);
    const double cut = std::fmin(std::fmax(std::fmin(q / 2.0, e), a), std::fmax(rem, kTiny));
    {
        std::lock_guard slot_lock(*c_.slot_sequencers[ev.slot].mutex);
        if (!c_.slot_sequencers[ev.slot].sequencer->try_edit_relative(ev.grain_event, cut, cut)) return false;
    }
    if (!ev.envelope_event) return true;
    // The envelope gets at least 10 ms where that much time is left, and is never cut shorter than
    // the grain.
    const double h = std::fmin(std::fmax(std::fmax(a, 0.01), cut), std::fmax(rem, kTiny));
    if (c_.envelope_sequencer.sequencer->try_edit_relative(*ev.envelope_event, h, h)) {
        // The grain is cut; a retry only needs the envelope.
        return true;
    }
    return false;
}

// Compacts the queue in place: released entries drop out and refused ones move down in order.
// pending_ changes only when an entry starts or stops waiting, so one refused twice counts once.
void LoopScheduler::clear_events_for_idx_with_fade(std::size_t i, double now, double f) {
    if (i >= n_ || scheduled_[i].empty()) return;
    // Envelope, then each repetition's slot.
    std::lock_guard env_lock(*c_.envelope_sequencer.mutex);
    auto& queue = scheduled_[i];
    std::size_t kept = 0;
    for (std::size_t k = 0; k < queue.size(); ++k) {
        ScheduledEvent& ev = queue[k];
        const bool was_pending = ev.release_fade.has_value();
        if (release(ev, now, f)) {
            if (was_pending) --pending_;
            continue;
        }
        // A full queue refused an edit: keep the repetition and retry on the
        // next pass (edits only shorten, so repeating one is harmless).
        if (!was_pending) ++pending_;
        ev.release_fade = f;
        if (kept != k) queue[kept] = ev;
        ++kept;
    }
    queue.resize(kept);
}

// Holds the envelope lock across all queues because release() edits that sequencer without locking
// it. Once pending_ reaches 0 the remaining queues are skipped, but the current one is still
// compacted to its end.
void LoopScheduler::retry_releases(double now) {
    std::lock_guard env_lock(*c_.envelope_sequencer.mutex);
    for (std::size_t j = 0; j < n_ && pending_ > 0; ++j) {
        auto& queue = scheduled_[j];
        std::size_t kept = 0;
        for (std::size_t k = 0; k < queue.size(); ++k) {
            ScheduledEvent& ev = queue[k];
            // Waiting repetitions that played out meanwhile, or whose edit
            // now goes through, leave the queue.
            if (ev.release_fade && (ev.end <= now || release(ev, now, *ev.release_fade))) {
                --pending_;
                continue;
            }
            if (kept != k) queue[kept] = ev;
            ++kept;
        }
        queue.resize(kept);
    }
}

} // namespace audio_engine::loop_scheduler
