#pragma once
// The end-to-end engine session: a generated corpus of tones and noise
// bursts, played as loops at several levels, as a grain cloud, and as
// previews and one-shots on a 120 BPM grid. The driver decides how time
// passes: an offline render on the fake host, or real time on the null host.
#include "audio_engine/engine/engine.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tests::harness {

struct Corpus {
    std::shared_ptr<const core::audio_io::AudioData> audio;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> segments;
    std::vector<float> rms;
    std::vector<std::pair<float, float>> points;
};

// `count` segments of 80..240 ms: tones of rising pitch and noise bursts,
// each with its own level, at `rate`.
Corpus make_corpus(std::size_t count, std::uint32_t rate, std::uint64_t seed = 7);

audio_engine::SegmentEngineConfig corpus_config(const Corpus& corpus);

struct SessionMark {
    std::uint64_t at_ms;
    std::string label;
};

// Runs the script on `engine`; `advance(ms)` lets that much time pass, each
// wait scaled by `pace`. Returns where each phase began.
std::vector<SessionMark> run_session(audio_engine::SegmentEngine& engine, const Corpus& corpus,
                                     const std::function<void(std::size_t ms)>& advance, double pace = 1.0);

} // namespace tests::harness
