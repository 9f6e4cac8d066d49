/*
 * Plays units on a timeline and mixes them, with fades, into audio blocks, split between a front
 * end and a render half. The front end turns pushes and edits into messages; at the start of each
 * block the render half drains them into its event list, then adds every event that overlaps the
 * block and publishes its clock. Finished or refused units travel back on a second queue, and the
 * front end destroys them. Both halves share one state object, and a reset epoch stamped on
 * messages and clock keeps values from before a reset apart from those after it.
 */
#include "dsp/graph/sequencer.hpp"

#include "dsp/graph/spsc_queue.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace dsp::graph {

namespace {

// End frame of an event that plays until edited; also the result for times too large to count in
// frames.
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
// Layout of the published clock: epoch 3 at frame 1000 is (3 << 48) | 1000. The frame part wraps
// to 0 at 2^48.
constexpr int kEpochShift = 48;
constexpr std::uint64_t kFrameMask = (std::uint64_t{1} << kEpochShift) - 1;

enum class MessageKind : std::uint8_t { Push, Edit };

struct Message {
    MessageKind kind = MessageKind::Push;
    Fade curve = Fade::Smooth;
    std::uint16_t epoch = 0;
    std::uint64_t id = 0;
    double start = 0.0;
    double end = 0.0;
    double fade_in = 0.0;
    double fade_out = 0.0;
    UnitBox unit;
};

// Input for event units, which are generators and read nothing.
const std::array<std::array<float, kMaxBlock>, kMaxChannels> kZeros{};

// The negated test sends NaN to frame 0 along with zero and negative times. The 1.8e19 limit lies
// just under 2^64 (about 1.845e19), so the cast cannot overflow. At 44100 Hz, 0.5 s becomes frame
// 22050.
std::uint64_t seconds_to_frame(double seconds, double rate) {
    if (!(seconds > 0.0)) return 0;
    const double f = std::round(seconds * rate);
    if (!(f < 1.8e19)) return kNever;
    return static_cast<std::uint64_t>(f);
}

float seconds_to_frames_f(double seconds, double rate) {
    return seconds > 0.0 ? static_cast<float>(seconds * rate) : 0.0f;
}

} // namespace

namespace detail {

struct SequencerState {
    // The return queue is sized for a full event list plus a full message queue, so units can come
    // back from both without waiting for the front end.
    SequencerState(std::size_t channel_count, SequencerConfig cfg)
        : channels(channel_count),
          config(cfg),
          messages(cfg.queue_capacity),
          returns(cfg.max_events + cfg.queue_capacity) {}

    const std::size_t channels;
    const SequencerConfig config;
    SpscQueue<Message> messages;
    SpscQueue<UnitBox> returns;
    std::atomic<double> sample_rate{44100.0};
    // Epoch of the last reset asked for by the front end.
    std::atomic<std::uint16_t> reset_epoch{0};
    // Render time: epoch in the top 16 bits, frames below.
    std::atomic<std::uint64_t> published{0};
    // Raised from both sides: by the front end when a push or edit cannot be sent, by the render
    // half when its event list is full.
    std::atomic<std::uint64_t> dropped{0};
};

} // namespace detail

// ---------------------------------------------------------------- front end

Sequencer::Sequencer(std::size_t channels, SequencerConfig config)
    : state_(std::make_shared<detail::SequencerState>(channels, config)) {
    // The render half indexes arrays of kMaxChannels rows by channel, so the count has to be
    // checked before that half is created.
    if (channels == 0 || channels > kMaxChannels) throw std::invalid_argument("sequencer channel count out of range");
    render_.reset(new SequencerRender(state_));
}

Sequencer::~Sequencer() = default;

std::size_t Sequencer::channels() const { return state_->channels; }
double Sequencer::sample_rate() const { return state_->sample_rate.load(std::memory_order_relaxed); }

