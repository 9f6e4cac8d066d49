// The controls of a running engine: they store into the shared cells and
// never wait for the threads that read them, except stop(). The one graph
// change is the slot effect swap, prepared before the slot's lock is taken.
#include "audio_engine/engine/engine_math.hpp"
#include "audio_engine/engine/engine_state.hpp"

#include "core/types/audio_params.hpp"
#include "dsp/graph/finite.hpp"
#include "dsp/graph/oversampler.hpp"
#include "dsp/graph/pass.hpp"
#include "dsp/mixer/cloud_stats.hpp"
#include "dsp/mixer/encoding.hpp"
#include "dsp/window/window_table.hpp"

#include <cmath>

namespace audio_engine {

using namespace dsp;

namespace {

// Marks "no segment" in focus_index; it can't collide with a real index.
constexpr std::uint64_t kNoFocus = ~std::uint64_t{0};
constexpr double kSlotCrossfade = 0.005;
// Two thresholds keep a slot from swapping back and forth near one rate. At 1.1 a plain slot stays
// plain, while an oversampled one stays oversampled until the rate falls to 1.0 or below.
constexpr float kOversampleAbove = 1.2f;
constexpr float kOversampleStaysAbove = 1.0f;

namespace params = core::params;

} // namespace

// Writes a level for each segment and picks the focus in the same pass. Segments beyond the end of
// the list get level 0, so a short list silences the rest; surplus entries are ignored.
void SegmentEngine::set_levels(std::span<const float> levels) {
    auto& seg = s_->segments;
    auto& c = s_->cells;
    const std::size_t n = seg.params.size();
    if (n == 0 || levels.empty()) return;
    std::optional<std::size_t> best;
    float top = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const float v = i < levels.size() ? levels[i] : 0.0f;
        seg.params.set_level(i, v);
        const float e = mixer::clamp01(v);
        // The strict comparison keeps the first of equal levels and never picks a level of 0:
        // {0.2, 0.8, 0.8} selects index 1.
        if (e > top) {
            top = e;
            best = i;
        }
    }
    if (!best) {
        s_->loudest.reset();
        s_->loudest_level = 0.0f;
        // The index is withdrawn before the level is zeroed, and the branch below stores the level
        // before the index. In store order, a valid index therefore never stands beside the
        // cleared level.
        c.focus_index.store(kNoFocus);
        if (s_->cloud_stats) s_->cloud_stats->clear_focus();
        c.focus_level.store(0);
        return;
    }
    const std::size_t k = *best;
    c.focus_level.store(mixer::encode_level(top));
    c.focus_index.store(k);
    s_->loudest = k;
    s_->loudest_level = top;
    if (auto& st = s_->cloud_stats) {
        st->loop_active_idx.store(static_cast<std::int64_t>(k));
        st->loop_active_gain.store(top);
        // The rms list may be shorter than the segment list, hence the bound check; fmax turns a
        // negative or NaN entry into 0.
        st->active_segment_rms.store(k < seg.rms.size() ? std::fmax(seg.rms[k], 0.0f) : 0.0f);
    }
}

void SegmentEngine::set_pans(std::span<const float> pans) { s_->segments.params.set_pans(pans); }

// The delay time depends on both division and tempo, so this setter and set_global_bpm() each
// recompute it from the stored, already clamped values. The order in which the two are called does
// not matter.
void SegmentEngine::set_delay_div(float division) {
    auto& c = s_->cells;
    c.delay_div.set(params::kDelayDiv.clamp_or_min(division));
    c.delay_time.set(delay_seconds(c.delay_div.value(), c.global_bpm.load()));
}

void SegmentEngine::set_global_bpm(float bpm) {
    auto& c = s_->cells;
    c.global_bpm.store(params::kBpm.clamp_or_default(bpm));
    c.delay_time.set(delay_seconds(c.delay_div.value(), c.global_bpm.load()));
}

void SegmentEngine::set_cloud_mode(bool on) {
    auto& c = s_->cells;
    // Setting the mode already in force must not raise the resets, so repeated calls are harmless
    // to what is playing.
    if (c.cloud.enabled.load() == on) return;
    c.cloud.enabled.store(on);
    c.cloud_reset.store(true);
    c.loop_reset.store(true);
    if (on) {
        if (s_->cloud_stats) s_->cloud_stats->clear_focus();
    } else {
        s_->preview_ends.clear();
    }
}

// One control feeds two cells, the bus gain and the grain rate, which have to change together.
void SegmentEngine::set_cloud_density(float density) {
    s_->cells.density_gain.store(mixer::density_gain(density));
    s_->cells.cloud.set_density(density);
}

