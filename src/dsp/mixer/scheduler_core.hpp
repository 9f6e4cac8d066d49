#pragma once
// The part of scheduling that the cloud and loop schedulers do alike: the
// corpus and engine values both are handed, the per-segment lookups, and one
// grain from its region to its two sequencer events (a SegmentGrain on a
// stereo bus, a GrainEnvelope of the same span on a mono envelope bus). Each
// scheduler keeps its own policy: which grains play, when they start, their
// fades, level, window offset and morph.
#include "dsp/graph/sequencer.hpp"
#include "dsp/mixer/cells.hpp"
#include "dsp/mixer/concat.hpp"
#include "dsp/mixer/params.hpp"
#include "dsp/mixer/segment_mixer.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace core::audio_io {
struct AudioData;
}

namespace dsp::mixer {

struct CloudStats;

// What an engine start hands to both schedulers alike.
struct SchedulerShared {
    std::shared_ptr<const core::audio_io::AudioData> audio;
    std::vector<SegmentRange> segments;
    std::vector<float> segment_rms;
    std::vector<float> segment_pos_x;
    std::vector<float> segment_radius;
    std::vector<std::uint8_t> segment_slots;
    WindowParams window;
    std::shared_ptr<CloudStats> stats;
    std::array<F32Cell, kSlots> layer_rates{F32Cell{1.0f}, F32Cell{1.0f}, F32Cell{1.0f}, F32Cell{1.0f}};
    F32Cell stereo_width{1.0f};
    FlagCell pingpong{false};
    FlagCell bpm_align{false};
    F32Cell global_bpm{60.0f};
    F64Cell grid_anchor{0.0};
    FlagCell running{true};
    double source_rate = 48000.0;
    double output_rate = 48000.0;
    // The matcher over `audio`'s mid channel and `segments`, made once for
    // both schedulers; null: each makes its own.
    std::shared_ptr<const ConcatMatcher> concat;
};

// Per-segment lookups; a segment past a list's end gets the default named.
std::size_t segment_slot(const SchedulerShared& s, std::size_t i);            // slot 0; slots above 3 read 3
float segment_pos_x(const SchedulerShared& s, std::size_t i);                 // 0
std::optional<float> segment_radius(const SchedulerShared& s, std::size_t i); // absent
float segment_pan(const SegmentParams& params, std::size_t i);                // 0

// The cut-point matcher over the source's mid channel and the segment list.
ConcatMatcher make_concat(const SchedulerShared& s);
// The same, or the shared one when given.
std::shared_ptr<const ConcatMatcher> shared_concat(const SchedulerShared& s);

// The window settings a grain's envelope length is taken from.
struct EnvelopeLength {
    float deviation;
    float window_duration;
    bool use_segment_duration;
};

// Where one grain plays and for how long.
struct GrainSpan {
    ConcatSelection selection;
    // Seconds of output at the grain's rate, at least 2 ms.
    double duration;
    // The envelope's window length in seconds.
    float envelope_seconds;
};

// Region of segment i after `previous` (the segment's or slot's last end),
// played at `rate`.
GrainSpan grain_span(const SchedulerShared& s, const ConcatMatcher& concat, std::size_t i, bool reverse, float rate,
                     const std::optional<ConcatEndState>& previous, const EnvelopeLength& length);

// What a scheduler chose for one grain beside its span.
struct GrainChoice {
    std::size_t slot; // whose live rate the grain may follow
    float level;
    float rate;
    float width;
    bool oversampled;
    bool reverse;
    // Window phase at the grain's start, and the morph its envelope keeps.
    float window_offset;
    float morph;
};

// A SegmentGrain and a GrainEnvelope.
struct GrainVoices {
    graph::UnitBox grain;
    graph::UnitBox envelope;
};

// The grain (no window of its own: the envelope bus shapes it) and its
// envelope.
GrainVoices grain_voices(const SchedulerShared& s, const SegmentParams& params, std::size_t i, const GrainSpan& span,
                         const GrainChoice& choice);

struct GrainEvents {
    graph::EventId grain;
    graph::EventId envelope;
};

// Start times in seconds since the sequencers' last reset, or from their
// present render time.
enum class GrainTiming { Absolute, Relative };

// Pushes the grain from start to start + duration, then its envelope over
// the same span. Empty when either push is refused: a grain whose envelope
// was refused is withdrawn (edited to end at its start), since without it
// the grain would be shaped by its neighbours' envelopes.
std::optional<GrainEvents> push_grain(graph::Sequencer& grains, graph::Sequencer& envelopes, GrainVoices voices,
                                      GrainTiming timing, double start, double duration, double grain_fade,
                                      double envelope_fade);

} // namespace dsp::mixer
