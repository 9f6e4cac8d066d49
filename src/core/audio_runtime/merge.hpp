#pragma once
// Several decoded sources concatenated into one buffer at one sample rate,
// with their segments moved to the merged positions and the per-segment
// lists joined in the same order.
#include "analysis-types/analysis_types.hpp"
#include "core/types/audio_data.hpp"
#include "core/types/audio_params.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace core::audio_runtime {

using analysis_types::Point;
using analysis_types::Segment;

// One decoded source; the lists are borrowed for the merge.
struct MergeSource {
    std::uint8_t slot = 0; // 0..3
    const audio_io::AudioData* audio = nullptr;
    std::span<const Segment> segments;
    const std::vector<float>* rms = nullptr;    // absent: 1.0 per segment
    const std::vector<Point>* points = nullptr; // absent: (0, 0)
    const std::vector<float>* pans = nullptr;   // absent: 0.0
};

struct MergedSources {
    std::vector<float> mid;
    std::vector<float> side;
    std::uint32_t sample_rate = 0;
    // Merged mid samples (also when the samples themselves were not made).
    std::uint64_t frames = 0;
    std::vector<Segment> segments;
    std::vector<float> rms;
    std::vector<Point> points;
    std::vector<float> pans;
    std::vector<std::uint8_t> slot_index;
    // Merged segments per slot, saturating.
    std::array<std::uint64_t, core::params::kSlotCount> slot_counts{};
};

// The merged audio of the last multi-source start and what it was made
// from: the decoded records in merge order, their segments and the fade
// flag, which decide every merged sample. Held weakly, so it costs nothing
// once no engine plays it; a start from the same inputs takes it again
// instead of copying and fading hundreds of megabytes.
class MergedAudioMemo {
public:
    // The remembered audio when it is still alive and was made from exactly
    // these inputs; null otherwise.
    audio_io::AudioDataPtr find(std::span<const audio_io::AudioDataPtr> records, std::span<const MergeSource> sources,
                                bool burn_fades) const;
    void remember(std::span<const audio_io::AudioDataPtr> records, std::span<const MergeSource> sources,
                  bool burn_fades, const audio_io::AudioDataPtr& merged);

private:
    // Weak, so a record freed and another decoded at its address never
    // counts as the same.
    std::vector<std::weak_ptr<const audio_io::AudioData>> records_;
    std::vector<std::vector<Segment>> segments_;
    bool burn_fades_ = false;
    std::weak_ptr<const audio_io::AudioData> merged_;
};

// The first source sets the rate; later sources of another rate are
// resampled to it and their segment positions scaled by the rate ratio.
// Each segment ends at least one sample after its start and is kept inside
// its own source's merged samples, so it never reaches into the next
// source's audio (a source without samples leaves empty segments).
// `cancelled`, when set while it runs, ends the merge early with a part
// made, which is then of no use.
MergedSources merge_sources(std::span<const MergeSource> sources, const std::atomic<bool>* cancelled = nullptr);

// The playable audio of a merge: its samples moved out of `merged`, with
// the burn-in fades over its segments when `burn_fades` is set. The one way
// merged samples become an engine's, so every path gives the same samples.
audio_io::AudioDataPtr merged_audio(MergedSources& merged, bool burn_fades);

// The playable audio of sources that need no merge: one record played
// without fades is its own merged audio (a merge would only copy it), so
// it is shared as it is. Null for anything else.
audio_io::AudioDataPtr unmerged_audio(std::span<const audio_io::AudioDataPtr> records, bool burn_fades);

// The same lists, rate and frame count without the samples (`mid` and
// `side` stay empty): for a start that already holds the merged audio.
MergedSources merge_segment_lists(std::span<const MergeSource> sources);

} // namespace core::audio_runtime
