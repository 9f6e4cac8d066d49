/*
 * Renders the engine's output either one frame at a time (tick_into) or in blocks (render), both
 * by the same steps. begin() reads the cloud switch and gains once, render_buses() fills the block
 * buffers, mix() folds them into one stereo frame at a time, and advance_clocks() runs last. Meter
 * states build up in private fields and reach the shared statistics only when a frame counter
 * comes due. Both paths use the same counters and clocks.
 */
#include "dsp/mixer/segment_mixer.hpp"

#include "dsp/mixer/cloud_stats.hpp"

#include <algorithm>
#include <cmath>

namespace dsp::mixer {

namespace {

constexpr float kDenormal = 1e-20f;
// Meters halve in 0.2 s of updates.
constexpr double kMeterHalfLife = 0.2;
// Stands in for the meters' rate until set_sample_rate() supplies the real one.
constexpr double kBuildMeterRate = 44100.0;
constexpr std::uint64_t kTickSlotMeterEvery = 4;
constexpr std::uint64_t kTickPublishEvery = 128;
constexpr std::uint64_t kTickStatsMask = 0xFF;
// Blocks compare against a threshold and restart from 0, because a block can step over an exact
// multiple that single ticks would hit.
constexpr std::uint64_t kBlockPublishAt = 256;
constexpr std::uint64_t kBlockStatsAt = 2048;

float flush(float x) { return std::fabs(x) < kDenormal ? 0.0f : x; }
float abs_peak(float l, float r) {
    const float al = std::fabs(l), ar = std::fabs(r);
    return al != al ? ar : (al > ar ? al : ar);
}

} // namespace

SegmentMixer::SegmentMixer(std::vector<SegmentRange> segments, std::vector<float> segment_rms, double source_rate,
                           MixerShared shared, MixerBuses buses)
    : segments_(std::move(segments)),
      segment_rms_(std::move(segment_rms)),
      shared_(std::move(shared)),
      buses_(std::move(buses)),
      sample_rate_(source_rate) {
    // Every region spans at least one frame, (100, 100) becoming (100, 101), so the unsigned
    // subtraction in segment_statistics() does not wrap.
    for (auto& s : segments_) s.second = std::max(s.second, s.first + 1);
    cloud_env_.fill(1.0f);
    loop_env_.fill(1.0f);
    set_meter_coefficients(kBuildMeterRate);
}

// The coefficient is applied once per feed: at 44100 Hz a peak halves after 8820 feeds. Output
// meters are fed every frame, so that is 0.2 s; slot meters are fed every fourth frame and take
// about 0.8 s.
void SegmentMixer::set_meter_coefficients(double rate) {
    const float k = static_cast<float>(std::pow(0.5, 1.0 / (kMeterHalfLife * rate)));
    for (auto& m : out_meters_) m.coefficient = k;
    for (auto& m : slot_meters_) m.coefficient = k;
}

void SegmentMixer::set_sample_rate(double rate) {
    sample_rate_ = rate;
    buses_.grain_bus->set_sample_rate(rate);
    buses_.cloud_envelope->set_sample_rate(rate);
    for (auto& bus : buses_.slot_buses) bus->set_sample_rate(rate);
    for (auto& fx : buses_.slot_effects) {
        fx->set_sample_rate(rate);
        fx->allocate();
    }
    buses_.loop_envelope->set_sample_rate(rate);
    set_meter_coefficients(rate);
}

// Clocks and buses return to zero together because event start times count from the sequencers'
// last reset. The frame counters and the segment statistics keep their values.
void SegmentMixer::reset() {
    cloud_time_ = loop_time_ = 0.0;
    shared_.cloud_clock.store(0.0);
    shared_.loop_clock.store(0.0);
    cloud_was_on_ = false;
    buses_.grain_bus->reset();
    buses_.cloud_envelope->reset();
    for (auto& bus : buses_.slot_buses) bus->reset();
    for (auto& fx : buses_.slot_effects) fx->reset();
    buses_.loop_envelope->reset();
    for (auto& m : out_meters_) m.state = 0.0f;
    for (auto& m : slot_meters_) m.state = 0.0f;
    published_out_.fill(0.0f);
    published_slots_.fill(0.0f);
    CloudStats& stats = *shared_.stats;
    for (auto& m : stats.slot_meters) m.store(0.0f);
    stats.meter_l.store(0.0f);
    stats.meter_r.store(0.0f);
    stats.oversampling_active.store(false);
}

// Reading the switch once keeps a whole block in one mode. Only a change from off to on restarts
// the cloud clock; while the cloud stays on, it runs on.
SegmentMixer::Gains SegmentMixer::begin() {
    const bool on = shared_.cloud.enabled.load();
    if (on && !cloud_was_on_) {
        cloud_time_ = 0.0;
        shared_.cloud_clock.store(0.0);
        cloud_was_on_ = true;
    } else if (!on && cloud_was_on_) {
        cloud_was_on_ = false;
    }
    // clamp01 maps NaN to 0.
    return {on, clamp01(shared_.output_gain.load()), clamp01(shared_.density_gain.load())};
}

// frames must not exceed kMaxBlock, the length of the buffers. Slot buses and effects run in both
// modes, but the grain bus and the two envelopes are skipped in the mode that does not use them.
// Their buffers then hold old samples, which mix() must not read.
void SegmentMixer::render_buses(std::size_t n, bool cloud_on) {
    if (cloud_on) {
        float* grain[2] = {grain_[0].data(), grain_[1].data()};
        buses_.grain_bus->process(n, nullptr, grain);
        if (shared_.cloud_env_active.load()) {
            float* env[1] = {cloud_env_.data()};
            buses_.cloud_envelope->process(n, nullptr, env);
        } else {
            // An inactive envelope is written as 1 on each call, so samples left from an active
            // one cannot shape the sound.
            std::fill_n(cloud_env_.begin(), n, 1.0f);
        }
    }
    for (std::size_t s = 0; s < kSlots; ++s) {
        float* in[2] = {slot_in_[s][0].data(), slot_in_[s][1].data()};
        float* out[2] = {slot_out_[s][0].data(), slot_out_[s][1].data()};
        buses_.slot_buses[s]->process(n, nullptr, in);
        const float* const cin[2] = {in[0], in[1]};
        buses_.slot_effects[s]->process(n, cin, out);
    }
    if (!cloud_on) {
        if (shared_.loop_env_active.load()) {
            float* env[1] = {loop_env_.data()};
            buses_.loop_envelope->process(n, nullptr, env);
        } else {
            std::fill_n(loop_env_.begin(), n, 1.0f);
        }
    }
}

// Measures each slot after its effect but before the envelope and output gain.
void SegmentMixer::feed_slot_meters(std::size_t i) {
    for (std::size_t s = 0; s < kSlots; ++s) slot_meters_[s].feed(abs_peak(slot_out_[s][0][i], slot_out_[s][1][i]));
}

// With the cloud on, the slots bypass both envelope and density gain: slots 0.2, grain 0.5,
// envelope 0.8, density 0.5 and output 0.5 give 0.5 * (0.2 + 0.2) = 0.2. With it off, the loop
// envelope scales the slots themselves: 0.5 * 0.8 * 0.2 = 0.08.
graph::StereoFrame SegmentMixer::mix(std::size_t i, const Gains& g) {
    float l = 0.0f, r = 0.0f;
    for (std::size_t s = 0; s < kSlots; ++s) {
        l += slot_out_[s][0][i];
        r += slot_out_[s][1][i];
    }
    if (g.cloud_on) {
        const float ce = clamp01(cloud_env_[i]);
        l = g.output * (l + grain_[0][i] * ce * g.density);
        r = g.output * (r + grain_[1][i] * ce * g.density);
    } else {
        const float le = clamp01(loop_env_[i]);
        l = g.output * le * l;
        r = g.output * le * r;
    }
    l = flush(l);
    r = flush(r);
    out_meters_[0].feed(std::fabs(l));
    out_meters_[1].feed(std::fabs(r));
    // Only the published copy is limited to 1. The meter keeps the true peak, so after a peak of 2
    // it reads 1 for a further 0.2 s of quiet.
    published_out_[0] = std::clamp(out_meters_[0].state, 0.0f, 1.0f);
    published_out_[1] = std::clamp(out_meters_[1].state, 0.0f, 1.0f);
    return {l, r};
}

void SegmentMixer::publish_meters() {
    CloudStats& stats = *shared_.stats;
    for (std::size_t s = 0; s < kSlots; ++s) {
        published_slots_[s] = std::clamp(slot_meters_[s].state, 0.0f, 1.0f);
        stats.slot_meters[s].store(published_slots_[s]);
    }
    // Modes 1 and 2 count alike here: one layer rate above 1.001 is enough, while 1.0 or a NaN,
    // which becomes 0.01, is not.
    bool fast = false;
    if (shared_.oversampling_mode.load() != 0)
        for (const auto& rate : shared_.layer_rates) fast = fast || std::fmax(rate.load(), 0.01f) > 1.001f;
    stats.oversampling_active.store(fast);
    stats.meter_l.store(published_out_[0]);
    stats.meter_r.store(published_out_[1]);
}

// Averages over the segments whose level is above 0.001. Two of them with RMS 0.2 and 0.4 and
// 12000 and 36000 frames at 48000 Hz give a sum of 0.6, a mean of 0.3 and 500 ms. A segment beyond
// either list still counts, adding 0 for the value it lacks.
void SegmentMixer::segment_statistics() {
    const double rate = std::max(sample_rate_, 1.0);
    const SegmentParams& params = shared_.segment_params;
    std::uint64_t count = 0;
    float sum_rms = 0.0f;
    double duration = 0.0;
    for (std::size_t j = 0; j < params.size(); ++j) {
        if (!(decode_level(params.level_byte(j)) > 0.001f)) continue;
        ++count;
        sum_rms += j < segment_rms_.size() ? segment_rms_[j] : 0.0f;
        if (j < segments_.size())
            duration +=
                static_cast<double>(std::max<std::uint64_t>(segments_[j].second - segments_[j].first, 1)) / rate;
    }
    CloudStats& stats = *shared_.stats;
    stats.sum_rms.store(sum_rms);
    stats.norm.store(1.0f);
    stats.active_events.store(count);
    stats.avg_duration_ms.store(count ? static_cast<float>(duration / static_cast<double>(count) * 1000.0) : 0.0f);
    stats.avg_rms.store(count ? sum_rms / static_cast<float>(count) : 0.0f);
}

// Runs after rendering, so the stored times mark where the next frame or block begins. The cloud
// clock stands still while the cloud is off.
void SegmentMixer::advance_clocks(double seconds, bool cloud_on) {
    if (cloud_on) {
        cloud_time_ += seconds;
        shared_.cloud_clock.store(cloud_time_);
    }
    loop_time_ += seconds;
    shared_.loop_clock.store(loop_time_);
}

void SegmentMixer::tick(const float* input, float* output) { tick_into(input, output, 2); }

void SegmentMixer::tick_into(const float*, float* output, std::size_t count) {
    const Gains g = begin();
    render_buses(1, g.cloud_on);
    if (meter_counter_ % kTickSlotMeterEvery == 0) feed_slot_meters(0);
    const auto f = mix(0, g);
    if (count >= 2) {
        output[0] = f.left;
        output[1] = f.right;
    } else if (count == 1) {
        output[0] = (f.left + f.right) * 0.5f;
    }
    ++meter_counter_;
    if (meter_counter_ % kTickPublishEvery == 0) publish_meters();
    if (!g.cloud_on) {
        ++stats_counter_;
        // Only ticks with the cloud off are counted, so the scan over all segments runs on every
        // 256th of those.
        if ((stats_counter_ & kTickStatsMask) == 0) segment_statistics();
    }
    advance_clocks(1.0 / std::max(sample_rate_, 1.0), g.cloud_on);
}

void SegmentMixer::render(std::size_t n, float* const* output, std::size_t channels) {
    // Frames past kMaxBlock are neither written nor added to the clocks, so a longer request has
    // to be split by the caller.
    n = std::min(n, graph::kMaxBlock);
    const Gains g = begin();
    render_buses(n, g.cloud_on);
    float block_peak = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        // Adding the running counter carries the four-frame spacing across blocks: with the
        // counter at 6, the first feed is at i = 2.
        if ((meter_counter_ + i) % kTickSlotMeterEvery == 0) feed_slot_meters(i);
        const auto f = mix(i, g);
        block_peak = std::fmax(block_peak, std::fmax(std::fabs(f.left), std::fabs(f.right)));
        if (channels >= 2) {
            output[0][i] = f.left;
            output[1][i] = f.right;
        } else if (channels == 1) {
            output[0][i] = (f.left + f.right) * 0.5f;
        }
    }
    meter_counter_ += n;
    // Blocks of 64 frames publish on every fourth call; any excess over 256 is dropped.
    if (meter_counter_ >= kBlockPublishAt) {
        meter_counter_ = 0;
        publish_meters();
    }
    if (!g.cloud_on) {
        shared_.stats->loop_peak.store(block_peak);
        shared_.stats->oneshot_peak.store(block_peak);
        // Saturates instead of wrapping, so the threshold test below still succeeds.
        stats_counter_ = n > UINT64_MAX - stats_counter_ ? UINT64_MAX : stats_counter_ + n;
        if (stats_counter_ >= kBlockStatsAt) {
            stats_counter_ = 0;
            segment_statistics();
        }
    }
    advance_clocks(static_cast<double>(n) / std::max(sample_rate_, 1.0), g.cloud_on);
}

void SegmentMixer::process(std::size_t frames, const float* const*, float* const* output) { render(frames, output, 2); }

} // namespace dsp::mixer
