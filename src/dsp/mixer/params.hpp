#pragma once
// The per-segment, cloud and grain-window controls of one engine. Each is a
// bundle of shared handles: copies held by the engine, the mixer and the
// schedulers see the same values.
#include "dsp/mixer/cells.hpp"
#include "dsp/mixer/encoding.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace dsp::window {
struct WindowTable;
}

namespace dsp::mixer {

// Level and pan of every segment of an engine's merged segment list, in that
// list's order: one shared array of bytes each, fixed length. A new entry has
// level 0 and pan 128 (which reads back as +0.0039; every encoded pan is
// 127 at the centre).
class SegmentParams {
public:
    explicit SegmentParams(std::size_t segments = 0);

    std::size_t size() const { return count_; }

    std::uint8_t level_byte(std::size_t i) const { return levels_[i].load(); }
    std::uint8_t pan_byte(std::size_t i) const { return pans_[i].load(); }
    float level(std::size_t i) const { return decode_level(level_byte(i)); }
    float pan(std::size_t i) const { return decode_pan(pan_byte(i)); }

    void set_level(std::size_t i, float x) const { levels_[i].store(encode_level(x)); }
    void set_pan(std::size_t i, float p) const { pans_[i].store(encode_pan(p)); }

    // Value i of the vector, or 0 past its end, into every entry; values
    // beyond the segment list are ignored.
    void set_levels(std::span<const float> values) const;
    void set_pans(std::span<const float> values) const;

    bool same_cells(const SegmentParams& other) const { return levels_ == other.levels_; }

private:
    std::size_t count_ = 0;
    std::shared_ptr<Relaxed<std::uint8_t>[]> levels_;
    std::shared_ptr<Relaxed<std::uint8_t>[]> pans_;
};

struct CloudParams {
    FlagCell enabled{false};
    // The grain-rate value, see density_rate().
    F32Cell density{1.0f};
    U8Cell cost{3};
    U8Cell iris{51};
    U16Cell max_grains{128};

    void set_density(float d) const { density.store(density_rate(d)); }
    void set_cost(std::uint8_t c) const { cost.store(encode_cost(c)); }
    void set_iris(float x) const { iris.store(encode_iris(x)); }
    void set_max_grains(std::uint64_t n) const { max_grains.store(encode_max_grains(n)); }
};

struct WindowParams {
    explicit WindowParams(std::shared_ptr<window::WindowTable> initial = nullptr) : table(std::move(initial)) {}

    // Fixed for the engine's life; its morph is live.
    std::shared_ptr<window::WindowTable> table;
    F32Cell duration{0.5f};
    F32Cell deviation{0.0f};
    FlagCell use_segment_duration{false};
    // 0 = 1x, 1 = 2x, 2 = auto.
    U8Cell oversampling_mode{0};

    void set_duration(float seconds) const { duration.store(encode_window_duration(seconds)); }
    void set_deviation(float x) const { deviation.store(core::params::kWindowDeviation.clamp_or_min(x)); }
    void set_oversampling_2x(bool on) const { oversampling_mode.store(on ? 1 : 0); }
    void set_oversampling_mode(std::uint64_t m) const { oversampling_mode.store(encode_oversampling_mode(m)); }
};

} // namespace dsp::mixer
