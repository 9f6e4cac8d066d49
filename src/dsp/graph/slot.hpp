#pragma once
// A place in the graph whose unit can be exchanged while audio runs. The
// front end (Slot) sends the new unit, prepared beforehand; the render half
// (SlotRender) crossfades from the old unit to the new one and hands the old
// unit back to the front end to be freed. Swaps that arrive during a
// crossfade wait for it to end; of several waiting, the last one wins.
#include "dsp/graph/fade.hpp"
#include "dsp/graph/unit.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace dsp::graph {

namespace detail {
struct SlotState;
}

class SlotRender;

class Slot {
public:
    // `initial` must have the given channel counts (at most kMaxChannels,
    // else std::invalid_argument).
    Slot(std::size_t inputs, std::size_t outputs, UnitBox initial, std::size_t queue_capacity = 16);
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    std::unique_ptr<SlotRender> take_render();

    // Crossfades to `unit` over `fade_seconds`. A unit with other channel
    // counts, or one that finds the queue full, is dropped (and counted):
    // false then.
    bool set(Fade curve, double fade_seconds, UnitBox unit);
    void collect();
    std::uint64_t dropped() const;

private:
    std::shared_ptr<detail::SlotState> state_;
    std::unique_ptr<SlotRender> render_;
    std::size_t in_flight_ = 1;
};

class SlotRender final : public Unit {
public:
    ~SlotRender() override;

    std::size_t inputs() const override;
    std::size_t outputs() const override;
    std::uint64_t id() const override { return 0x5107; }

    void set_sample_rate(double rate) override;
    void allocate() override;
    void reset() override;
    void tick(const float* input, float* output) override;
    void process(std::size_t frames, const float* const* input, float* const* output) override;

    bool crossfading() const;

private:
    friend class Slot;
    SlotRender(std::shared_ptr<detail::SlotState> state, UnitBox initial);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace dsp::graph
