/*
 * Turns a scheduler's choice for one grain into two booked sequencer events. grain_span picks the
 * source region and derives its playing time and envelope length, grain_voices builds the grain
 * and its envelope from that span, and push_grain books the pair. Nothing is kept here between
 * grains: the caller holds the previous end state and hands it to the next grain_span.
 */
#include "dsp/mixer/scheduler_core.hpp"

#include "core/types/audio_data.hpp"
#include "dsp/mixer/envelope.hpp"
#include "dsp/mixer/grain.hpp"
#include "dsp/mixer/scheduling.hpp"

#include <algorithm>
#include <cmath>
#include <span>

namespace dsp::mixer {

namespace {

std::span<const float> mid_channel(const SchedulerShared& s) {
    return s.audio ? std::span<const float>(s.audio->mid) : std::span<const float>();
}

} // namespace

// The clamp keeps the result a valid index into arrays of kSlots entries such as layer_rates,
// which grain_voices indexes without a check.
std::size_t segment_slot(const SchedulerShared& s, std::size_t i) {
    return i < s.segment_slots.size() ? std::min<std::size_t>(s.segment_slots[i], kSlots - 1) : 0;
}

float segment_pos_x(const SchedulerShared& s, std::size_t i) {
    return i < s.segment_pos_x.size() ? s.segment_pos_x[i] : 0.0f;
}

std::optional<float> segment_radius(const SchedulerShared& s, std::size_t i) {
    return i < s.segment_radius.size() ? std::optional<float>(s.segment_radius[i]) : std::nullopt;
}

float segment_pan(const SegmentParams& params, std::size_t i) { return i < params.size() ? params.pan(i) : 0.0f; }

ConcatMatcher make_concat(const SchedulerShared& s) { return ConcatMatcher(mid_channel(s), s.segments); }

std::shared_ptr<const ConcatMatcher> shared_concat(const SchedulerShared& s) {
    return s.concat ? s.concat : std::make_shared<const ConcatMatcher>(make_concat(s));
}

GrainSpan grain_span(const SchedulerShared& s, const ConcatMatcher& concat, std::size_t i, bool reverse, float rate,
                     const std::optional<ConcatEndState>& previous, const EnvelopeLength& length) {
    GrainSpan span;
    span.selection = concat.select(mid_channel(s), i, reverse, previous);
    const ConcatSelection& sel = span.selection;
    // An end at or before the start counts as 0 frames instead of wrapping below zero, and is then
    // raised to 1.
    const double frames =
        static_cast<double>(std::max<std::uint64_t>(sel.end > sel.start ? sel.end - sel.start : 0, 1));
    // 24000 frames at 48000 Hz and rate 2 last 0.25 s; a single frame at rate 1 would last 0.00002
    // s and is raised to 0.002. A zero, negative or NaN rate becomes 0.000001, so the division
    // stays finite.
    span.duration =
        std::fmax(frames / std::fmax(s.source_rate, 1.0) / std::fmax(static_cast<double>(rate), 0.000001), 0.002);
    // With use_segment_duration the window is a multiple of this grain's length: radius 1,
    // deviation 0.2 and window 0.5 give 1.2 * 0.5 = 0.6, so a 0.25 s grain gets 0.15 s. Without it
    // the 0.6 is already seconds.
    span.envelope_seconds = envelope_seconds(static_cast<float>(span.duration), segment_radius(s, i), length.deviation,
                                             length.window_duration, length.use_segment_duration);
    return span;
}

GrainVoices grain_voices(const SchedulerShared& s, const SegmentParams& params, std::size_t i, const GrainSpan& span,
                         const GrainChoice& choice) {
    SegmentGrainParams p;
    p.start = span.selection.start;
    p.end = span.selection.end;
    p.live_rate = s.layer_rates[choice.slot];
    p.audio = s.audio;
    p.pan = segment_pan(params, i);
    p.level = choice.level;
    p.rate = choice.rate;
    p.morph = 0.0f;
    p.window_duration = 1.0f;
    p.window_offset = choice.window_offset;
    p.output_rate = static_cast<float>(s.output_rate);
    p.width = choice.width;
    p.oversampled = choice.oversampled;
    // Short or nearly silent grains do not follow the slot's live rate: 0.6 s at level 0.005 does
    // not, at level 0.01 it does.
    p.follow_live_rate = span.duration >= 0.5 && choice.level >= 0.01f;
    p.reverse = choice.reverse;

    auto env = std::make_unique<GrainEnvelope>();
    env->table = s.window.table;
    env->samples = 0;
    env->morph = choice.morph;
    // envelope_seconds() is at least 1 ms already.
    env->duration = span.envelope_seconds;
    env->offset = choice.window_offset;
    env->sample_rate = std::fmax(static_cast<float>(s.output_rate), 1.0f);
    env->reverse = choice.reverse;
    return {std::make_unique<SegmentGrain>(std::move(p)), std::move(env)};
}

std::optional<GrainEvents> push_grain(graph::Sequencer& grains, graph::Sequencer& envelopes, GrainVoices voices,
                                      GrainTiming timing, double start, double duration, double grain_fade,
                                      double envelope_fade) {
    const bool relative = timing == GrainTiming::Relative;
    const double end = start + duration;
    const auto grain =
        relative
            ? grains.try_push_relative(start, end, graph::Fade::Smooth, grain_fade, grain_fade, std::move(voices.grain))
            : grains.try_push(start, end, graph::Fade::Smooth, grain_fade, grain_fade, std::move(voices.grain));
    // The envelope has not been pushed yet, so a refused grain leaves nothing to undo.
    if (!grain) return std::nullopt;
    const auto envelope = relative ? envelopes.try_push_relative(start, end, graph::Fade::Smooth, envelope_fade,
                                                                 envelope_fade, std::move(voices.envelope))
                                   : envelopes.try_push(start, end, graph::Fade::Smooth, envelope_fade, envelope_fade,
                                                        std::move(voices.envelope));
    // The withdrawal uses the same time base as the push, since start names a different moment in
    // each.
    if (!envelope) {
        // An event edited to end at its start is discarded before it sounds.
        (void)(relative ? grains.try_edit_relative(*grain, start, grain_fade)
                        : grains.try_edit(*grain, start, grain_fade));
        return std::nullopt;
    }
    return GrainEvents{*grain, *envelope};
}

} // namespace dsp::mixer
