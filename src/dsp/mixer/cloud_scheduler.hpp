#pragma once
// The grain cloud: every millisecond, while the cloud is on, schedules the
// next grains of every audible segment 0.2 s ahead on the cloud clock. Each
// segment repeats at its natural period; the density, the cost tier, a
// per-pass budget and the iris decide which due grains play. A played grain
// is one SegmentGrain on the grain bus plus one GrainEnvelope on the cloud
// envelope bus, both at the same start.
#include "dsp/graph/sequencer.hpp"
#include "dsp/mixer/cells.hpp"
#include "dsp/mixer/concat.hpp"
#include "dsp/mixer/params.hpp"
#include "dsp/mixer/scheduler_core.hpp"
#include "dsp/mixer/scheduling.hpp"
#include "dsp/mixer/segment_mixer.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <spdlog/fwd.h>
#include <string>
#include <vector>

namespace dsp::mixer {

struct CloudStats;

// What an engine start hands to the cloud scheduler, beside what both
// schedulers are handed.
struct CloudSchedulerConfig : SchedulerShared {
    // Owned by the scheduler's thread from now on; the mixer holds the
    // render halves.
    std::shared_ptr<graph::Sequencer> grain_sequencer;          // stereo
    std::shared_ptr<graph::Sequencer> cloud_envelope_sequencer; // mono
    SegmentParams params;
    CloudParams cloud;
    F64Cell cloud_clock{0.0};
    FlagCell cloud_reset{false};
    FlagCell cloud_env_active{false};
    float load_budget = 1.0f;
    std::uint64_t seed = 0x6a09e667f3bcc909ull;
};

class CloudScheduler {
public:
    static constexpr double kLookAhead = 0.2;
    static constexpr std::size_t kActiveRoom = 512;

    // Everything spawn() does except starting the thread.
    explicit CloudScheduler(CloudSchedulerConfig config);

    // Builds the scheduler and runs it on its own thread, which repeats
    // pass() and `sleep` (1 ms by default) while `running` holds. The only
    // error is "failed to spawn thread".
    static core::Result<SchedulerThread> spawn(CloudSchedulerConfig config, PassSleep sleep = {},
                                               const ThreadStarter& start = {});

    // One pass.
    void pass();
    // Scheduling state back to a fresh start; statistics reset too.
    void reset_cloud_state();

    // For tests and diagnostics.
    double now() const { return now_; }
    bool started() const { return started_; }
    std::size_t active_grains() const { return active_.size(); }
    float active_load() const { return active_load_; }
    double next_due(std::size_t i) const { return next_due_[i]; }
    double busy_until(std::size_t i) const { return busy_until_[i]; }
    bool reverse(std::size_t i) const { return reverse_[i] != 0; }
    std::uint64_t rng_state() const { return rng_; }
    // Grains of this pass: played and dropped.
    std::uint64_t pass_scheduled() const { return pass_scheduled_; }
    std::uint64_t pass_dropped() const { return pass_dropped_; }

    // The per-second telemetry line.
    static std::string telemetry_line(std::uint8_t oversampling_mode, std::uint64_t scheduled, std::uint64_t dropped,
                                      std::uint64_t oversampled, std::size_t active);

private:
    struct ActiveGrain {
        double end;
        float load;
        float duration;
    };
    struct Derived;
    struct SlotEntry {
        std::int64_t index;
        float phase;
        float gain;
    };

    void start_cloud();
    void reset_buses();
    float draw();
    Derived derive() const;
    float level(std::size_t i) const;
    float rms(std::size_t i) const;
    void schedule_segment(std::size_t i, const Derived& d, double horizon);
    bool play(std::size_t i, double t, float lvl, float r, bool oversampled, const Derived& d);
    std::size_t slot_of(std::size_t i) const { return segment_slot(c_, i); }
    void prune_and_count();
    void telemetry();
    void slot_lists();

    CloudSchedulerConfig c_;
    std::size_t n_;
    std::shared_ptr<const ConcatMatcher> concat_;
    std::vector<SegmentRange> segments_;
    std::vector<double> interval_;
    std::vector<double> next_due_;
    std::vector<double> last_start_;
    std::vector<double> busy_until_;
    std::vector<std::uint8_t> reverse_;
    std::vector<std::optional<ConcatEndState>> end_states_;
    std::vector<ActiveGrain> active_;
    std::array<std::array<SlotEntry, 32>, kSlots> slot_lists_{};
    std::array<std::size_t, kSlots> slot_lengths_{};
    std::shared_ptr<spdlog::logger> logger_;
    double now_ = 0.0;
    std::uint64_t pass_count_ = 0;
    double telemetry_since_ = 0.0;
    std::uint64_t scheduled_ = 0, dropped_ = 0, oversampled_ = 0;
    std::uint64_t pass_scheduled_ = 0, pass_dropped_ = 0, pass_oversampled_ = 0;
    std::uint64_t rng_;
    float active_load_ = 0.0f;
    float active_duration_ = 0.0f;
    float smoothed_morph_ = 0.0f;
    bool started_ = false;
};

} // namespace dsp::mixer
