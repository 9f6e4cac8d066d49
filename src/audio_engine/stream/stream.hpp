#pragma once
// The output stream of an engine: builds the master chain after the mixer,
// allocates every buffer the render path uses, and opens a raw output
// stream whose render callback runs mixer, post chain and limiter stage in
// chunks of at most the block capacity, converts to the device format and
// feeds the recording tap.
#include "dsp/graph/block_adapter.hpp"
#include "dsp/graph/sample_ring.hpp"
#include "dsp/graph/shared.hpp"
#include "platform/audio/audio_host.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace audio_engine::stream {

// Inline channel limit of the render path on either side of the mixer.
inline constexpr std::size_t kChannelLimit = 8;

// Producer side of the recorder's sample ring, held by at most one render
// callback: while the recording flag is set, every frame is pushed as a
// left/right pair of signed 24-bit values in 32-bit integers. A frame that
// finds no room for both samples is dropped whole, so the channels never
// swap. Dropping the tap clears the claim flag.
class RecordingTap {
public:
    using Ring = dsp::graph::SampleRing<std::int32_t>;

    // Null when another holder has the claim flag set.
    static std::unique_ptr<RecordingTap> claim(std::shared_ptr<std::atomic<bool>> recording, std::shared_ptr<Ring> ring,
                                               std::shared_ptr<std::atomic<bool>> claimed);
    ~RecordingTap();

    bool recording() const { return recording_->load(std::memory_order_relaxed); }
    bool push_frame(std::int32_t left, std::int32_t right);
    std::uint64_t dropped_frames() const { return dropped_; }

private:
    RecordingTap(std::shared_ptr<std::atomic<bool>> recording, std::shared_ptr<Ring> ring,
                 std::shared_ptr<std::atomic<bool>> claimed);
    std::shared_ptr<std::atomic<bool>> recording_;
    std::shared_ptr<Ring> ring_;
    std::shared_ptr<std::atomic<bool>> claimed_;
    std::uint64_t dropped_ = 0;
};

// Sends StreamFailed (the error's message and whether the device went away,
// the expected sample rate) to the audio runtime; false when its channel is
// closed.
using StreamFailedSender =
    std::function<bool(const platform::audio::StreamError& error, std::uint32_t expected_sample_rate)>;

struct StreamErrorState {
    StreamFailedSender send;
    std::shared_ptr<std::atomic<bool>> error_reported = std::make_shared<std::atomic<bool>>(false);
    std::uint32_t expected_sample_rate = 0;
};

// Prints every error and reports only the first one of the stream.
void stream_error_callback(StreamErrorState& state, const platform::audio::StreamError& error);

struct StreamSetup {
    StreamErrorState errors;
    platform::audio::StreamConfig config;
    std::uint16_t device_channels = 0;
    dsp::graph::UnitBox mixer;
    std::shared_ptr<std::atomic<bool>> running;
    dsp::graph::Shared delay_time, limiter_mix, delay_tone, delay_feedback, delay_mix;
    std::unique_ptr<RecordingTap> tap;
    std::size_t block_capacity = 8192;
};

// Everything the render callback owns for the life of the stream.
class RenderState {
public:
    RenderState(StreamSetup& setup, dsp::graph::BlockAdapter mixer);

    template <platform::audio::SampleFormat F>
    void render(platform::audio::OutputBuffer buffer);

    RecordingTap* tap() { return tap_.get(); }

private:
    template <platform::audio::SampleFormat F>
    void fill_silence(void* data, std::size_t samples);
    // Post chain and limiter stage over the first n frames of the mixer's
    // output into scratch B, block by block.
    void run_chain(std::size_t n);

    dsp::graph::BlockAdapter mixer_;
    dsp::graph::BlockAdapter post_;
    dsp::graph::BlockAdapter limiter_;
    std::vector<std::vector<float>> inputs_;
    std::vector<std::vector<float>> outputs_;
    std::vector<std::vector<float>> scratch_a_, scratch_b_;
    std::shared_ptr<std::atomic<bool>> running_;
    std::size_t channels_;
    std::size_t capacity_;
    std::unique_ptr<RecordingTap> tap_;
};

// The render state for `setup`, or the build error text. Used by
// build_stream and by offline renders.
platform::audio::Result<std::unique_ptr<RenderState>> make_render_state(StreamSetup& setup);

// The callback the device layer calls for each buffer, one per format.
template <platform::audio::SampleFormat F>
void output_render_callback(RenderState& state, platform::audio::OutputBuffer buffer) {
    state.render<F>(buffer);
}

// Builds the render state and opens a paused stream on `device` in
// `format` (I16, U16 or F32; others fail with "Unsupported sample format").
platform::audio::Result<std::unique_ptr<platform::audio::OutputStream>> build_stream(
    platform::audio::OutputDevice& device, platform::audio::SampleFormat format, StreamSetup setup);

// Sample conversions of the render path.
std::int16_t to_i16(float x);
std::uint16_t to_u16(float x);
std::int32_t to_recording(float x);

} // namespace audio_engine::stream