// While the front end still holds the render half, the units in its event list are told the rate
// too. After take_render() only the shared value changes, and later conversions between seconds
// and frames read it.
void Sequencer::set_sample_rate(double rate) {
    if (render_) {
        render_->set_sample_rate(rate);
    } else {
        state_->sample_rate.store(rate > 0.0 ? rate : 1.0, std::memory_order_relaxed);
    }
}

// Ownership moves to the caller and render_ becomes null, so a second call returns null and
// set_sample_rate() and reset() switch to working through the shared state alone.
std::unique_ptr<SequencerRender> Sequencer::take_render() { return std::move(render_); }

double Sequencer::time() const {
    const std::uint64_t packed = state_->published.load(std::memory_order_acquire);
    // After a reset the clock still carries the old epoch until the render half has taken the
    // request. Returning 0 meanwhile makes relative pushes count from the new start instead of the
    // old time.
    if (static_cast<std::uint16_t>(packed >> kEpochShift) != epoch_) return 0.0;
    return static_cast<double>(packed & kFrameMask) / sample_rate();
}

EventId Sequencer::push(double start, double end, Fade curve, double fade_in, double fade_out, UnitBox unit) {
    // try_push() takes next_id_ as its first step, so the value read here is the event's id. It is
    // returned even if the push was dropped; later edits with it then match no event.
    const EventId id{next_id_};
    (void)try_push(start, end, curve, fade_in, fade_out, std::move(unit));
    return id;
}

std::optional<EventId> Sequencer::try_push(double start, double end, Fade curve, double fade_in, double fade_out,
                                           UnitBox unit) {
    // A failed push uses up its id as well, which keeps push() right about the id it returned.
    const EventId id{next_id_++};
    if (!send_push(start, end, curve, fade_in, fade_out, std::move(unit), id.value)) {
        state_->dropped.fetch_add(1, std::memory_order_relaxed);
        return std::nullopt;
    }
    return id;
}

std::optional<EventId> Sequencer::try_push_relative(double start_offset, double end_offset, Fade curve, double fade_in,
                                                    double fade_out, UnitBox unit) {
    // Both offsets are added to one reading of the clock; two readings could straddle a published
    // block and change the event's length.
    const double now = time();
    return try_push(now + start_offset, now + end_offset, curve, fade_in, fade_out, std::move(unit));
}

EventId Sequencer::push_relative(double start_offset, double end_offset, Fade curve, double fade_in, double fade_out,
                                 UnitBox unit) {
    const double now = time();
    return push(now + start_offset, now + end_offset, curve, fade_in, fade_out, std::move(unit));
}

bool Sequencer::send_push(double start, double end, Fade curve, double fade_in, double fade_out, UnitBox unit,
                          std::uint64_t id) {
    // Collecting first lowers in_flight_, so units that have already come back do not count
    // against the limit below.
    collect();
    if (!unit || unit->outputs() != state_->channels) return false;
    // in_flight_ counts units in the message queue, the event list and the return queue together.
    // Holding it to the return queue's capacity is what lets give_back() count on a free slot.
    if (in_flight_ >= state_->returns.capacity()) return false;
    Message m;
    m.kind = MessageKind::Push;
    m.curve = curve;
    m.epoch = epoch_;
    m.id = id;
    m.start = start;
    m.end = end;
    m.fade_in = fade_in;
    m.fade_out = fade_out;
    m.unit = std::move(unit);
    if (!state_->messages.try_push(m)) return false; // m still owns the unit; freed here
    ++in_flight_;
    return true;
}

void Sequencer::edit(EventId id, double end, double fade_out) { (void)try_edit(id, end, fade_out); }

// True means only that the message was queued. If the event has ended or its id is unknown by the
// time it is applied, apply_edit() ignores it.
bool Sequencer::try_edit(EventId id, double end, double fade_out) {
    collect();
    Message m;
    m.kind = MessageKind::Edit;
    m.epoch = epoch_;
    m.id = id.value;
    m.end = end;
    m.fade_out = fade_out;
    if (state_->messages.try_push(m)) return true;
    state_->dropped.fetch_add(1, std::memory_order_relaxed);
    return false;
}

