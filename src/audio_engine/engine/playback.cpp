// Previews and one-shots: single grains on a front sequencer, each
// announced to the loop scheduler with a FrontEvent. At most eight sound at
// once.
#include "audio_engine/engine/engine_math.hpp"
#include "audio_engine/engine/engine_state.hpp"

#include "core/types/audio_data.hpp"
#include "dsp/mixer/grain.hpp"
#include "dsp/window/window_table.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace audio_engine {

using namespace dsp;

namespace {

constexpr std::size_t kMaxSounding = 8;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The test subtracts instead of adding, so it cannot wrap itself.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

// Converting a float outside the integer's range is undefined, so both ends are caught first. The
// negated comparison also sends NaN to 0.
std::uint64_t to_u64_sat(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 18446744073709551615.0f) return kMax;
    return static_cast<std::uint64_t>(v);
}

// A NaN in the cell becomes 0.01, since fmax returns its other argument.
float rate_of(const mixer::F32Cell& cell) { return std::fmin(std::fmax(cell.load(), 0.01f), 4.0f); }

// One sound to be pushed. start and end are source sample indices with end exclusive; duration and
// delay are seconds, with the playback rate already counted in duration.
struct Sound {
    std::uint64_t start;
    std::uint64_t end;
    float level;
    float rate;
    double duration;
    double delay;
    std::uint64_t hash;
    std::optional<mixer::F32Cell> live_rate;
    bool follow = false;
};

} // namespace

// Drops the sounds that have ended; false when eight still sound.
static bool admit(std::deque<double>& ends, double now, double end) {
    while (!ends.empty() && ends.front() <= now) ends.pop_front();
    if (ends.size() >= kMaxSounding) return false;
    // The end is recorded before the grain is pushed, so a sound holds its place even if the
    // sequencer then refuses it.
    ends.push_back(end);
    return true;
}

// Reads the cells once, at the moment of the push. sound.duration must already reflect sound.rate,
// because the window length, the fades and the end time on the sequencer are all taken from it.
static void push_sound(SegmentEngine::State& s, std::size_t slot, const Sound& sound) {
    const auto& c = s.cells;
    const auto& table = s.window_table;
    mixer::SegmentGrainParams p;
    p.start = sound.start;
    p.end = sound.end;
    p.table = table;
    p.live_rate = sound.live_rate;
    p.audio = s.segments.audio;
    p.pan = 0.0f;
    p.level = sound.level;
    p.rate = sound.rate;
    p.morph = table ? table->morph.load() : 0.0f;
    p.window_duration = preview_window(c.window.duration.load(), c.window.use_segment_duration.load(), sound.duration);
    p.window_offset = 0.0f;
    p.output_rate = static_cast<float>(s.sample_rate);
    p.width = std::fmin(std::fmax(c.stereo_width.load(), 0.0f), 2.0f);
    // Reading faster than the source shifts its content upward, where it can alias; at or near
    // normal speed and below, the extra work is skipped.
    p.oversampled = c.window.oversampling_mode.load() != 0 && sound.rate > 1.001f;
    p.follow_live_rate = sound.follow;
    p.reverse = false;
    const double fade = edge_fade_seconds(sound.hash, sound.duration);
    // Built before the lock is taken, so the allocation does not hold up others waiting for the
    // sequencer.
    auto grain = std::make_unique<mixer::SegmentGrain>(std::move(p));
    auto& front = s.front_sequencers[slot];
    std::lock_guard lock(*front.mutex);
    const auto pushed = front.sequencer->try_push_relative(sound.delay, sound.delay + sound.duration,
                                                           graph::Fade::Smooth, fade, fade, std::move(grain));
    // A refused grain is freed already; the loop scheduler still hears of it.
    if (!pushed) ++s.counters.refused_grains;
}

