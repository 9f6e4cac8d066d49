#pragma once
// Timed events of boxed generator units, in two halves:
//   Sequencer       the front end, used by control threads (not thread-safe
//                   itself: guard it with a lock when several threads share it);
//   SequencerRender the render half, a Unit run on the real-time thread.
// Events cross through a preallocated queue; the render half keeps them in a
// preallocated active set (pending and sounding), starts each at its exact
// sample, applies fade-in and fade-out with the event's curve, and hands every
// finished unit back to the front end, which frees it (collect(), or any push).
// Pushes that find no room are dropped and counted, and their units are freed
// off the render thread all the same.
#include "dsp/graph/fade.hpp"
#include "dsp/graph/unit.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace dsp::graph {

struct EventId {
    std::uint64_t value = 0;
    friend bool operator==(EventId, EventId) = default;
};

struct SequencerConfig {
    // Events the render half holds at once, pending and sounding.
    std::size_t max_events = 1024;
    // Pushes and edits in flight from the front end to the render half.
    std::size_t queue_capacity = 1024;
};

namespace detail {
struct SequencerState;
}

class SequencerRender;

class Sequencer {
public:
    // 1..kMaxChannels channels, else std::invalid_argument.
    explicit Sequencer(std::size_t channels, SequencerConfig config = {});
    ~Sequencer();
    Sequencer(const Sequencer&) = delete;
    Sequencer& operator=(const Sequencer&) = delete;

    std::size_t channels() const;
    double sample_rate() const;
    void set_sample_rate(double rate);

    // The render half; the first call hands it over, later calls give null.
    std::unique_ptr<SequencerRender> take_render();

    // Render time in seconds since the last reset, as the render half last
    // published it (after each block); 0 while a reset is still on its way.
    double time() const;

    // Start and end are seconds since the last reset. An event whose start
    // has passed when the render half receives it starts at once; one that
    // ends before it starts is discarded. end may be infinite. The unit's
    // outputs must equal channels(), otherwise the push is dropped.
    EventId push(double start, double end, Fade curve, double fade_in, double fade_out, UnitBox unit);
    // Offsets from time().
    EventId push_relative(double start_offset, double end_offset, Fade curve, double fade_in, double fade_out,
                          UnitBox unit);
    // As push, but empty when the push was refused here (no room in the
    // queue, or a channel mismatch); the unit is then already freed. A push
    // the render half refuses later is only counted in dropped().
    std::optional<EventId> try_push(double start, double end, Fade curve, double fade_in, double fade_out,
                                    UnitBox unit);
    std::optional<EventId> try_push_relative(double start_offset, double end_offset, Fade curve, double fade_in,
                                             double fade_out, UnitBox unit);

    // Moves an event's end earlier (never later) with a new fade-out. For a
    // sounding event the fade-out continues from its present gain; an end
    // already passed on arrival fades out over fade_out from then.
    void edit(EventId id, double end, double fade_out);
    void edit_relative(EventId id, double end_offset, double fade_out);
    // As edit, but false (and counted in dropped()) when the queue is full.
    bool try_edit(EventId id, double end, double fade_out);
    bool try_edit_relative(EventId id, double end_offset, double fade_out);

    // Discards every pending and sounding event (without fades) and restarts
    // time at 0. Never lost, even with a full queue.
    void reset();

    // Frees the units the render half has finished with.
    void collect();

    // Pushes dropped for lack of room or for a channel mismatch.
    std::uint64_t dropped() const;
    // Units handed over and not yet given back.
    std::size_t in_flight() const { return in_flight_; }

private:
    bool send_push(double start, double end, Fade curve, double fade_in, double fade_out, UnitBox unit,
                   std::uint64_t id);

    std::shared_ptr<detail::SequencerState> state_;
    std::unique_ptr<SequencerRender> render_;
    std::uint64_t next_id_ = 1;
    std::uint16_t epoch_ = 0;
    std::size_t in_flight_ = 0;
};

class SequencerRender final : public Unit {
public:
    ~SequencerRender() override;

    std::size_t inputs() const override { return 0; }
    std::size_t outputs() const override;
    std::uint64_t id() const override { return 0x5E9E9CE5; }

    void set_sample_rate(double rate) override;
    // Discards all events and restarts time at 0.
    void reset() override;
    void tick(const float* input, float* output) override;
    void process(std::size_t frames, const float* const* input, float* const* output) override;

    // Events pending or sounding.
    std::size_t active() const;
    // Frames rendered since the last reset.
    std::uint64_t frame_time() const;

private:
    friend class Sequencer;
    explicit SequencerRender(std::shared_ptr<detail::SequencerState> state);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace dsp::graph