void Sequencer::edit_relative(EventId id, double end_offset, double fade_out) {
    edit(id, time() + end_offset, fade_out);
}

bool Sequencer::try_edit_relative(EventId id, double end_offset, double fade_out) {
    return try_edit(id, time() + end_offset, fade_out);
}

// The new epoch is stored before anything else can be pushed, so messages sent from here on carry
// the value the render half will adopt. Older messages still in the queue are discarded there and
// their units returned.
void Sequencer::reset() {
    collect();
    ++epoch_;
    state_->reset_epoch.store(epoch_, std::memory_order_release);
    if (render_) render_->reset();
}

void Sequencer::collect() {
    // Each popped unit is destroyed at the end of its loop pass, on the calling thread, which
    // keeps destructors out of the render path.
    while (auto unit = state_->returns.pop()) {
        if (in_flight_ > 0) --in_flight_;
    }
}

std::uint64_t Sequencer::dropped() const { return state_->dropped.load(std::memory_order_relaxed); }

// ---------------------------------------------------------------- render half

struct SequencerRender::Impl {
    // Times are absolute frames and the event covers [start, end), so end itself is not played.
    struct Event {
        UnitBox unit;
        std::uint64_t id = 0;
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        float fade_in = 0.0f;  // frames
        float fade_out = 0.0f; // frames
        // Level the fade-out starts from. It stays 1 until an edit hits a playing event and stores
        // the gain reached by then.
        float out_scale = 1.0f;
        Fade curve = Fade::Smooth;
    };

    explicit Impl(std::shared_ptr<detail::SequencerState> s) : state(std::move(s)) {
        // apply_push() refuses events beyond max_events, so with this reserve push_back() never
        // reallocates during rendering.
        events.reserve(state->config.max_events);
    }

    double rate() const { return state->sample_rate.load(std::memory_order_relaxed); }

    // Epoch and frame go out in a single word, so a reader cannot pair the frame of one epoch with
    // the number of another.
    void publish() {
        state->published.store((static_cast<std::uint64_t>(epoch) << kEpochShift) | (time & kFrameMask),
                               std::memory_order_release);
    }

    void give_back(UnitBox& unit) {
        // The return queue has room for every unit in flight (the front end
        // gates pushes on it), so this cannot fail; should it, the unit is
        // kept alive rather than freed here.
        if (!state->returns.try_push(unit)) unit.release();
    }

    void clear_events() {
        for (auto& e : events) give_back(e.unit);
        events.clear();
    }

    // Has to run before apply_messages(), which discards messages whose epoch differs from the one
    // adopted here. The epoch is set before publish() so that the zeroed clock goes out under the
    // new number.
    void apply_reset_request() {
        const std::uint16_t wanted = state->reset_epoch.load(std::memory_order_acquire);
        if (wanted == epoch) return;
        epoch = wanted;
        clear_events();
        time = 0;
        publish();
    }

    void apply_messages() {
        // The budget bounds the work in one block even if the front end keeps pushing while the
        // queue is being drained.
        for (std::size_t budget = state->messages.capacity(); budget > 0; --budget) {
            auto m = state->messages.pop();
            if (!m) break;
            if (m->epoch != epoch) { // sent before a reset that has now happened
                if (m->unit) give_back(m->unit);
                continue;
            }
            if (m->kind == MessageKind::Push) {
                apply_push(*m);
            } else {
                apply_edit(*m);
            }
        }
    }

