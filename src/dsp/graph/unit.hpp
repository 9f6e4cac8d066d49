#pragma once
// The unit interface every real-time processor implements: prepare
// (set_sample_rate, allocate) off the render thread, then process blocks of
// at most kMaxBlock frames on it without allocating or locking.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace dsp::graph {

// Largest block a unit's process() is ever called with.
inline constexpr std::size_t kMaxBlock = 64;
// Largest channel count on either side of a unit.
inline constexpr std::size_t kMaxChannels = 8;

struct StereoFrame {
    float left = 0.0f;
    float right = 0.0f;
};

class Unit {
public:
    virtual ~Unit() = default;

    virtual std::size_t inputs() const = 0;
    virtual std::size_t outputs() const = 0;
    // A type tag for diagnostics; 0 when the unit has none.
    virtual std::uint64_t id() const { return 0; }

    // Preparation, never on the render thread.
    virtual void set_sample_rate(double /*rate*/) {}
    // Allocates whatever later processing needs; called after set_sample_rate.
    virtual void allocate() {}

    // Clears state, keeps memory. Real-time safe.
    virtual void reset() {}

    // One frame: `input` holds inputs() values, `output` receives outputs().
    virtual void tick(const float* input, float* output) = 0;
    // One frame into a caller's buffer of `count` values. The default writes
    // the first min(count, outputs()) values of tick() and leaves the rest;
    // a unit may fold its outputs when asked for fewer.
    virtual void tick_into(const float* input, float* output, std::size_t count);

    // `frames` <= kMaxBlock. input[c] and output[c] point at per-channel
    // buffers of at least `frames` values. Must produce exactly what
    // `frames` ticks would: output may not depend on how a stream is cut
    // into blocks. The default runs tick() frame by frame.
    virtual void process(std::size_t frames, const float* const* input, float* const* output);
    // Adds `frames` frames of process() times `gain` into output[c], for the
    // sequencer's events. The default renders into `scratch` (buffers of at
    // least `frames` values) and adds; a unit may add as it renders, with the
    // same values.
    virtual void process_add(std::size_t frames, const float* const* input, float* const* output, float gain,
                             float* const* scratch);

    // Convenience forms on top of tick(); missing inputs read 0. The mono
    // forms ask tick_into() for one output.
    float filter_mono(float x);
    float source_mono();
    // As a stereo filter: the first two outputs, a missing one reads 0.
    StereoFrame filter_stereo(float left, float right);
    // As a stereo source: a one-output unit gives (v, v).
    StereoFrame source_stereo();
};

using UnitBox = std::unique_ptr<Unit>;

} // namespace dsp::graph
