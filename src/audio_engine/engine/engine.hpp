#pragma once
// The running audio engine: one output stream on the default output device,
// the segment mixer as its source, the cloud and loop scheduler threads that
// feed the mixer's buses, and the shared cells the controls write and the
// schedulers and the render callback read. Started, controlled and dropped
// on the audio runtime thread only; dropping a running engine stops it.
#include "audio_engine/stream/stream.hpp"
#include "core/result.hpp"
#include "core/types/audio_params.hpp"
#include "dsp/graph/shared.hpp"
#include "dsp/mixer/cells.hpp"
#include "dsp/mixer/concat.hpp"
#include "dsp/mixer/params.hpp"
#include "dsp/mixer/scheduling.hpp"
#include "lib/support/channel.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace core::audio_io {
struct AudioData;
}
namespace dsp::mixer {
struct CloudStats;
}
namespace dsp::window {
struct WindowTable;
}
namespace dsp::recorder {
class RecorderBus;
class RecorderControl;
} // namespace dsp::recorder
namespace platform::audio {
class AudioHost;
}

namespace audio_engine {
namespace loop_scheduler {
struct FrontEvent;
}

inline constexpr std::size_t kSlots = core::params::kSlotCount;

// What one engine plays: the segments of one decoded audio (several source
// slots concatenated for a multi-source engine).
struct SegmentEngineConfig {
    // (start, end) sample positions in segment order.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> segments;
    // -1..1 per segment; missing entries count as 0.
    std::vector<float> pans;
    std::optional<std::vector<float>> rms;
    std::optional<std::vector<std::pair<float, float>>> points;
    // Source slot 0..3 of each segment; 4 and above count as 0.
    std::optional<std::vector<std::uint8_t>> slot_index;
    std::shared_ptr<const core::audio_io::AudioData> audio;
    bool pingpong = false;
    // The cut-point matcher over `audio`'s mid channel and `segments` when
    // one was made before (a matcher over other segments is not used); else
    // the start makes it.
    std::shared_ptr<const dsp::mixer::ConcatMatcher> concat;
};

// The device layer and the hooks a start runs with.
struct EngineHost {
    // Required; the default output device is taken from it.
    platform::audio::AudioHost* audio = nullptr;
    // StreamFailed for the stream's error callback.
    stream::StreamFailedSender stream_failed;
    // Between two scheduler passes; empty sleeps 1 ms. Tests step them.
    dsp::mixer::PassSleep cloud_sleep;
    dsp::mixer::PassSleep loop_sleep;
    // Starts each scheduler thread; empty uses std::thread.
    dsp::mixer::ThreadStarter start_thread;
};

// The per-segment lists, fixed after the start (only the bytes inside
// segment_params change).
struct EngineSegments {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    std::shared_ptr<const core::audio_io::AudioData> audio;
    dsp::mixer::SegmentParams params;
    std::vector<float> rms;
    std::vector<float> point_x;
    std::vector<float> point_radius;
    std::vector<std::uint8_t> slots;
    // Largest rms, at least 0.
    float largest_rms = 0.0f;
    // Both schedulers' cut-point matcher over `audio` and `ranges`.
    std::shared_ptr<const dsp::mixer::ConcatMatcher> concat;
};

// The engine's control cells, shared with the schedulers, the mixer and the
// render callback. Every start makes fresh ones.
struct EngineCells {
    dsp::mixer::FlagCell pingpong{false};
    dsp::mixer::FlagCell loop_overlap{true};
    // enabled, density (grain rate), cost, iris, max_grains.
    dsp::mixer::CloudParams cloud;
    // The schedulers' window cells; its table is the one given to the start.
    dsp::mixer::WindowParams window;
    dsp::mixer::FlagCell cloud_reset{false};
    dsp::mixer::FlagCell loop_reset{false};
    dsp::mixer::FlagCell bpm_align{false};
    dsp::mixer::FlagCell zero_cross_snap{false};
    dsp::mixer::F32Cell global_bpm{core::params::kBpm.fallback};
    dsp::mixer::F64Cell grid_anchor{0.0};
    // Segment with the highest level; all bits set (-1 as signed) for none.
    dsp::mixer::U64Cell focus_index{~std::uint64_t{0}};
    dsp::mixer::U8Cell focus_level{0};
    dsp::mixer::F32Cell output_gain{1.0f};
    dsp::mixer::F32Cell density_gain{1.0f};
    dsp::mixer::F32Cell stereo_width{core::params::kStereoWidth.fallback};
    std::array<dsp::mixer::F32Cell, kSlots> layer_rates{dsp::mixer::F32Cell{1.0f}, dsp::mixer::F32Cell{1.0f},
                                                        dsp::mixer::F32Cell{1.0f}, dsp::mixer::F32Cell{1.0f}};
    dsp::mixer::F64Cell loop_clock{0.0};
    dsp::mixer::F64Cell cloud_clock{0.0};
    dsp::mixer::FlagCell running{true};
    dsp::mixer::FlagCell loop_env_active{false};
    dsp::mixer::FlagCell cloud_env_active{false};
    dsp::graph::Shared delay_time{0.70710677f};
    dsp::graph::Shared delay_div{core::params::kDelayDiv.fallback};
    dsp::graph::Shared delay_tone{core::params::kDelayTone.fallback};
    dsp::graph::Shared delay_feedback{core::params::kDelayFeedback.fallback};
    dsp::graph::Shared delay_mix{core::params::kDelayMix.fallback};
    dsp::graph::Shared limiter_mix{1.0f};
    // Kept for the settings; no unit reads them.
    dsp::graph::Shared reverb_send{core::params::kReverbSend.fallback};
    dsp::graph::Shared reverb_mix{core::params::kReverbMix.fallback};
};

// Pushes and edits the engine's own operations found no room for.
struct EngineCounters {
    // Previews and one-shots refused by a full front sequencer.
    std::uint64_t refused_grains = 0;
    // Slot effect swaps refused by a full slot queue.
    std::uint64_t refused_swaps = 0;
};

class SegmentEngine {
public:
    // Builds everything and starts the stream. Errors: "No default output
    // device", the device configuration's error text, "Unsupported sample
    // format", the stream build's or start's error text. A scheduler thread
    // that cannot be started throws std::runtime_error("failed to spawn
    // thread"). Whatever fails, no thread of the engine is left running, and
    // `cloud_stats` has been reset.
    static core::Result<SegmentEngine> start(SegmentEngineConfig config,
                                             std::shared_ptr<dsp::mixer::CloudStats> cloud_stats,
                                             std::shared_ptr<dsp::window::WindowTable> window_table,
                                             const dsp::recorder::RecorderBus& recorder, EngineHost host);