    void apply_push(Message& m) {
        if (events.size() >= state->config.max_events) {
            state->dropped.fetch_add(1, std::memory_order_relaxed);
            give_back(m.unit);
            return;
        }
        const double r = rate();
        // A late start is moved up to the current frame while the end stays put. At frame 1000, an
        // event for frames 800 to 1500 plays 1000 to 1500, and the unit starts from its own
        // beginning; one for 800 to 900 is returned without counting as dropped.
        const std::uint64_t start = std::max(seconds_to_frame(m.start, r), time);
        const std::uint64_t end = std::isinf(m.end) && m.end > 0 ? kNever : seconds_to_frame(m.end, r);
        if (end <= start) {
            give_back(m.unit);
            return;
        }
        Event e;
        e.unit = std::move(m.unit);
        e.id = m.id;
        e.start = start;
        e.end = end;
        e.fade_in = seconds_to_frames_f(m.fade_in, r);
        e.fade_out = seconds_to_frames_f(m.fade_out, r);
        e.curve = m.curve;
        events.push_back(std::move(e));
    }

    // x is measured at the middle of a frame. With end 100 and fade_out 4, frame 95 gives 4.5 / 4
    // and keeps the full level, frame 96 gives 0.875 and frame 99 gives 0.125, mirroring the
    // fade-in, whose first frame also sits at 0.125 for that length.
    float out_factor(const Event& e, std::uint64_t frame) const {
        if (e.fade_out <= 0.0f || e.end == kNever || frame >= e.end) return e.out_scale;
        const float x = (static_cast<float>(e.end - frame) - 0.5f) / e.fade_out;
        return x >= 1.0f ? e.out_scale : e.out_scale * fade_gain(e.curve, x);
    }

    // gains[k]: the fade gain of frame a + k, as out_factor() times the
    // fade-in's gain, for n frames of a fading block. Written without
    // branches over frames (edges are selects) so the loop vectorises; the
    // values are out_factor()'s and fade_gain()'s.
    void fade_gains(const Event& e, std::uint64_t a, std::size_t n) {
        const bool fades_out = e.fade_out > 0.0f && e.end != kNever;
        // Frames from the event's start and to its end at a, as 32-bit
        // counts that floats hold exactly; past 2^24 the 64-bit form below.
        constexpr std::uint64_t kExact = std::uint64_t{1} << 24;
        const std::uint64_t since0 = a - e.start;
        const std::uint64_t until0 = fades_out && e.end > a ? e.end - a : 0;
        // Slow form, one frame at a time in 64 bits, for positions past 2^24 frames, about 380
        // seconds at 44100 Hz.
        if (!(since0 + n < kExact && until0 < kExact)) {
            for (std::size_t k = 0; k < n; ++k) {
                const std::uint64_t f = a + k;
                float g = out_factor(e, f);
                const float since = static_cast<float>(f - e.start);
                if (since < e.fade_in) g *= fade_gain(e.curve, (since + 0.5f) / e.fade_in);
                gains[k] = g;
            }
            return;
        }
        const auto s0 = static_cast<std::int32_t>(since0);
        const auto u0 = static_cast<std::int32_t>(until0);
        const float scale = e.out_scale, fade_in = e.fade_in, fade_out = e.fade_out;
        const Fade curve = e.curve;
        // `since` rises and x falls with k, so the block's first frame says
        // whether any frame is in the fade-in and its last whether any is in
        // the fade-out (every frame of [a, a + n) is before the end). A long
        // fade covers whole blocks with one of the two: the other's curve is
        // then left out, which changes no value.
        const bool any_in = static_cast<float>(s0) < fade_in;
        // Frames left at the block's last frame, where x is smallest. With u0 = 100 and n = 64
        // this is 37, so a fade_out of 30 gives 36.5 / 30, above 1, and the fade-out curve is
        // skipped.
        const std::int32_t until_last = u0 - static_cast<std::int32_t>(n - 1);
        const bool any_out =
            fades_out && !(until_last > 0 && (static_cast<float>(until_last) - 0.5f) / fade_out >= 1.0f);
        // The two arguments are compile-time tags, so each of the four calls below gets its own
        // loop with the unused curve removed, not tested per frame.
        auto run = [&](auto in, auto out_fade) {
            for (std::size_t k = 0; k < n; ++k) {
                const auto kk = static_cast<std::int32_t>(k);
                float out = scale;
                if constexpr (decltype(out_fade)::value) {
                    // out_factor(): frames at or past the end keep out_scale.
                    const std::int32_t until = u0 - kk;
                    const float x = (static_cast<float>(until) - 0.5f) / fade_out;
                    out = until > 0 && x < 1.0f ? scale * fade_gain(curve, x) : scale;
                }
                if constexpr (decltype(in)::value) {
                    const float since = static_cast<float>(s0 + kk);
                    const float y = (since + 0.5f) / fade_in;
                    gains[k] = since < fade_in ? out * fade_gain(curve, y) : out;
                } else {
                    gains[k] = out;
                }
            }
        };
        if (any_in && any_out) {
            run(std::true_type{}, std::true_type{});
        } else if (any_in) {
            run(std::true_type{}, std::false_type{});
        } else if (any_out) {
            run(std::false_type{}, std::true_type{});
        } else {
            run(std::false_type{}, std::false_type{});
        }
    }

