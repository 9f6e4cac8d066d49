/*
 * Schedules grains for a set of segments a short time ahead of the cloud clock. pass() drives it:
 * it handles reset and on/off, takes one snapshot of the controls with derive(), and sends due
 * segments through schedule_segment(), which asks play() to build and push the grains; then it
 * prunes ended grains and publishes statistics. Vectors indexed by segment hold the due time and
 * the last grain's span, direction and end state, while active_ and its running sums serve the
 * load limit and the averages.
 */
#include "dsp/mixer/cloud_scheduler.hpp"

#include "dsp/mixer/cloud_stats.hpp"
#include "dsp/window/window_table.hpp"
#include "lib/support/log.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <spdlog/logger.h>

namespace dsp::mixer {

namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();
constexpr float kAudible = 0.0001f;
// Share of the remaining distance covered per pass, not per second: after 35 passes about half of
// a morph change is left.
constexpr float kMorphSmoothing = 0.02f;
// A bit mask on the pass count, so the averages are refreshed on every 256th pass.
constexpr std::uint64_t kStatsEvery = 0xFF;

// Limits picked by the cost setting in derive(): the most grains active at once, and the loudness
// in percent that a segment needs once the load budget is exceeded.
struct Tier {
    std::size_t cap;
    float threshold;
};
constexpr Tier kTiers[3] = {{45, 70.0f}, {70, 65.0f}, {200, 55.0f}};

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
    // Compares before adding, as the sum itself would wrap around.
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// round(v) saturated into u64; NaN and negatives give 0.
std::uint64_t round_to_u64(double v) {
    const double r = std::round(v);
    if (!(r > 0.0)) return 0;
    // As a double this literal is 2^64, the first value that no longer fits; converting it would
    // be undefined.
    if (r >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(r);
}

// NaN fails both comparisons and comes back unchanged.
float clamp_f(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

const char* mode_name(std::uint8_t mode) { return mode == 0 ? "1x" : (mode == 1 ? "2x" : "auto"); }

} // namespace

// Control values read once per pass, so that all segments of the pass are judged by the same
// settings.
struct CloudScheduler::Derived {
    std::size_t budget;
    std::size_t cap;
    float threshold; // U, percent
    float probability;
    float window_level;
    float window_duration;
    float deviation;
    float width;
    bool use_segment_duration;
    bool oversampling;
    bool pingpong;
    bool bpm_align;
    float bpm;
    double anchor;
};

// The other initialisers read c_ after config has been moved into it, so c_ must be declared
// before n_, concat_ and rng_.
CloudScheduler::CloudScheduler(CloudSchedulerConfig config)
    : c_(std::move(config)), n_(c_.segments.size()), concat_(shared_concat(c_)), rng_(c_.seed) {
    c_.grain_sequencer->set_sample_rate(c_.output_rate);
    c_.cloud_envelope_sequencer->set_sample_rate(c_.output_rate);
    segments_ = c_.segments;
    interval_.resize(n_);
    for (std::size_t i = 0; i < n_; ++i) {
        auto& s = segments_[i];
        // An empty or backward segment is stretched to one frame, which keeps the length below
        // positive.
        s.second = std::max(s.second, s.first + 1);
        // Seconds between grain starts, equal to the segment's length: 4410 frames at 44100 Hz
        // give 0.1 s. The 0.01 s floor bounds how many turns schedule_segment() makes for very
        // short segments.
        interval_[i] = std::fmax(static_cast<double>(s.second - s.first) / std::fmax(c_.source_rate, 1.0), 0.01);
    }
    next_due_.resize(n_);
    last_start_.resize(n_);
    busy_until_.resize(n_);
    reverse_.resize(n_);
    end_states_.resize(n_);
    active_.reserve(kActiveRoom);
    logger_ = lib::log::get(lib::log::kTargetCloudScheduler);
    reset_cloud_state();
}

core::Result<SchedulerThread> CloudScheduler::spawn(CloudSchedulerConfig config, PassSleep sleep,
                                                    const ThreadStarter& start) {
    // Copied before config is moved away; the copy shares its cell with the scheduler's own flag.
    FlagCell running = config.running;
    return run_scheduler_thread(std::make_unique<CloudScheduler>(std::move(config)), std::move(running),
                                std::move(sleep), start);
}

void CloudScheduler::reset_cloud_state() {
    now_ = 0.0;
    const double share = 1.0 / static_cast<double>(std::max<std::size_t>(n_, 1));
    for (std::size_t i = 0; i < n_; ++i) {
        const double d = static_cast<double>(segments_[i].second - segments_[i].first) / std::fmax(c_.source_rate, 1.0);
        // Spreads the first starts over the segments' lengths: four segments of 1 s are due at 0,
        // 0.25, 0.5 and 0.75 s.
        next_due_[i] = static_cast<double>(i) * share * d;
    }
    // Minus infinity marks a segment that has not played yet: it delays no start, and slot_lists()
    // skips it.
    std::fill(last_start_.begin(), last_start_.end(), kNegInf);
    std::fill(busy_until_.begin(), busy_until_.end(), kNegInf);
    std::fill(reverse_.begin(), reverse_.end(), 0);
    std::fill(end_states_.begin(), end_states_.end(), std::nullopt);
    active_.clear();
    active_load_ = active_duration_ = 0.0f;
    pass_count_ = 0;
    telemetry_since_ = 0.0;
    scheduled_ = dropped_ = oversampled_ = 0;
    c_.stats->reset();
    if (c_.window.table) smoothed_morph_ = c_.window.table->morph.load();
}

// Both sequencers restart together because play() passes one start time for the pair.
void CloudScheduler::reset_buses() {
    c_.grain_sequencer->reset();
    c_.cloud_envelope_sequencer->reset();
}

// A xorshift step whose upper 32 bits are scaled to 0..1. The result can be exactly 1, since the
// largest integers round up when converted to float. The state must not be 0, which the shifts
// would never leave.
float CloudScheduler::draw() {
    std::uint64_t x = rng_;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    rng_ = x;
    return static_cast<float>(x >> 32) * 2.3283064365386963e-10f;
}

float CloudScheduler::level(std::size_t i) const { return i < c_.params.size() ? c_.params.level(i) : 0.0f; }
float CloudScheduler::rms(std::size_t i) const { return i < c_.segment_rms.size() ? c_.segment_rms[i] : 1.0f; }

// Replaces the even spread for audible segments with a random start within the first 50 ms, so
// they neither begin together nor wait for their turn. Must follow reset_cloud_state(), which sets
// now_ and the due times.
void CloudScheduler::start_cloud() {
    reset_cloud_state();
    reset_buses();
    for (std::size_t i = 0; i < n_; ++i)
        if (level(i) > kAudible) next_due_[i] = now_ + 0.05 * static_cast<double>(draw());
    started_ = true;
    c_.cloud_env_active.store(true);
}

void CloudScheduler::pass() {
    pass_scheduled_ = pass_dropped_ = pass_oversampled_ = 0;
    // exchange() consumes the request, so one request causes one reset. If the cloud is enabled,
    // it starts afresh further down in this same pass.
    if (c_.cloud_reset.exchange(false)) {
        reset_buses();
        c_.stats->reset();
        reset_cloud_state();
        started_ = false;
        c_.cloud_env_active.store(false);
    }
    if (!c_.cloud.enabled.load()) {
        // Only the first pass after switching off clears the buses; later ones return with nothing
        // to do.
        if (started_) {
            reset_buses();
            c_.stats->reset();
            started_ = false;
            c_.cloud_env_active.store(false);
        }
        return;
    }
    if (!started_) start_cloud();
    const double clock = c_.cloud_clock.load();
    // A clock that is not finite leaves now_ where it was. This comes after start_cloud(), which
    // would otherwise put now_ back to 0.
    if (std::isfinite(clock)) now_ = clock;
    if (c_.window.table) smoothed_morph_ += (c_.window.table->morph.load() - smoothed_morph_) * kMorphSmoothing;

    if (n_ > 0) {
        const Derived d = derive();
        const double horizon = now_ + kLookAhead;
        // A segment not due within the look-ahead has nothing to do; testing
        // that first keeps idle passes over large corpora short.
        for (std::size_t i = 0; i < n_; ++i)
            if (next_due_[i] < horizon && level(i) > kAudible) schedule_segment(i, d, horizon);
        scheduled_ = add_saturating(scheduled_, pass_scheduled_);
        dropped_ = add_saturating(dropped_, pass_dropped_);
        oversampled_ = add_saturating(oversampled_, pass_oversampled_);
    }
    // Pruning follows scheduling, so the cap and load checks above still count grains that ended
    // since the last pass. telemetry() then reports the pruned count.
    prune_and_count();
    telemetry();
    slot_lists();
    // Frees the units the render half has finished with, even on passes
    // that push nothing.
    c_.grain_sequencer->collect();
    c_.cloud_envelope_sequencer->collect();
}

CloudScheduler::Derived CloudScheduler::derive() const {
    Derived d{};
    const std::size_t n = n_;
    // Grain starts allowed per pass over all segments: 500 up to 100 segments, 505 for 101, and
    // 512 from 103 on.
    d.budget = std::min<std::size_t>(std::max<std::size_t>(5 * n, 500), 512);
    const std::uint8_t cost = c_.cloud.cost.load();
    // Cost 0 is treated as 1 and values above 3 as 3, which keeps the index within the table.
    const Tier tier = kTiers[(cost == 0 ? 1 : std::min<std::uint8_t>(cost, 3)) - 1];
    const std::size_t max_grains = std::max<std::size_t>(c_.cloud.max_grains.load(), 1);
    // The smallest limit wins: 30 segments at cost 2 give min(max_grains, 60, 70), so 60 when
    // max_grains allows it.
    d.cap = std::min({max_grains, std::max<std::size_t>(2 * n, 45), tier.cap});
    // Keeps small sets from thinning out too far: the floor is 0.32 for one segment, 0.16 for nine
    // and 0 from ten on.
    const float small_floor = n <= 9 ? 0.14f + 0.18f * static_cast<float>(10 - n) / 9.0f : 0.0f;
    const float iris = static_cast<float>(c_.cloud.iris.load()) / 255.0f;
    // Adds a floor of 0.1 at iris 0, falling in a straight line to 0 at 0.03.
    const float iris_floor = std::fmax(0.0f, std::fmin(1.0f, (1.0f - std::fmin(iris / 0.03f, 1.0f)) * 0.1f));
    // Opening the iris lowers the bar: at 255 the threshold is 0 and the load check refuses
    // nothing.
    d.threshold = tier.threshold * std::fmin(1.0f, std::fmax(0.0f, 1.0f - iris));
    const float density = c_.cloud.density.load();
    // The highest of density and the two floors. A density of 0.05 with one segment still gives
    // 0.32, and a NaN density counts as 0.0001.
    d.probability = std::fmin(
        1.0f,
        std::fmax(0.0f, std::fmax(std::fmax(std::fmin(1.0f, std::fmax(0.0001f, density)), small_floor), iris_floor)));
    d.window_level = 1.0f;
    if (const auto& table = c_.window.table) {
        const auto& lv = table->levels;
        if (lv.size() == 1) {
            d.window_level = lv[0];
        } else if (lv.size() > 1) {
            // Interpolates between neighbouring levels: with three levels a morph of 0.25 gives
            // position 0.5, halfway between the first two. At morph 1 both indices are the last
            // one.
            const float pos = static_cast<float>(lv.size() - 1) * std::fmin(1.0f, std::fmax(0.0f, smoothed_morph_));
            const auto i0 = static_cast<std::size_t>(std::floor(pos));
            const std::size_t i1 = std::min(i0 + 1, lv.size() - 1);
            d.window_level = lv[i0] + (lv[i1] - lv[i0]) * (pos - static_cast<float>(i0));
        }
    }
    d.window_duration = c_.window.duration.load();
    d.deviation = c_.window.deviation.load();
    d.use_segment_duration = c_.window.use_segment_duration.load();
    d.oversampling = c_.window.oversampling_mode.load() != 0;
    const float width = c_.stereo_width.load();
    d.width = std::isnan(width) ? width : clamp_f(width, 0.0f, 2.0f);
    d.pingpong = c_.pingpong.load();
    d.bpm_align = c_.bpm_align.load();
    d.bpm = c_.global_bpm.load();
    d.anchor = c_.grid_anchor.load();
    return d;
}

// Moves the segment's due time forward until it passes the horizon, playing or dropping a grain at
// each due start. Refused starts advance the due time too, so they are not retried and the loop
// goes on.
void CloudScheduler::schedule_segment(std::size_t i, const Derived& d, double horizon) {
    const float lvl = level(i);
    const float rate_raw = c_.layer_rates[slot_of(i)].load();
    const float r = std::isnan(rate_raw) ? rate_raw : clamp_f(rate_raw, 0.01f, 4.0f);
    const bool oversampled = d.oversampling && r > 1.001f;
    const double interval = interval_[i];
    const float s = std::fmax(rms(i), 0.0f);
    double& due = next_due_[i];
    // With tempo alignment the start is at least 1 ms ahead of now_ before it is placed on the
    // grid. The lambda holds a reference to due and so sees its latest value.
    auto start_time = [&] { return d.bpm_align ? grid_time(std::fmax(due, now_ + 0.001), d.anchor, d.bpm) : due; };

    while (due < horizon) {
        if (pass_scheduled_ >= d.budget) {
            // Waiting for a sounding grain is not a drop, so the busy check comes first here as
            // well.
            if (busy_until_[i] > due) {
                due = busy_until_[i];
            } else {
                const double t = start_time();
                ++pass_dropped_;
                due = t + interval;
            }
            continue;
        }
        // A segment does not overlap itself: a grain from 1.0 to 1.5 s with an interval of 0.3 s
        // moves the next due time from 1.3 to 1.5 s.
        if (busy_until_[i] > due) {
            due = busy_until_[i];
            continue;
        }
        const double t = start_time();
        if (active_.size() >= d.cap) {
            ++pass_dropped_;
            due = t + interval;
            continue;
        }
        // Over budget, only loud segments get through. With a budget of 4 and a threshold of 70,
        // an rms of 2 is 50 percent and is dropped, while 3 is 75 percent and passes.
        if (c_.load_budget > 0.0f && active_load_ / c_.load_budget > 1.0f &&
            d.threshold > s / c_.load_budget * 100.0f) {
            ++pass_dropped_;
            due = t + interval;
            continue;
        }
        // From 0.999 up no number is drawn, so the random sequence stays where it is.
        if (d.probability < 0.999f && draw() > d.probability) {
            ++pass_dropped_;
            due = t + interval;
            continue;
        }
        if (play(i, t, lvl, r, oversampled, d)) {
            ++pass_scheduled_;
            if (oversampled) ++pass_oversampled_;
        } else {
            ++pass_dropped_;
        }
        due = t + interval;
    }
}

// Builds one grain from the segment's direction and the end state of its last accepted grain, then
// pushes it. The caller counts a false result as a drop.
bool CloudScheduler::play(std::size_t i, double t, float lvl, float r, bool oversampled, const Derived& d) {
    const bool rev = d.pingpong && reverse_[i] != 0;
    const GrainSpan span =
        grain_span(c_, *concat_, i, rev, r, end_states_[i], {d.deviation, d.window_duration, d.use_segment_duration});
    const double duration = span.duration;
    const float pos_x = segment_pos_x(c_, i);
    GrainVoices voices =
        grain_voices(c_, c_.params, i, span, {slot_of(i), lvl, r, d.width, oversampled, rev, pos_x, smoothed_morph_});
    // Half the duration is the upper limit for both fades, so fade-in and fade-out fit: a 3 ms
    // grain gets 1.5 ms each. In longer grains the envelope fade is at least 8 ms.
    const double grain_fade = std::fmin(duration / 2.0, 0.002);
    const double env_fade = std::fmin(duration / 2.0, std::fmax(static_cast<double>(span.envelope_seconds), 0.008));
    // A refused grain changes no state but its due time.
    if (!push_grain(*c_.grain_sequencer, *c_.cloud_envelope_sequencer, std::move(voices), GrainTiming::Absolute, t,
                    duration, grain_fade, env_fade))
        return false;

    const double end = t + duration;
    last_start_[i] = t;
    busy_until_[i] = end;
    const float load = std::fmax(rms(i), 0.0f) * lvl * d.window_level;
    // Grains without load stay out of active_ and so do not count towards the cap. The load is
    // stored with the grain, so pruning subtracts the same amount that was added.
    if (load > 0.0f) {
        active_.push_back({end, load, static_cast<float>(duration)});
        active_load_ += load;
        active_duration_ += static_cast<float>(duration);
    }
    end_states_[i] = span.selection.end_state();
    if (d.pingpong) reverse_[i] = reverse_[i] ? 0 : 1;
    return true;
}

// Compacts active_ in place, keeping its order, and takes ended grains out of the running sums.
// Rounding can leave those sums slightly below 0, hence the floor afterwards.
void CloudScheduler::prune_and_count() {
    std::size_t kept = 0;
    for (std::size_t k = 0; k < active_.size(); ++k) {
        const ActiveGrain& g = active_[k];
        if (g.end <= now_) {
            active_load_ -= g.load;
            active_duration_ -= g.duration;
        } else {
            active_[kept++] = g;
        }
    }
    active_.resize(kept);
    // fmax turns a NaN into 0 as well.
    active_load_ = std::fmax(active_load_, 0.0f);
    active_duration_ = std::fmax(active_duration_, 0.0f);

    CloudStats& stats = *c_.stats;
    stats.active_events.store(kept);
    stats.norm.store(1.0f);
    ++pass_count_;
    if ((pass_count_ & kStatsEvery) == 0) {
        const float count = static_cast<float>(kept);
        stats.sum_rms.store(active_load_);
        stats.norm.store(1.0f);
        stats.active_events.store(kept);
        stats.avg_duration_ms.store(kept ? active_duration_ / count * 1000.0f : 0.0f);
        stats.avg_rms.store(kept ? active_load_ / count : 0.0f);
    }
}

std::string CloudScheduler::telemetry_line(std::uint8_t mode, std::uint64_t scheduled, std::uint64_t dropped,
                                           std::uint64_t oversampled, std::size_t active) {
    return fmt::format("[telemetry][cloud] mode={} scheduled/s={} dropped/s={} oversampled/s={} active={}",
                       mode_name(mode), scheduled, dropped, oversampled, active);
}

void CloudScheduler::telemetry() {
    const double elapsed = now_ - telemetry_since_;
    // Written as a negated test so that a NaN also returns. Time is measured on the cloud clock.
    if (!(elapsed >= 1.0)) return;
    // Dividing by the real span gives a rate per second: 30 grains in 1.5 s are reported as 20.
    const std::uint64_t scheduled = round_to_u64(static_cast<double>(scheduled_) / elapsed);
    const std::uint64_t dropped = round_to_u64(static_cast<double>(dropped_) / elapsed);
    const std::uint64_t oversampled = round_to_u64(static_cast<double>(oversampled_) / elapsed);
    c_.stats->scheduled.store(scheduled);
    c_.stats->dropped.store(dropped);
    if (logger_->should_log(spdlog::level::trace))
        logger_->trace(
            telemetry_line(c_.window.oversampling_mode.load(), scheduled, dropped, oversampled, active_.size()));
    scheduled_ = dropped_ = oversampled_ = 0;
    telemetry_since_ = now_;
}

void CloudScheduler::slot_lists() {
    slot_lengths_.fill(0);
    for (std::size_t k = 0; k < n_; ++k) {
        const double last = last_start_[k], busy = busy_until_[k];
        // Keeps segments whose latest grain has not ended. One that is scheduled but not yet begun
        // is included, with its phase clamped to 0.
        if (!(now_ < busy) || !std::isfinite(last) || !(last < busy)) continue;
        const std::size_t slot = slot_of(k);
        const double phase = std::clamp((now_ - last) / (busy - last), 0.0, 1.0);
        const SlotEntry e{static_cast<std::int64_t>(k), static_cast<float>(phase), std::fmin(level(k), 1.0f)};
        // Insertion into the 32 loudest, stable: an entry goes after every
        // entry at least as loud, and one quieter than all 32 is skipped.
        auto& list = slot_lists_[slot];
        std::size_t& length = slot_lengths_[slot];
        const std::size_t kept = std::min(length, list.size());
        std::size_t at = kept;
        while (at > 0 && list[at - 1].gain < e.gain) --at;
        // Counts skipped entries as well, so the length may exceed the list; readers of it take
        // the minimum.
        ++length;
        if (at >= list.size()) continue;
        // Shifts quieter entries down by one; in a full list the last one falls off.
        for (std::size_t m = std::min(kept, list.size() - 1); m > at; --m) list[m] = list[m - 1];
        list[at] = e;
    }
    CloudStats& stats = *c_.stats;
    for (std::size_t s = 0; s < kSlots; ++s) {
        const std::size_t kept = std::min(slot_lengths_[s], kStatListLength);
        stats.slot_active_counts[s].store(kept);
        for (std::size_t m = 0; m < kStatListLength; ++m) {
            // Entries past the count are overwritten with -1 and zeros, which clears what an
            // earlier pass left there.
            const bool used = m < kept;
            stats.slot_active_indices[s][m].store(used ? slot_lists_[s][m].index : -1);
            stats.slot_active_phases[s][m].store(used ? std::clamp(slot_lists_[s][m].phase, 0.0f, 1.0f) : 0.0f);
            stats.slot_active_gains[s][m].store(used ? std::clamp(slot_lists_[s][m].gain, 0.0f, 1.0f) : 0.0f);
        }
    }
}

} // namespace dsp::mixer
