#pragma once
// The one message type that changes playback. Senders move a command into
// the audio command channel; the runtime thread applies commands in arrival
// order and never answers. Ranges are the sending handler's business; the
// runtime clamps on its own.
//
//   tx.send(core::audio_command::SetGlobalBpm{120.0f});
//   std::visit(overloaded{...}, command.value);
#include "analysis-types/analysis_types.hpp"
#include "core/audio_command/multi_source_slot.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace dsp::window {
struct WindowTable;
}

namespace core {

namespace audio_command {

using analysis_types::Point;
using analysis_types::Segment;
// Shared with VqmAppState; null: no table.
using WindowTableShare = std::shared_ptr<dsp::window::WindowTable>;

struct StartLoops {
    std::string path;
    std::vector<Segment> segments;
    std::optional<std::vector<float>> rms;
    std::optional<std::vector<float>> pans;
    std::optional<std::vector<Point>> points;
    WindowTableShare window_table;
    bool pingpong = false;
};
struct StartMulti {
    std::vector<MultiSourceSlot> sources; // never empty
    bool pingpong = false;
};
struct LoadSourceSlot {
    uint8_t slot = 0;
    std::string path;
    std::vector<Segment> segments;
    std::optional<std::vector<float>> rms;
    std::optional<std::vector<float>> pans;
    std::optional<std::vector<Point>> points;
    bool pingpong = false;
    bool activate = false;
};
struct SetSourceSlotPoints {
    uint8_t slot = 0;
    std::vector<Point> points;
};
struct ActivateSourceSlot {
    uint8_t slot = 0;
    uint32_t fade_ms = 0;
};
struct ClearSourceSlot {
    uint8_t slot = 0;
};
struct StartRecording {
    std::string output_path;
};
struct StopRecording {};
// One level per segment of all loaded slots, in slot order.
struct SetLoopLevels {
    std::vector<float> levels;
};
struct SetLoopPans {
    std::vector<float> pans;
};
struct SetSpatialisationMode {
    std::string mode;
};
struct RecoveryPoke {};
struct SetLoopMode {
    bool pingpong = false;
};
struct SetLoopOverlap {
    bool enabled = false;
};
struct StopLoops {};
struct PlayPreviewAt {
    std::string path;
    float position = 0.0f; // fraction of the file
    uint32_t duration_ms = 0;
};
struct PlaySegmentOnce {
    std::string path;
    Segment segment;
    WindowTableShare window_table;
    float gain = 1.0f;
    uint8_t slot = 0;
};
struct StopLooping {};
struct SetCloudMode {
    bool enabled = false;
};
struct SetCloudDensity {
    float density = 0.0f;
};
struct SetCloudCost {
    uint8_t cost = 0;
};
struct SetCloudIris {
    float iris = 0.0f;
};
struct SetDelayDiv {
    float div = 0.0f;
};
struct SetDelayTone {
    float tone = 0.0f;
};
struct SetDelayFeedback {
    float feedback = 0.0f;
};
struct SetDelayMix {
    float mix = 0.0f;
};
struct SetReverbSend {
    float send = 0.0f;
};
struct SetReverbMix {
    float mix = 0.0f;
};
struct SetMaxSimultaneousGrains {
    uint64_t max_grains = 0;
};
struct SetBpmAlign {
    bool enabled = false;
};
struct SetOneshotZeroCrossSnap {
    bool enabled = false;
};
struct SetGlobalBpm {
    float bpm = 0.0f;
};
struct ResyncBpmGrid {};
struct SetLayerRate {
    float rate = 1.0f;
    uint8_t slot = 0;
};
struct SetOversampling2x {
    bool enabled = false;
};
// 0 = 1x, 1 = 2x, 2 = auto.
struct SetOversamplingMode {
    uint8_t mode = 0;
};
struct SetLimiterEnabled {
    bool enabled = false;
};
struct SetOutputAttenuation {
    float db = 0.0f;
};
struct SetStereoWidth {
    float width = 0.0f;
};
struct SetWindowDuration {
    float secs = 0.0f;
};
struct SetWindowTable {
    WindowTableShare table;
};
struct SetWindowDurationDeviation {
    float deviation = 0.0f;
};
struct SetWindowUseSegmentDuration {
    bool enabled = false;
};
struct RestartLoopTransport {};
struct SetSegmentBurnFades {
    bool enabled = false;
};
// From an output stream's error callback, at most once per stream.
struct StreamFailed {
    std::string message;
    uint32_t expected_sr = 0;  // the rate the stream was opened with
    bool disconnected = false; // the device went away and the stream was paused
    // Which engine's stream failed: the number the runtime gave its start.
    // A failure of an engine that no longer runs is stale.
    uint64_t engine = 0;
};
// From the device watcher; `previous` differs from `detected`.
struct DeviceSampleRateChanged {
    uint32_t previous = 0;
    uint32_t detected = 0;
};

using Variant =
    std::variant<StartLoops, StartMulti, LoadSourceSlot, SetSourceSlotPoints, ActivateSourceSlot, ClearSourceSlot,
                 StartRecording, StopRecording, SetLoopLevels, SetLoopPans, SetSpatialisationMode, RecoveryPoke,
                 SetLoopMode, SetLoopOverlap, StopLoops, PlayPreviewAt, PlaySegmentOnce, StopLooping, SetCloudMode,
                 SetCloudDensity, SetCloudCost, SetCloudIris, SetDelayDiv, SetDelayTone, SetDelayFeedback, SetDelayMix,
                 SetReverbSend, SetReverbMix, SetMaxSimultaneousGrains, SetBpmAlign, SetOneshotZeroCrossSnap,
                 SetGlobalBpm, ResyncBpmGrid, SetLayerRate, SetOversampling2x, SetOversamplingMode, SetLimiterEnabled,
                 SetOutputAttenuation, SetStereoWidth, SetWindowDuration, SetWindowTable, SetWindowDurationDeviation,
                 SetWindowUseSegmentDuration, RestartLoopTransport, SetSegmentBurnFades, StreamFailed,
                 DeviceSampleRateChanged>;

inline constexpr std::size_t kVariantCount = std::variant_size_v<Variant>;

// The variant's name as written above ("SetGlobalBpm"), for log lines.
std::string_view variant_name(std::size_t index);

} // namespace audio_command

struct AudioCommand {
    audio_command::Variant value;

    AudioCommand() = default;
    // Any payload converts, so a sender can write tx.send(StopLoops{}).
    template <class T>
    requires std::is_constructible_v<audio_command::Variant, T&&> &&
        (!std::is_same_v<std::remove_cvref_t<T>, AudioCommand>)AudioCommand(T&& payload)
        : value(std::forward<T>(payload)) {}

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }
    // nullptr when the command holds another variant.
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }
    template <class T>
    T* get_if() {
        return std::get_if<T>(&value);
    }

    std::string_view name() const { return audio_command::variant_name(value.index()); }
};

} // namespace core
