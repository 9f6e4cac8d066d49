/*
 * Moves playback statistics between three forms: shared atomic cells, a plain snapshot and JSON
 * text. The cells are stored and loaded one by one with no lock, so a reset running beside a
 * snapshot can yield a mix of old and cleared fields. snapshot() turns the fixed-size per-slot
 * lists into vectors of the occupied length, and to_json() works on that copy alone, so formatting
 * never touches the shared cells.
 */
#include "dsp/mixer/cloud_stats.hpp"

#include "core/json/write.hpp"

namespace dsp::mixer {

// Index cells take -1 because 0 is a valid segment index, and the two norm cells take 1, the
// neutral gain. The constructor relies on this to give every cell its first value.
void CloudStats::reset() {
    for (std::size_t s = 0; s < kStatSlots; ++s) {
        for (std::size_t k = 0; k < kStatListLength; ++k) {
            slot_active_indices[s][k].store(-1);
            slot_active_phases[s][k].store(0.0f);
            slot_active_gains[s][k].store(0.0f);
        }
        slot_active_counts[s].store(0);
        slot_meters[s].store(0.0f);
    }
    active_events.store(0);
    scheduled.store(0);
    dropped.store(0);
    loop_active_idx.store(-1);
    sum_rms.store(0.0f);
    norm.store(1.0f);
    front_norm.store(1.0f);
    meter_l.store(0.0f);
    meter_r.store(0.0f);
    avg_duration_ms.store(0.0f);
    avg_rms.store(0.0f);
    loop_peak.store(0.0f);
    oneshot_peak.store(0.0f);
    loop_active_gain.store(0.0f);
    loop_active_phase.store(0.0f);
    active_segment_rms.store(0.0f);
    oversampling_active.store(false);
}

// Stores the same four values as reset() but leaves counters, meters and slot lists alone, so it
// can run during playback without losing them.
void CloudStats::clear_focus() {
    loop_active_idx.store(-1);
    loop_active_gain.store(0.0f);
    loop_active_phase.store(0.0f);
    active_segment_rms.store(0.0f);
}

CloudStatsSnapshot CloudStats::snapshot() const {
    CloudStatsSnapshot s;
    s.sum_rms = sum_rms.load();
    s.norm = norm.load();
    s.front_norm = front_norm.load();
    s.meter_l = meter_l.load();
    s.meter_r = meter_r.load();
    s.active_events = active_events.load();
    s.scheduled = scheduled.load();
    s.dropped = dropped.load();
    s.avg_duration_ms = avg_duration_ms.load();
    s.avg_rms = avg_rms.load();
    s.loop_peak = loop_peak.load();
    s.oneshot_peak = oneshot_peak.load();
    s.loop_active_idx = loop_active_idx.load();
    s.loop_active_gain = loop_active_gain.load();
    s.loop_active_phase = loop_active_phase.load();
    s.active_segment_rms = active_segment_rms.load();
    s.oversampling_active = oversampling_active.load();
    for (std::size_t slot = 0; slot < kStatSlots; ++slot) {
        s.slot_meters[slot] = slot_meters[slot].load();
        // Loaded once into a local, so the slot's entry in active_slots and the length of its
        // three lists follow from the same number even if the cell changes meanwhile.
        const std::uint64_t count = slot_active_counts[slot].load();
        if (count > 0) s.active_slots.push_back(static_cast<std::uint8_t>(slot));
        // The count may exceed the room in the lists: 40 gives 32 entries, 3 gives 3. Entries past
        // the count are stale or -1 and are not copied.
        const std::size_t n = count < kStatListLength ? static_cast<std::size_t>(count) : kStatListLength;
        s.slot_active_indices[slot].reserve(n);
        s.slot_active_phases[slot].reserve(n);
        s.slot_active_gains[slot].reserve(n);
        for (std::size_t k = 0; k < n; ++k) {
            s.slot_active_indices[slot].push_back(slot_active_indices[slot][k].load());
            s.slot_active_phases[slot].push_back(slot_active_phases[slot][k].load());
            s.slot_active_gains[slot].push_back(slot_active_gains[slot][k].load());
        }
    }
    return s;
}

namespace {

// A slot with an empty list still writes an empty inner array, so the position in the outer array
// remains the slot number. The put callback must write to the same writer, exactly one value per
// call.
template <class T, class Put>
void write_lists(core::json::Writer& w, const std::array<std::vector<T>, kStatSlots>& lists, Put put) {
    w.begin_array();
    for (const auto& list : lists) {
        w.begin_array();
        for (const T& v : list) put(v);
        w.end_array();
    }
    w.end_array();
}

} // namespace

std::string to_json(const CloudStatsSnapshot& s) {
    std::string out;
    // Only a starting capacity to spare early reallocations; the string grows past it when the
    // lists are long.
    out.reserve(512);
    core::json::Writer w(out);
    auto f32 = [&](std::string_view key, float v) {
        w.key(key);
        w.f32(v);
    };
    auto u64 = [&](std::string_view key, std::uint64_t v) {
        w.key(key);
        w.u64(v);
    };
    auto i64 = [&](std::string_view key, std::int64_t v) {
        w.key(key);
        w.i64(v);
    };
    w.begin_object();
    f32("sum_rms", s.sum_rms);
    f32("norm", s.norm);
    f32("front_norm", s.front_norm);
    f32("meter_l", s.meter_l);
    f32("meter_r", s.meter_r);
    u64("active_events", s.active_events);
    u64("scheduled", s.scheduled);
    u64("dropped", s.dropped);
    f32("avg_duration_ms", s.avg_duration_ms);
    f32("avg_rms", s.avg_rms);
    f32("loop_peak", s.loop_peak);
    f32("oneshot_peak", s.oneshot_peak);
    i64("loop_active_idx", s.loop_active_idx);
    f32("loop_active_gain", s.loop_active_gain);
    f32("loop_active_phase", s.loop_active_phase);
    // The same value as loop_active_idx under a second key, -1 when no segment has the focus;
    // grain_count below repeats active_events in the same way.
    i64("active_segment_id", s.loop_active_idx);
    f32("active_segment_rms", s.active_segment_rms);
    u64("grain_count", s.active_events);
    w.key("active_slots");
    w.begin_array();
    for (std::uint8_t slot : s.active_slots) w.u64(slot);
    w.end_array();
    w.key("oversampling_active");
    w.boolean(s.oversampling_active);
    w.key("slot_meters");
    w.begin_array();
    for (float v : s.slot_meters) w.f32(v);
    w.end_array();
    w.key("slot_active_indices");
    // The three list arrays share their lengths per slot, so entry k of a slot's indices, phases
    // and gains describes one grain.
    write_lists(w, s.slot_active_indices, [&](std::int64_t v) { w.i64(v); });
    w.key("slot_active_phases");
    write_lists(w, s.slot_active_phases, [&](float v) { w.f32(v); });
    w.key("slot_active_gains");
    write_lists(w, s.slot_active_gains, [&](float v) { w.f32(v); });
    w.end_object();
    return out;
}

} // namespace dsp::mixer
