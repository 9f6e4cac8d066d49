/*
 * Generates seeded test audio cut into segments, turns it into an engine configuration and drives
 * a running engine through a fixed script. The corpus lists are parallel: entry i of the segments,
 * levels and points describes the same stretch of audio, and the configuration adds a slot and a
 * pan for it. The script never measures time itself; it asks the caller's callback to let time
 * pass and adds up the same amounts for its marks.
 */
#include "tests/audio_engine/harness/harness.hpp"

#include "core/types/audio_data.hpp"

#include <cmath>
#include <numbers>
#include <random>

namespace tests::harness {

// Every random value comes from one generator, so the order of the draws is part of the result:
// adding or moving a draw changes what follows it.
Corpus make_corpus(std::size_t count, std::uint32_t rate, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    auto audio = std::make_shared<core::audio_io::AudioData>();
    audio->sample_rate = rate;
    Corpus c;
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // At 44100 Hz this gives from 3528 up to 10584 samples.
        const auto length = static_cast<std::uint64_t>((0.08 + 0.16 * unit(rng)) * rate);
        const float level = 0.2f + 0.6f * unit(rng);
        const bool noise = i % 3 == 2;
        // One semitone per segment, over two octaves: segment 12 is at 220 Hz and segment 24
        // starts again at 110.
        const float freq = 110.0f * std::pow(2.0f, static_cast<float>(i % 24) / 12.0f);
        double sum = 0.0;
        for (std::uint64_t k = 0; k < length; ++k) {
            const float t = static_cast<float>(k) / static_cast<float>(rate);
            const float v = noise ? (unit(rng) * 2.0f - 1.0f) * std::exp(-8.0f * t)
                                  : std::sin(2.0f * std::numbers::pi_v<float> * freq * t);
            const float s = level * v;
            audio->mid.push_back(s);
            audio->side.push_back(0.2f * s * std::sin(3.0f * t));
            sum += static_cast<double>(s) * s;
        }
        // Ranges are half open and touch, each starting where the last one ended.
        c.segments.emplace_back(at, at + length);
        c.rms.push_back(static_cast<float>(std::sqrt(sum / static_cast<double>(length))));
        c.points.emplace_back(unit(rng) * 2.0f - 1.0f, unit(rng) * 2.0f - 1.0f);
        at += length;
    }
    c.audio = audio;
    return c;
}

audio_engine::SegmentEngineConfig corpus_config(const Corpus& corpus) {
    audio_engine::SegmentEngineConfig c;
    c.segments = corpus.segments;
    c.rms = corpus.rms;
    c.points = corpus.points;
    c.audio = corpus.audio;
    std::vector<std::uint8_t> slots(corpus.segments.size());
    for (std::size_t i = 0; i < slots.size(); ++i) slots[i] = static_cast<std::uint8_t>(i % 4);
    c.slot_index = slots;
    c.pans.resize(corpus.segments.size());
    for (std::size_t i = 0; i < c.pans.size(); ++i) c.pans[i] = corpus.points[i].first;
    return c;
}

// Needs a corpus of at least one segment, as levels[0] and the remainder by n below rely on it.
std::vector<SessionMark> run_session(audio_engine::SegmentEngine& e, const Corpus& corpus,
                                     const std::function<void(std::size_t ms)>& advance, double pace) {
    std::vector<SessionMark> marks;
    std::uint64_t now = 0;
    auto mark = [&](std::string label) { marks.push_back({now, std::move(label)}); };
    auto wait = [&](std::size_t ms) {
        // The rounded wait is what gets added to the marks, so they match the time really passed
        // on: 125 ms at pace 0.25 counts as 31.
        const auto scaled = static_cast<std::size_t>(std::lround(static_cast<double>(ms) * pace));
        advance(scaled);
        now += scaled;
    };
    const std::size_t n = corpus.segments.size();
    std::vector<float> levels(n, 0.0f);

    e.set_global_bpm(120.0f);
    e.set_delay_mix(0.15f);
    e.set_output_attenuation(-6.0f);
    mark("loops: one layer");
    levels[0] = 0.8f;
    e.set_levels(levels);
    wait(1500);
    mark("loops: four layers");
    // The first four segments lie in four different slots, so they can loop together.
    for (std::size_t i = 0; i < std::min<std::size_t>(n, 4); ++i) levels[i] = 0.4f + 0.1f * static_cast<float>(i);
    e.set_levels(levels);
    wait(1500);
    mark("loops: switch");
    std::fill(levels.begin(), levels.end(), 0.0f);
    for (std::size_t i = 4; i < std::min<std::size_t>(n, 8); ++i) levels[i] = 0.7f;
    e.set_levels(levels);
    wait(1500);
    mark("cloud on");
    for (std::size_t i = 0; i < n; ++i) levels[i] = 0.3f + 0.5f * static_cast<float>(i % 5) / 4.0f;
    e.set_levels(levels);
    e.set_cloud_density(0.8f);
    e.set_cloud_mode(true);
    wait(2500);
    mark("cloud off");
    e.set_cloud_mode(false);
    wait(1500);
    mark("one-shots on the grid");
    std::fill(levels.begin(), levels.end(), 0.0f);
    e.set_levels(levels);
    e.stop_looping_in_place();
    e.set_bpm_align(true);
    for (std::size_t k = 0; k < 16; ++k) {
        // Steps of five visit 16 different segments for a corpus of 16 or 24, as five shares no
        // factor with either.
        const auto& s = corpus.segments[(k * 5) % n];
        e.play_segment_once(k % 4, s.first, s.second, 0.9f);
        // A quarter of a beat at 120 BPM.
        wait(125);
    }
    mark("previews");
    for (int k = 0; k < 6; ++k) {
        e.play_preview(300, 0.15f * static_cast<float>(k));
        wait(250);
    }
    wait(600);
    return marks;
}

} // namespace tests::harness
