#pragma once
// The source of the engine's render graph. Mixes four slot buses (each
// through its effect unit) and, with the cloud on, the grain bus shaped by
// the cloud envelope bus and the density gain; with the cloud off the slot
// sum is shaped by the loop envelope bus. Keeps peak meters, writes playback
// statistics and advances the loop and cloud clocks. Real-time safe: every
// buffer is made at construction.
#include "dsp/graph/sequencer.hpp"
#include "dsp/graph/slot.hpp"
#include "dsp/graph/unit.hpp"
#include "dsp/mixer/cells.hpp"
#include "dsp/mixer/concat.hpp"
#include "dsp/mixer/params.hpp"

#include "core/types/audio_params.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace dsp::mixer {

struct CloudStats;

inline constexpr std::size_t kSlots = core::params::kSlotCount;

// The shared cells the mixer reads and writes.
struct MixerShared {
    SegmentParams segment_params;
    CloudParams cloud;
    std::shared_ptr<CloudStats> stats;
    F32Cell output_gain{1.0f};
    F32Cell density_gain{1.0f};
    F64Cell loop_clock{0.0};
    F64Cell cloud_clock{0.0};
    std::array<F32Cell, kSlots> layer_rates{F32Cell{1.0f}, F32Cell{1.0f}, F32Cell{1.0f}, F32Cell{1.0f}};
    U8Cell oversampling_mode{0};
    FlagCell loop_env_active{false};
    FlagCell cloud_env_active{false};
};

// The render halves the mixer owns.
struct MixerBuses {
    std::unique_ptr<graph::SequencerRender> grain_bus;                      // stereo
    std::unique_ptr<graph::SequencerRender> cloud_envelope;                 // mono
    std::array<std::unique_ptr<graph::SequencerRender>, kSlots> slot_buses; // stereo
    std::array<std::unique_ptr<graph::SlotRender>, kSlots> slot_effects;    // stereo in, stereo out
    std::unique_ptr<graph::SequencerRender> loop_envelope;                  // mono
};

class SegmentMixer final : public graph::Unit {
public:
    static constexpr std::uint64_t kId = 0xFEEDBEEF;

    // `source_rate` is the rate until set_sample_rate gives the output rate.
    SegmentMixer(std::vector<SegmentRange> segments, std::vector<float> segment_rms, double source_rate,
                 MixerShared shared, MixerBuses buses);

    std::size_t inputs() const override { return 0; }
    std::size_t outputs() const override { return 2; }
    std::uint64_t id() const override { return kId; }
    void set_sample_rate(double rate) override;
    void reset() override;
    void tick(const float* input, float* output) override;
    // One output gets the mean of the pair.
    void tick_into(const float* input, float* output, std::size_t count) override;
    void process(std::size_t frames, const float* const* input, float* const* output) override;
    // Block output into `channels` buffers: 2 gets (l, r), 1 the mean.
    void render(std::size_t frames, float* const* output, std::size_t channels);

    double sample_rate() const { return sample_rate_; }

private:
    struct PeakMeter {
        float coefficient = 0.0f;
        float state = 0.0f;
        void feed(float peak) {
            const float decayed = state * coefficient;
            state = decayed != decayed ? peak : (decayed > peak ? decayed : peak);
        }
    };
    struct Gains {
        bool cloud_on;
        float output;
        float density;
    };

    Gains begin();
    // Renders the buses for `frames` frames into the block buffers.
    void render_buses(std::size_t frames, bool cloud_on);
    void feed_slot_meters(std::size_t i);
    // One mixed frame from the block buffers at index i.
    graph::StereoFrame mix(std::size_t i, const Gains& g);
    void publish_meters();
    void segment_statistics();
    void advance_clocks(double seconds, bool cloud_on);
    void set_meter_coefficients(double rate);

    std::vector<SegmentRange> segments_;
    std::vector<float> segment_rms_;
    MixerShared shared_;
    MixerBuses buses_;

    using Block = std::array<float, graph::kMaxBlock>;
    std::array<Block, 2> grain_{};
    Block cloud_env_{};
    std::array<std::array<Block, 2>, kSlots> slot_in_{};
    std::array<std::array<Block, 2>, kSlots> slot_out_{};
    Block loop_env_{};

    double sample_rate_;
    double cloud_time_ = 0.0;
    double loop_time_ = 0.0;
    bool cloud_was_on_ = false;
    std::uint64_t stats_counter_ = 0;
    std::uint64_t meter_counter_ = 0;
    std::array<PeakMeter, 2> out_meters_{};
    std::array<float, 2> published_out_{};
    std::array<PeakMeter, kSlots> slot_meters_{};
    std::array<float, kSlots> published_slots_{};
};

} // namespace dsp::mixer
