#pragma once
// The playback statistics block: written by the players with single atomic
// stores, read by the emitter and get_cloud_stats through snapshot(). One
// block lives for the whole process; engines reset it when they start.
#include "core/types/audio_params.hpp"
#include "dsp/mixer/cells.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dsp::mixer {

inline constexpr std::size_t kStatSlots = core::params::kSlotCount;
inline constexpr std::size_t kStatListLength = 32;

struct CloudStatsSnapshot;

struct CloudStats {
    template <class V>
    using SlotLists = std::array<std::array<Relaxed<V>, kStatListLength>, kStatSlots>;

    SlotLists<std::int64_t> slot_active_indices;
    SlotLists<float> slot_active_phases;
    SlotLists<float> slot_active_gains;
    std::array<Relaxed<std::uint64_t>, kStatSlots> slot_active_counts;
    std::array<Relaxed<float>, kStatSlots> slot_meters;
    Relaxed<std::uint64_t> active_events;
    Relaxed<std::uint64_t> scheduled;
    Relaxed<std::uint64_t> dropped;
    Relaxed<std::int64_t> loop_active_idx;
    Relaxed<float> sum_rms;
    Relaxed<float> norm;
    Relaxed<float> front_norm;
    Relaxed<float> meter_l;
    Relaxed<float> meter_r;
    Relaxed<float> avg_duration_ms;
    Relaxed<float> avg_rms;
    Relaxed<float> loop_peak;
    Relaxed<float> oneshot_peak;
    Relaxed<float> loop_active_gain;
    Relaxed<float> loop_active_phase;
    Relaxed<float> active_segment_rms;
    Relaxed<bool> oversampling_active;

    // Built in the reset state.
    CloudStats() { reset(); }
    CloudStats(const CloudStats&) = delete;
    CloudStats& operator=(const CloudStats&) = delete;

    // Stores every field's reset value: lists -1 / 0, counts 0, norm and
    // front_norm 1, loop_active_idx -1, the rest 0.
    void reset();
    // Loads every field once (no lock: fields may come from different
    // moments). Allocates; not for the render thread.
    CloudStatsSnapshot snapshot() const;
    // Clears the focus fields the engine controls own: no loudest segment.
    void clear_focus();
};

struct CloudStatsSnapshot {
    float sum_rms = 0, norm = 1, front_norm = 1, meter_l = 0, meter_r = 0;
    std::uint64_t active_events = 0, scheduled = 0, dropped = 0;
    float avg_duration_ms = 0, avg_rms = 0, loop_peak = 0, oneshot_peak = 0;
    std::int64_t loop_active_idx = -1;
    float loop_active_gain = 0, loop_active_phase = 0, active_segment_rms = 0;
    bool oversampling_active = false;
    // Slots whose count is above 0, ascending.
    std::vector<std::uint8_t> active_slots;
    std::array<float, kStatSlots> slot_meters{};
    // Per slot, the first min(count, 32) entries.
    std::array<std::vector<std::int64_t>, kStatSlots> slot_active_indices;
    std::array<std::vector<float>, kStatSlots> slot_active_phases;
    std::array<std::vector<float>, kStatSlots> slot_active_gains;
};

// The snapshot as one compact JSON object, keys in their fixed order;
// non-finite floats as null.
std::string to_json(const CloudStatsSnapshot& snapshot);

} // namespace dsp::mixer
