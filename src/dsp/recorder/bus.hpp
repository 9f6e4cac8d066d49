#pragma once
// The process's recorder: the writer's command channel, the recording flag,
// the sample ring the render tap fills and the writer drains, and the flag
// that lets one render callback at a time hold the tap. Copies share all of
// it. Made once at start-up; the writer thread it starts lives as long as
// any bus copy or control does, and finishes an open file when the last one
// goes.
#include "core/recording_event/recording_event.hpp"
#include "dsp/recorder/command.hpp"
#include "dsp/recorder/control.hpp"
#include "dsp/recorder/shared.hpp"
#include "lib/support/channel.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace audio_engine::stream {
class RecordingTap;
}

namespace dsp::recorder {

// 131,072 interleaved stereo frames: about 2.7 s at 48 kHz.
inline constexpr std::size_t kRingSamples = 262144;

using EventSender = lib::Sender<core::RecordingEvent>;
using EventReceiver = lib::Receiver<core::RecordingEvent>;

class RecorderBus {
public:
    // Starts the writer on a detached thread; stops the program with
    // "failed to spawn thread" when it cannot.
    explicit RecorderBus(EventSender events);

    // A new handle on the bus's command channel and recording flag.
    RecorderControl control() const;

    // The producer end of the ring for one render callback, or null while
    // another tap exists. Destroying the tap frees the claim.
    std::unique_ptr<audio_engine::stream::RecordingTap> claim_tap() const;

    const std::shared_ptr<std::atomic<bool>>& recording() const { return shared_->recording; }
    const std::shared_ptr<SampleRing>& ring() const { return shared_->ring; }
    const std::shared_ptr<std::atomic<bool>>& claimed() const { return claimed_; }

private:
    lib::Sender<RecorderCommand> commands_;
    std::shared_ptr<RecorderShared> shared_;
    std::shared_ptr<std::atomic<bool>> claimed_;
};

} // namespace dsp::recorder