// Plays duration_ms of source material from a position given as a 0..1 share of the audio. With
// 441000 samples at 44100 Hz, position 0.5 and 200 ms cover samples 220500 to 229320.
void SegmentEngine::play_preview(std::uint32_t duration_ms, float position) {
    auto& s = *s_;
    const auto& audio = s.segments.audio;
    if (!audio) return;
    const std::uint64_t n = std::max<std::uint64_t>(audio->mid.size(), 1);
    const std::uint32_t rate_hz = audio->sample_rate;
    const std::uint64_t length = to_u64_sat(static_cast<float>(rate_hz) * static_cast<float>(duration_ms) / 1000.0f);
    const float p = std::fmin(std::fmax(position, 0.0f), 1.0f);
    const std::uint64_t start = to_u64_sat(std::isnan(p) ? 0.0f : p * static_cast<float>(n));
    // At least one sample long, even at position 1 or for 0 ms, so end - start cannot wrap.
    const std::uint64_t end = std::max(std::min(n, add_sat(start, length)), add_sat(start, 1));
    const float rate = rate_of(s.cells.layer_rates[0]);

    const double now = s.cells.loop_clock.load();
    // A NaN clock would put an end into preview_ends that never compares as past and would hold
    // its place for good.
    if (!std::isfinite(now)) return;
    const double duration = sound_seconds(end - start, rate_hz, rate);
    if (!admit(s.preview_ends, now, now + duration)) return;
    const std::uint64_t hash = (start * 1009) ^ (end * 9176);
    // Previews use slot 0 at full level and take the rate as it is now, with no live cell to
    // follow.
    push_sound(s, 0, Sound{start, end, 1.0f, rate, duration, 0.0, hash, std::nullopt, false});
    register_front_event(start, end, duration, 0.0);
}

void SegmentEngine::play_segment_once(std::uint64_t slot, std::uint64_t a0, std::uint64_t b0, float gain) {
    auto& s = *s_;
    const auto& c = s.cells;
    const auto& audio = s.segments.audio;
    if (!audio) return;
    const float g = mixer::clamp01(gain);
    // Returns before admit, so a silent request takes none of the eight places.
    if (g <= 0.0001f) return;
    const std::uint64_t b = std::max(b0, add_sat(a0, 1));
    const auto& mid = audio->mid;
    std::uint64_t a = a0;
    // These tests give zero_cross_start what it needs: a range of more than one sample that lies
    // wholly inside mid.
    if (c.zero_cross_snap.load() && b <= mid.size() && add_sat(a0, 1) < b0 && a0 < mid.size())
        a = zero_cross_start(mid, a0, b);

    const auto& ranges = s.segments.ranges;
    std::uint64_t hash = 0;
    // The segment's index joins the hash when a0..b0 is exactly a known range; otherwise that part
    // stays 0.
    if (auto it = std::find(ranges.begin(), ranges.end(), std::pair{a0, b0}); it != ranges.end())
        hash = 7919 * static_cast<std::uint64_t>(it - ranges.begin());
    hash ^= (a * 1009) ^ (b * 9176);

    // A slot number past the end plays on the last slot instead of being rejected.
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(slot, kSlots - 1));
    const float rate = rate_of(c.layer_rates[k]);
    const std::uint64_t length = std::max<std::uint64_t>(b - a, 1);

    const double now = c.loop_clock.load();
    if (!std::isfinite(now)) return;
    const double delay = c.bpm_align.load() ? grid_delay(now, c.grid_anchor.load(), c.global_bpm.load()) : 0.0;
    const double duration = sound_seconds(length, audio->sample_rate, rate);
    // The end includes the delay, so a sound still waiting for its grid step counts as sounding.
    if (!admit(s.preview_ends, now, now + delay + duration)) return;
    // Very quiet or short one-shots keep the rate they started with.
    const bool follow = g >= 0.01f && duration >= 0.5;
    push_sound(s, k, Sound{a, b, g, rate, duration, delay, hash, c.layer_rates[k], follow});
    // Passes the unsnapped a0 and b0, because the segment's loudness is looked up by exact range.
    register_front_event(a0, b0, duration, delay);
}

// Works out the loudness the loop scheduler hears of: the segment's rms times the table level, so
// 0.2 and 0.5 give 0.1. A range that matches no segment counts as 1, and so does an absent table.
void SegmentEngine::register_front_event(std::uint64_t start, std::uint64_t end, double duration, double delay) {
    auto& s = *s_;
    const double now = s.cells.loop_clock.load();
    if (!std::isfinite(now)) return;
    const auto& ranges = s.segments.ranges;
    float loudness = 1.0f;
    if (auto it = std::find(ranges.begin(), ranges.end(), std::pair{start, end}); it != ranges.end()) {
        const auto k = static_cast<std::size_t>(it - ranges.begin());
        if (k < s.segments.rms.size()) loudness = s.segments.rms[k];
    }
    const float level = s.window_table ? s.window_table->level() : 1.0f;
    loop_scheduler::FrontEvent e;
    e.start = now + std::fmax(delay, 0.0);
    e.end = e.start + duration;
    e.gain = std::fmax(loudness, 0.0f) * level;
    (void)s.front_tx.send(e);
}

lib::Receiver<loop_scheduler::FrontEvent> SegmentEngine::front_events() const { return s_->front_rx; }

} // namespace audio_engine
