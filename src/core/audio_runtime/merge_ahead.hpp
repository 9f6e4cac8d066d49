#pragma once
// The merged audio of the loaded slots, made on a worker thread before any
// start asks for it, so a multi-source start over those slots only picks it
// up. One job at a time: a newer request cancels the one in progress, which
// stops at its next source and frees what it made before the next begins.
// Requested, taken and dropped from the runtime thread; none of those calls
// waits, except a take of the job in progress, which waits for its end.
#include "core/audio_runtime/merge.hpp"
#include "dsp/mixer/concat.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace core::audio_runtime {

// What decides every merged sample: the decoded records in merge order,
// their segments and the fade flag.
struct MergeInputs {
    std::vector<audio_io::AudioDataPtr> records;
    std::vector<std::vector<Segment>> segments;
    bool burn_fades = false;
};

// The merged audio and the engine's cut-point matcher over it and the
// merged segments.
struct MergedAhead {
    audio_io::AudioDataPtr audio;
    std::shared_ptr<const dsp::mixer::ConcatMatcher> concat;
};

class MergeAhead {
public:
    MergeAhead();
    ~MergeAhead(); // cancels the job in progress and waits for the worker
    MergeAhead(MergeAhead&&) noexcept;
    MergeAhead& operator=(MergeAhead&&) noexcept;

    // Makes the merged audio of `inputs` in the background, replacing what
    // was made or asked before; nothing is done when the same inputs are
    // already made or in progress. `made`, when it holds audio, is the
    // merged audio of exactly these inputs, taken as it is instead of
    // merging (without a matcher, a start makes its own).
    void request(MergeInputs inputs, MergedAhead made = {});
    // Forgets what was made and cancels the job in progress.
    void drop();
    // The merged audio of these records and segments (the sources of a
    // start, in merge order) with this fade flag: the one made, or the one
    // in progress once it ends. Null when other inputs were asked for; that
    // work is dropped, since a start over other sources makes its own.
    MergedAhead take(std::span<const audio_io::AudioDataPtr> records, std::span<const MergeSource> sources,
                     bool burn_fades);
    // The same, but work for other inputs is kept: for a start over one of
    // the slots, which a start over all of them may still want.
    MergedAhead find(std::span<const audio_io::AudioDataPtr> records, std::span<const MergeSource> sources,
                     bool burn_fades);

    // Waits until no job is in progress or waiting (for tests and benchmarks).
    void wait_idle();
    // Merges the worker has finished, cancelled ones not counted.
    std::uint64_t merges() const;

private:
    struct Worker; // the state shared with the worker thread
    std::unique_ptr<Worker> w_;
};

} // namespace core::audio_runtime