    // An edit can only shorten an event: the new end is capped at the present one, and an infinite
    // end leaves it as it is.
    void apply_edit(const Message& m) {
        auto it = std::find_if(events.begin(), events.end(), [&](const Event& e) { return e.id == m.id; });
        if (it == events.end()) return;
        Event& e = *it;
        const double r = rate();
        const float fade_out = seconds_to_frames_f(m.fade_out, r);
        std::uint64_t end = std::isinf(m.end) && m.end > 0 ? kNever : seconds_to_frame(m.end, r);
        end = std::min(end, e.end);
        // `time` is the next frame to render, so an event starting exactly there has not sounded
        // yet and can be removed or shortened without a fade from its current level.
        if (e.start >= time) {    // not started yet
            if (end <= e.start) { // nothing left to play
                give_back(e.unit);
                // The last event fills the gap. The test avoids moving an event onto itself when
                // it is the last one.
                if (&e != &events.back()) e = std::move(events.back());
                events.pop_back();
                return;
            }
            e.end = end;
            e.fade_out = fade_out;
            return;
        }
        const auto fade_frames = static_cast<std::uint64_t>(std::max(1.0f, std::ceil(fade_out)));
        // A playing event gets room for its whole fade, at least one frame, unless its old end
        // comes first. At frame 1000 with a fade of 100.4 frames, a requested end of 1000 becomes
        // 1101.
        if (end < time + fade_frames) end = std::min(e.end, time + fade_frames);
        // Must be computed before end and fade_out are overwritten, because it reads the old fade.
        // The new fade then continues from the present level instead of jumping back to full.
        e.out_scale = out_factor(e, time);
        e.end = end;
        e.fade_out = fade_out;
    }

