/*
 * Lets a test schedule grains from the control side and read the mixer's output as plain sample
 * vectors. Rig keeps the control ends of the sequencers and effect slots, while their render ends
 * move into the SegmentMixer when it is built. Settings go through the cells in shared, so a store
 * made between two renders reaches the next block. Push events first, then call render(), which
 * carries on from where the last call stopped.
 */
#pragma once
// A segment mixer wired as an engine start wires it, with its front ends, a
// generated noise source and helpers to build grains and render blocks.
// Shared by the mixer tests and the render benchmark.
#include "core/types/audio_data.hpp"
#include "dsp/graph/pass.hpp"
#include "dsp/graph/sequencer.hpp"
#include "dsp/graph/slot.hpp"
#include "dsp/mixer/cloud_stats.hpp"
#include "dsp/mixer/grain.hpp"
#include "dsp/mixer/segment_mixer.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace dsp::mixer::testing {

inline constexpr double kRate = 48000.0;

// The seed is fixed, so every rig gets the same samples and two runs can be compared bit for bit.
inline std::shared_ptr<core::audio_io::AudioData> noise_source(std::size_t frames) {
    auto a = std::make_shared<core::audio_io::AudioData>();
    a->mid.resize(frames);
    a->side.resize(frames);
    std::uint32_t seed = 1;
    for (std::size_t i = 0; i < frames; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // Dropping 8 bits leaves 24, which a float holds exactly, so mid stays in [-0.5, 0.5). The
        // first seed is 1015568748, which gives 3967065 / 16777216 - 0.5, or about -0.2635.
        a->mid[i] = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
        a->side[i] = 0.3f * a->mid[i];
    }
    a->sample_rate = 48000;
    return a;
}

// A mixer with its front ends, as an engine start builds it.
struct Rig {
    double rate = kRate;
    graph::Sequencer grain_bus{2};
    graph::Sequencer cloud_envelope{1};
    std::array<std::unique_ptr<graph::Sequencer>, kSlots> slots;
    std::array<std::unique_ptr<graph::Slot>, kSlots> effects;
    graph::Sequencer loop_envelope{1};
    MixerShared shared;
    std::unique_ptr<SegmentMixer> mixer;
    std::shared_ptr<core::audio_io::AudioData> audio = noise_source(48000);

    explicit Rig(std::size_t segments = 4, double output_rate = kRate) : rate(output_rate) {
        shared.segment_params = SegmentParams(segments);
        shared.stats = std::make_shared<CloudStats>();
        MixerBuses buses;
        buses.grain_bus = grain_bus.take_render();
        buses.cloud_envelope = cloud_envelope.take_render();
        for (std::size_t s = 0; s < kSlots; ++s) {
            slots[s] = std::make_unique<graph::Sequencer>(2);
            effects[s] = std::make_unique<graph::Slot>(2, 2, std::make_unique<graph::Pass>(2));
            buses.slot_buses[s] = slots[s]->take_render();
            buses.slot_effects[s] = effects[s]->take_render();
        }
        buses.loop_envelope = loop_envelope.take_render();
        std::vector<SegmentRange> ranges;
        // Segment 2 covers frames 9600 to 14400; ten segments would fill the 48000 frames of
        // noise.
        for (std::size_t j = 0; j < segments; ++j) ranges.push_back({j * 4800, j * 4800 + 4800});
        mixer = std::make_unique<SegmentMixer>(ranges, std::vector<float>(segments, 0.25f), 44100.0, shared,
                                               std::move(buses));
        mixer->set_sample_rate(rate);
    }

    // Reads audio and rate at the time of the call, so a test that swaps the source must do so
    // before it asks for a grain.
    std::unique_ptr<SegmentGrain> grain(std::uint64_t start, std::uint64_t end, float pan = 0.0f) {
        SegmentGrainParams p;
        p.audio = audio;
        p.start = start;
        p.end = end;
        p.pan = pan;
        p.output_rate = static_cast<float>(rate);
        return std::make_unique<SegmentGrain>(p);
    }

    // Renders `total` frames in blocks of `block`.
    std::vector<float> render(std::size_t total, std::size_t block) {
        std::vector<float> out(2 * total);
        std::vector<float> l(block), r(block);
        for (std::size_t done = 0; done < total; done += block) {
            // The last block may be short: 4800 frames in blocks of 37 leave 27. A block of 0
            // would never finish.
            const std::size_t n = std::min(block, total - done);
            float* o[2] = {l.data(), r.data()};
            mixer->process(n, nullptr, o);
            for (std::size_t i = 0; i < n; ++i) {
                out[2 * (done + i)] = l[i];
                out[2 * (done + i) + 1] = r[i];
            }
        }
        return out;
    }
};

} // namespace dsp::mixer::testing