    SegmentEngine(SegmentEngine&&) noexcept;
    SegmentEngine& operator=(SegmentEngine&&) noexcept;
    ~SegmentEngine();

    // --- Controls. Out-of-range and non-finite values are clamped or
    // replaced; none reports an error.

    // Level bytes and the focus (the first segment with the highest level
    // above 0). An empty list changes nothing.
    void set_levels(std::span<const float> levels);
    // Pan bytes; missing entries (and an empty list) centre the segment.
    void set_pans(std::span<const float> pans);
    // Division 0..1; the delay time follows from division and tempo.
    void set_delay_div(float division);
    // 1..480 bpm, 60 when not finite; the delay time follows.
    void set_global_bpm(float bpm);
    // A change raises both reset requests; switching on clears the focus
    // statistics, switching off forgets the sounding previews.
    void set_cloud_mode(bool on);
    // Grain rate and cloud bus gain from a density control 0..1.
    void set_cloud_density(float density);
    // Slot above 3: nothing. 0.01..4, 1 when not finite; then the slot's
    // effect check.
    void set_layer_rate(std::uint64_t slot, float rate);
    // The table previews and one-shots use from now on; raises loop_reset.
    // The schedulers keep the table they were started with.
    void set_window_table(std::shared_ptr<dsp::window::WindowTable> table);
    // min(mode, 2), then the effect check of every slot.
    void set_oversampling_mode(std::uint64_t mode);
    // Swaps the slot's unit (5 ms crossfade) when its wanted oversampling
    // differs from what it holds.
    void apply_slot_fx_graph_if_needed(std::size_t slot);
    // Stops the cloud and the loops; the stream, the threads and the front
    // sequencers keep running.
    void stop_looping_in_place();
    // Clears running and waits for both scheduler threads; the stream then
    // writes silence. A second call only clears running again.
    void stop();

    // --- Cells the runtime's setters and its settings push write directly.
    void set_pingpong(bool on);
    // Also raises loop_reset.
    void set_loop_overlap(bool on);
    void request_loop_reset();
    void set_cloud_cost(std::uint8_t cost);    // 0 counts as 1, at most 3
    void set_cloud_iris(float iris);           // 0..1 as a byte
    void set_max_grains(std::uint64_t grains); // 1..256
    // 0..1; a value that is not finite leaves the one in force.
    void set_delay_tone(float tone);
    void set_delay_feedback(float feedback);
    void set_delay_mix(float mix);
    void set_reverb_send(float send); // 0..1
    void set_reverb_mix(float mix);   // 0..1
    // Turning it on anchors the tempo grid at the current loop clock.
    void set_bpm_align(bool on);
    void set_zero_cross_snap(bool on);
    // The tempo grid starts at the current loop clock.
    void resync_bpm_grid();
    void set_limiter_enabled(bool on);
    // Output gain from an attenuation of -24..0 dB.
    void set_output_attenuation(float db);
    // 0..2, 1 when not finite.
    void set_stereo_width(float width);
    // Seconds, at least 0.01 (NaN too).
    void set_window_duration(float seconds);
    void set_window_deviation(float deviation); // 0..1
    void set_use_segment_duration(bool on);
    // Both reset requests, the sounding previews forgotten, no loudest
    // segment, loop_active_phase 0; the focus and the levels stay.
    void recovery_poke();

    // --- Previews and one-shots, through the front sequencers.

    // `duration_ms` of the whole file from `position` (0..1), on slot 0.
    void play_preview(std::uint32_t duration_ms, float position);
    // Frames start..end of the engine's audio on `slot` (above 3: slot 3),
    // snapped and delayed to the tempo grid when those flags are on.
    void play_segment_once(std::uint64_t slot, std::uint64_t start, std::uint64_t end, float gain);
    // Announces a sound to the loop scheduler.
    void register_front_event(std::uint64_t start, std::uint64_t end, double duration, double delay);
    // The announcements, for a test that holds the loop scheduler (which
    // takes each one on its next pass).
    lib::Receiver<loop_scheduler::FrontEvent> front_events() const;

    // --- State.
    std::uint32_t sample_rate() const;
    dsp::recorder::RecorderControl& recorder();
    // Whether this engine's stream feeds the recorder.
    bool has_recorder_tap() const;
    const EngineSegments& segments() const;
    const EngineCells& cells() const;
    const std::shared_ptr<dsp::window::WindowTable>& window_table() const;
    bool slot_oversampled(std::size_t slot) const;
    std::optional<std::size_t> loudest() const;
    float loudest_level() const;
    // End times of the previews and one-shots still sounding.
    std::size_t sounding_previews() const;
    EngineCounters counters() const;
    std::size_t block_capacity() const;

    struct State;

private:
    explicit SegmentEngine(std::unique_ptr<State> state);
    std::unique_ptr<State> s_;
};

} // namespace audio_engine