    // Takes at most kMaxBlock frames, the size of the scratch, gain and zero buffers. The output
    // is cleared first because events are added on top of each other.
    void render(std::size_t frames, float* const* output) {
        const std::size_t channels = state->channels;
        for (std::size_t c = 0; c < channels; ++c) std::fill_n(output[c], frames, 0.0f);
        const std::uint64_t t0 = time;
        const std::uint64_t t1 = t0 + frames;
        std::array<float*, kMaxChannels> scratch_ptrs{};
        for (std::size_t c = 0; c < channels; ++c) scratch_ptrs[c] = scratch[c].data();
        std::array<const float*, kMaxChannels> zero_ptrs{};
        for (std::size_t c = 0; c < kMaxChannels; ++c) zero_ptrs[c] = kZeros[c].data();

        for (std::size_t i = 0; i < events.size();) {
            Event& e = events[i];
            if (e.start >= t1) {
                ++i;
                continue;
            }
            // Only the overlap with the block is rendered. For a block of 64 frames from 128 and
            // an event over [150, 180), a is 150, b is 180, n is 30 and the offset is 22.
            const std::uint64_t a = std::max(e.start, t0);
            const std::uint64_t b = std::min(e.end, t1);
            if (b > a) {
                const std::size_t n = static_cast<std::size_t>(b - a);
                const std::size_t offset = static_cast<std::size_t>(a - t0);
                // Errs towards the fade path: the extra frame sends blocks ending right at the
                // edge of the fade-out there too, where the gains come out as plain out_scale. The
                // other path may therefore use one constant gain for the whole block.
                const bool in_fade = static_cast<float>(a - e.start) < e.fade_in ||
                                     (e.end != kNever && static_cast<float>(e.end - b) < e.fade_out + 1.0f);
                if (!in_fade) {
                    std::array<float*, kMaxChannels> out_ptrs{};
                    for (std::size_t c = 0; c < channels; ++c) out_ptrs[c] = output[c] + offset;
                    e.unit->process_add(n, zero_ptrs.data(), out_ptrs.data(), e.out_scale, scratch_ptrs.data());
                } else {
                    e.unit->process(n, zero_ptrs.data(), scratch_ptrs.data());
                    fade_gains(e, a, n);
                    for (std::size_t c = 0; c < channels; ++c) {
                        float* out = output[c] + offset;
                        const float* src = scratch[c].data();
                        for (std::size_t k = 0; k < n; ++k) out[k] += src[k] * gains[k];
                    }
                }
            }
            // The last event moves into slot i, so i stays put to visit it next. Order in the list
            // is not kept, which is harmless because events are summed and edits search by id.
            if (e.end <= t1) {
                give_back(e.unit);
                if (i + 1 != events.size()) e = std::move(events.back());
                events.pop_back();
            } else {
                ++i;
            }
        }
        time = t1;
        publish();
    }

    std::shared_ptr<detail::SequencerState> state;
    std::vector<Event> events;
    // Shared by all events in turn; the contents matter only until the current event has been
    // mixed.
    std::array<std::array<float, kMaxBlock>, kMaxChannels> scratch{};
    std::array<float, kMaxBlock> gains{};
    std::uint64_t time = 0;
    std::uint16_t epoch = 0;
};

SequencerRender::SequencerRender(std::shared_ptr<detail::SequencerState> state)
    : impl_(std::make_unique<Impl>(std::move(state))) {}

SequencerRender::~SequencerRender() = default;

std::size_t SequencerRender::outputs() const { return impl_->state->channels; }

// Events already in the list keep their start, end and fade lengths in frames; only messages
// applied later are converted with the new rate.
void SequencerRender::set_sample_rate(double rate) {
    impl_->state->sample_rate.store(rate > 0.0 ? rate : 1.0, std::memory_order_relaxed);
    for (auto& e : impl_->events) e.unit->set_sample_rate(rate);
}

// Leaves the epoch alone, so queued messages that carry the current epoch are still applied by the
// next process().
void SequencerRender::reset() {
    impl_->clear_events();
    impl_->time = 0;
    impl_->publish();
}

// The order matters: the reset adopts the new epoch, the messages are checked against it, and
// events they add or edit take effect within this same block.
void SequencerRender::process(std::size_t frames, const float* const*, float* const* output) {
    impl_->apply_reset_request();
    impl_->apply_messages();
    impl_->render(frames, output);
}

void SequencerRender::tick(const float*, float* output) {
    // process() writes through one pointer per channel, so a one-frame buffer for each is filled
    // and then gathered into the interleaved output.
    std::array<std::array<float, 1>, kMaxChannels> frame{};
    std::array<float*, kMaxChannels> ptrs{};
    for (std::size_t c = 0; c < kMaxChannels; ++c) ptrs[c] = frame[c].data();
    process(1, nullptr, ptrs.data());
    for (std::size_t c = 0; c < impl_->state->channels; ++c) output[c] = frame[c][0];
}

std::size_t SequencerRender::active() const { return impl_->events.size(); }
std::uint64_t SequencerRender::frame_time() const { return impl_->time; }

} // namespace dsp::graph