void SegmentEngine::set_layer_rate(std::uint64_t slot, float rate) {
    if (slot >= kSlots) return;
    // The rate must be stored first, because the effect check reads it back from the cell.
    s_->cells.layer_rates[slot].store(params::kLayerRate.clamp_or_default(rate));
    apply_slot_fx_graph_if_needed(slot);
}

// A single non-finite sample rejects the whole table and gives null. A null table, or one without
// frames, is passed through unchanged.
std::shared_ptr<window::WindowTable> playable_table(std::shared_ptr<window::WindowTable> table) {
    if (!table || !table->frames) return table;
    for (const auto& frame : *table->frames)
        if (!graph::all_finite(frame.data(), frame.size())) return nullptr;
    return table;
}

void SegmentEngine::set_window_table(std::shared_ptr<window::WindowTable> table) {
    // One-shots hand the current table every time; it was checked already.
    if (table != s_->window_table) s_->window_table = playable_table(std::move(table));
    s_->cells.loop_reset.store(true);
}

// The mode is stored before the loop, since each slot's check reads it. Mode 0 makes slots that
// hold an oversampler go back to the plain unit.
void SegmentEngine::set_oversampling_mode(std::uint64_t mode) {
    s_->cells.window.set_oversampling_mode(mode);
    for (std::size_t k = 0; k < kSlots; ++k) apply_slot_fx_graph_if_needed(k);
}

// Compares what the slot holds with what mode and rate ask for and returns early when they agree,
// so it can be called after any change.
void SegmentEngine::apply_slot_fx_graph_if_needed(std::size_t slot) {
    if (slot >= kSlots) return;
    const bool held = s_->slot_oversampled[slot];
    bool wanted = false;
    if (s_->cells.window.oversampling_mode.load() != 0) {
        const float r = params::kLayerRate.clamp_or_min(s_->cells.layer_rates[slot].load());
        wanted = held ? r > kOversampleStaysAbove : r > kOversampleAbove;
    }
    if (wanted == held) return;
    graph::UnitBox unit = wanted
                              ? graph::UnitBox(std::make_unique<graph::Oversampler2x>(std::make_unique<graph::Pass>(2)))
                              : graph::UnitBox(std::make_unique<graph::Pass>(2));
    // Allocation is done here so that a thread waiting for the slot's lock waits only for the swap
    // itself.
    unit->set_sample_rate(static_cast<double>(s_->sample_rate));
    unit->allocate();
    std::lock_guard lock(s_->slot_locks[slot]);
    // A refused swap leaves the slot as it is; the next check tries again.
    if (s_->slots[slot]->set(graph::Fade::Smooth, kSlotCrossfade, std::move(unit)))
        s_->slot_oversampled[slot] = wanted;
    else
        ++s_->counters.refused_swaps;
}

void SegmentEngine::stop_looping_in_place() {
    auto& c = s_->cells;
    if (c.cloud.enabled.load()) {
        c.cloud.enabled.store(false);
        c.cloud_reset.store(true);
        c.loop_reset.store(true);
        s_->preview_ends.clear();
    }
    c.focus_index.store(kNoFocus);
    c.focus_level.store(0);
    s_->loudest.reset();
    s_->loudest_level = 0.0f;
    if (s_->cloud_stats) s_->cloud_stats->clear_focus();
    // Raised after the focus is gone, and also when the cloud was already off; a request raised
    // earlier could be answered while the old focus was still in the cells.
    c.loop_reset.store(true);
}

void SegmentEngine::stop() {
    // Must come before the joins: the scheduler threads run until this flag is cleared, so joining
    // first would wait without end.
    s_->clear_running();
    // Both threads end within one pass; joining the loop thread too keeps it
    // from writing statistics after the next engine's reset.
    s_->cloud_thread.join();
    s_->loop_thread.join();
}

void SegmentEngine::set_pingpong(bool on) { s_->cells.pingpong.store(on); }

void SegmentEngine::set_loop_overlap(bool on) {
    s_->cells.loop_overlap.store(on);
    s_->cells.loop_reset.store(true);
}

void SegmentEngine::request_loop_reset() { s_->cells.loop_reset.store(true); }

void SegmentEngine::set_cloud_cost(std::uint8_t cost) { s_->cells.cloud.set_cost(cost); }
void SegmentEngine::set_cloud_iris(float iris) { s_->cells.cloud.set_iris(iris); }
void SegmentEngine::set_max_grains(std::uint64_t grains) { s_->cells.cloud.set_max_grains(grains); }

