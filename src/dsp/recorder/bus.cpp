/*
 * Sets up the state that the recorder's writer, controls and render tap share, and starts the
 * writer on it. Commands reach the thread through the channel, samples through the ring.
 */
#include "dsp/recorder/bus.hpp"

#include "audio_engine/stream/stream.hpp"
#include "core/fatal.hpp"
#include "dsp/recorder/writer.hpp"

#include <system_error>
#include <thread>

namespace dsp::recorder {

RecorderBus::RecorderBus(EventSender events)
    : shared_(std::make_shared<RecorderShared>()), claimed_(std::make_shared<std::atomic<bool>>(false)) {
    shared_->recording = std::make_shared<std::atomic<bool>>(false);
    shared_->ring = std::make_shared<SampleRing>(kRingSamples);
    auto [sender, receiver] = lib::unbounded<RecorderCommand>();
    commands_ = std::move(sender);
    try {
        // The thread owns the receiver and a share of the state, so it never refers back to this
        // object. Flag and ring must be set before this point, because the writer uses the ring in
        // its first round.
        std::thread([receiver = std::move(receiver), shared = shared_, events = std::move(events)]() mutable {
            recorder_thread(std::move(receiver), std::move(shared), std::move(events));
        }).detach();
    } catch (const std::system_error&) {
        core::fatal("failed to spawn thread");
    }
}

RecorderControl RecorderBus::control() const { return RecorderControl(commands_, shared_); }

std::unique_ptr<audio_engine::stream::RecordingTap> RecorderBus::claim_tap() const {
    return audio_engine::stream::RecordingTap::claim(shared_->recording, shared_->ring, claimed_);
}

} // namespace dsp::recorder
