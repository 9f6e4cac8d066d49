#pragma once
// What the recorder's controls, its writer and the render tap share.
//
// The tap pushes whole frames while `recording` is set, so the ring's
// positions (samples pushed since the bus was made) order everything: a
// control's Start or Stop carries the position from which the samples
// belong to what it begins, and the writer cuts the stream there. The
// controls read that position, number their command and send it under
// `lock`; the writer takes its commands from the channel and its samples
// from the ring under the same lock, so a command it has not seen yet always
// lies at or after every sample it holds. The render tap never takes the
// lock.
#include "dsp/graph/sample_ring.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace dsp::recorder {

using SampleRing = dsp::graph::SampleRing<std::int32_t>;

struct RecorderShared {
    // Recording wanted: the tap pushes only while set. Set by a start, cleared
    // by a stop, and by the writer when the recording it was asked for ends
    // on its own (unless a later command has been sent since).
    std::shared_ptr<std::atomic<bool>> recording;
    std::shared_ptr<SampleRing> ring;

    std::mutex lock;
    // Guarded by `lock`: the number of the last command sent, and the samples
    // the writer has taken from the ring (the ring's read position).
    std::uint64_t generation = 0;
    std::uint64_t taken = 0;

    // The ring's write position; with `lock` held.
    std::uint64_t pushed() const { return taken + ring->size(); }
};

} // namespace dsp::recorder