// One NaN in the delay's feedback path would stay in it for good.
void SegmentEngine::set_delay_tone(float tone) {
    if (std::isfinite(tone)) s_->cells.delay_tone.set(params::kDelayTone.clamp(tone));
}
void SegmentEngine::set_delay_feedback(float feedback) {
    if (std::isfinite(feedback)) s_->cells.delay_feedback.set(params::kDelayFeedback.clamp(feedback));
}
void SegmentEngine::set_delay_mix(float mix) {
    if (std::isfinite(mix)) s_->cells.delay_mix.set(params::kDelayMix.clamp(mix));
}
// Unlike the delay setters above, the reverb setters put the range's minimum in place of a value
// that is not finite.
void SegmentEngine::set_reverb_send(float send) { s_->cells.reverb_send.set(params::kReverbSend.clamp_or_min(send)); }
void SegmentEngine::set_reverb_mix(float mix) { s_->cells.reverb_mix.set(params::kReverbMix.clamp_or_min(mix)); }

void SegmentEngine::set_bpm_align(bool on) {
    auto& c = s_->cells;
    // exchange returns the previous state, so only a change from off to on moves the anchor.
    // Turning it on twice keeps the grid; resync_bpm_grid() moves it on request.
    const bool was = c.bpm_align.exchange(on);
    if (!was && on) c.grid_anchor.store(c.loop_clock.load());
}

void SegmentEngine::set_zero_cross_snap(bool on) { s_->cells.zero_cross_snap.store(on); }

void SegmentEngine::resync_bpm_grid() { s_->cells.grid_anchor.store(s_->cells.loop_clock.load()); }

void SegmentEngine::set_limiter_enabled(bool on) { s_->cells.limiter_mix.set(on ? 1.0f : 0.0f); }

// Decibels become a linear factor by 10^(db/20): 0 dB gives 1, -6 dB about 0.5 and the lower limit
// of -24 dB about 0.063.
void SegmentEngine::set_output_attenuation(float db) {
    // NaN counts as the deepest attenuation.
    s_->cells.output_gain.store(std::pow(10.0f, params::kOutputAttenuationDb.clamp_or_min(db) / 20.0f));
}

void SegmentEngine::set_stereo_width(float width) {
    s_->cells.stereo_width.store(params::kStereoWidth.clamp_or_default(width));
}

void SegmentEngine::set_window_duration(float seconds) { s_->cells.window.set_duration(seconds); }
void SegmentEngine::set_window_deviation(float deviation) { s_->cells.window.set_deviation(deviation); }
void SegmentEngine::set_use_segment_duration(bool on) { s_->cells.window.use_segment_duration.store(on); }

// Raises both resets whatever the cloud mode is. It clears loudest but leaves focus_index alone,
// so the two differ until the next set_levels() call with a non-empty list.
void SegmentEngine::recovery_poke() {
    auto& c = s_->cells;
    c.loop_reset.store(true);
    c.cloud_reset.store(true);
    s_->preview_ends.clear();
    s_->loudest.reset();
    s_->loudest_level = 0.0f;
    if (s_->cloud_stats) s_->cloud_stats->loop_active_phase.store(0.0f);
}

std::uint32_t SegmentEngine::sample_rate() const { return s_->sample_rate; }
recorder::RecorderControl& SegmentEngine::recorder() { return *s_->recorder; }
bool SegmentEngine::has_recorder_tap() const { return s_->has_tap; }
const EngineSegments& SegmentEngine::segments() const { return s_->segments; }
const EngineCells& SegmentEngine::cells() const { return s_->cells; }
// Returns a reference to the engine's own pointer, which set_window_table() may replace; copy it
// to hold on to one table.
const std::shared_ptr<window::WindowTable>& SegmentEngine::window_table() const { return s_->window_table; }
// The bound is tested before the array is read, so a slot out of range reports false.
bool SegmentEngine::slot_oversampled(std::size_t slot) const { return slot < kSlots && s_->slot_oversampled[slot]; }
std::optional<std::size_t> SegmentEngine::loudest() const { return s_->loudest; }
float SegmentEngine::loudest_level() const { return s_->loudest_level; }
std::size_t SegmentEngine::sounding_previews() const { return s_->preview_ends.size(); }
EngineCounters SegmentEngine::counters() const { return s_->counters; }
std::size_t SegmentEngine::block_capacity() const { return s_->block_capacity; }

} // namespace audio_engine
