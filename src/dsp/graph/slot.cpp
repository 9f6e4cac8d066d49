/*
 * Exchanges a running unit for another while keeping deletion off the render thread. Slot::set()
 * queues the unit with its fade; SlotRender::process() takes it once no crossfade is running,
 * mixes old and new, and returns the old unit through a second queue, which collect() empties.
 * Both halves share ownership of the queues through SlotState, so either may be destroyed first. A
 * unit must arrive with its sample rate set and memory allocated, since the render half does not
 * prepare what it takes from the queue.
 */
#include "dsp/graph/slot.hpp"

#include "dsp/graph/spsc_queue.hpp"

#include <array>
#include <atomic>
#include <cmath>
#include <stdexcept>

namespace dsp::graph {

namespace {
struct SlotMessage {
    UnitBox unit;
    Fade curve = Fade::Smooth;
    double fade_seconds = 0.0;
};
} // namespace

namespace detail {
struct SlotState {
    SlotState(std::size_t in, std::size_t out, std::size_t capacity)
        : inputs(in), outputs(out), messages(capacity), returns(capacity + 2) {}
    const std::size_t inputs;
    const std::size_t outputs;
    SpscQueue<SlotMessage> messages;
    // Two places more than messages: besides a full message queue, the render half can hold the
    // current unit and the incoming one of a crossfade.
    SpscQueue<UnitBox> returns;
    std::atomic<std::uint64_t> dropped{0};
};
} // namespace detail

Slot::Slot(std::size_t inputs, std::size_t outputs, UnitBox initial, std::size_t queue_capacity)
    : state_(std::make_shared<detail::SlotState>(inputs, outputs, queue_capacity)), render_() {
    if (inputs > kMaxChannels || outputs > kMaxChannels || outputs == 0) {
        throw std::invalid_argument("slot channel count out of range");
    }
    render_.reset(new SlotRender(state_, std::move(initial)));
}

Slot::~Slot() = default;

std::unique_ptr<SlotRender> Slot::take_render() { return std::move(render_); }

// Units still out are checked against the size of the return queue, so that the render half finds
// room for what it hands back. With a queue capacity of 16 the limit is 18, the initial unit
// included.
bool Slot::set(Fade curve, double fade_seconds, UnitBox unit) {
    collect();
    const bool fits = unit && unit->inputs() == state_->inputs && unit->outputs() == state_->outputs;
    SlotMessage m{std::move(unit), curve, fade_seconds};
    // try_push() comes last because it moves the unit out of m. After a refusal m still owns the
    // unit and frees it on return, on the calling thread.
    if (!fits || in_flight_ >= state_->returns.capacity() || !state_->messages.try_push(m)) {
        state_->dropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    ++in_flight_;
    return true;
}

void Slot::collect() {
    // Each popped box is a temporary, so its unit is destroyed here on the caller's thread.
    while (state_->returns.pop()) {
        if (in_flight_ > 0) --in_flight_;
    }
}

std::uint64_t Slot::dropped() const { return state_->dropped.load(std::memory_order_relaxed); }

struct SlotRender::Impl {
    std::shared_ptr<detail::SlotState> state;
    UnitBox current;
    UnitBox next;
    Fade curve = Fade::Smooth;
    float fade_len = 0.0f; // frames
    float fade_pos = 0.0f;
    double rate = 44100.0;
    std::array<std::array<float, kMaxBlock>, kMaxChannels> a{};
    std::array<std::array<float, kMaxBlock>, kMaxChannels> b{};

    // Leaves `unit` null either way. Should the return queue be full, release() gives up the unit
    // without running its destructor on the render thread.
    void give_back(UnitBox& unit) {
        if (unit && !state->returns.try_push(unit)) unit.release();
    }

    void take_message() {
        UnitBox latest;
        Fade latest_curve = Fade::Smooth;
        double latest_fade = 0.0;
        while (auto m = state->messages.pop()) {
            give_back(latest);
            latest = std::move(m->unit);
            latest_curve = m->curve;
            latest_fade = m->fade_seconds;
        }
        if (!latest) return;
        // Seconds become frames here, so a later rate change leaves a running fade's length alone:
        // 0.01 s at 44100 Hz is 441 frames. Below one frame the units are swapped at once.
        const float len = latest_fade > 0.0 ? static_cast<float>(latest_fade * rate) : 0.0f;
        if (len < 1.0f) {
            give_back(current);
            current = std::move(latest);
            return;
        }
        next = std::move(latest);
        curve = latest_curve;
        fade_len = len;
        fade_pos = 0.0f;
    }
};

SlotRender::SlotRender(std::shared_ptr<detail::SlotState> state, UnitBox initial) : impl_(std::make_unique<Impl>()) {
    impl_->state = std::move(state);
    impl_->current = std::move(initial);
}

SlotRender::~SlotRender() = default;

std::size_t SlotRender::inputs() const { return impl_->state->inputs; }
std::size_t SlotRender::outputs() const { return impl_->state->outputs; }

void SlotRender::set_sample_rate(double rate) {
    impl_->rate = rate > 0.0 ? rate : 1.0;
    if (impl_->current) impl_->current->set_sample_rate(rate);
    if (impl_->next) impl_->next->set_sample_rate(rate);
}

void SlotRender::allocate() {
    if (impl_->current) impl_->current->allocate();
    if (impl_->next) impl_->next->allocate();
}

// Messages still queued survive a reset; the next process() takes them.
void SlotRender::reset() {
    if (impl_->next) { // finish a running crossfade at once
        impl_->give_back(impl_->current);
        impl_->current = std::move(impl_->next);
    }
    if (impl_->current) impl_->current->reset();
}

bool SlotRender::crossfading() const { return impl_->next != nullptr; }

void SlotRender::process(std::size_t frames, const float* const* input, float* const* output) {
    Impl& s = *impl_;
    const std::size_t outs = s.state->outputs;
    // Taking messages only between crossfades means at most two units render at a time.
    if (!s.next) s.take_message();
    if (!s.current) {
        for (std::size_t c = 0; c < outs; ++c) std::fill_n(output[c], frames, 0.0f);
        return;
    }
    if (!s.next) {
        s.current->process(frames, input, output);
        return;
    }
    std::array<float*, kMaxChannels> pa{};
    std::array<float*, kMaxChannels> pb{};
    for (std::size_t c = 0; c < outs; ++c) {
        pa[c] = s.a[c].data();
        pb[c] = s.b[c].data();
    }
    s.current->process(frames, input, pa.data());
    s.next->process(frames, input, pb.data());
    for (std::size_t k = 0; k < frames; ++k) {
        // The gain is read at the middle of the frame: a 4-frame fade uses positions 0.125, 0.375,
        // 0.625 and 0.875. Frames left in the block after the fade get the new unit alone.
        const float g = s.fade_pos < s.fade_len ? fade_gain(s.curve, (s.fade_pos + 0.5f) / s.fade_len) : 1.0f;
        for (std::size_t c = 0; c < outs; ++c) output[c][k] = s.a[c][k] + (s.b[c][k] - s.a[c][k]) * g;
        s.fade_pos += 1.0f;
    }
    if (s.fade_pos >= s.fade_len) {
        s.give_back(s.current);
        // The move leaves next null, which ends the crossfade and lets the next block take a
        // message.
        s.current = std::move(s.next);
    }
}

// Runs a block of one frame, so swaps and fades advance just as they do in process().
void SlotRender::tick(const float* input, float* output) {
    std::array<std::array<float, 1>, kMaxChannels> in{};
    std::array<std::array<float, 1>, kMaxChannels> out{};
    std::array<const float*, kMaxChannels> pi{};
    std::array<float*, kMaxChannels> po{};
    for (std::size_t c = 0; c < kMaxChannels; ++c) {
        if (c < inputs()) in[c][0] = input[c];
        pi[c] = in[c].data();
        po[c] = out[c].data();
    }
    process(1, pi.data(), po.data());
    for (std::size_t c = 0; c < outputs(); ++c) output[c] = out[c][0];
}

} // namespace dsp::graph
