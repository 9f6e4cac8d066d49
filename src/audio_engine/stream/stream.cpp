/*
 * Turns a stream setup into an open device stream and then serves its audio and error callbacks.
 * build_stream has make_render_state check the setup and allocate, then hands the device lambdas
 * that share ownership of the render and error states. For each chunk the mixer fills outputs_,
 * run_chain carries the first two channels through scratch A into scratch B, and the result is
 * copied back to outputs_ before it is interleaved and offered to the tap.
 */
#include "audio_engine/stream/stream.hpp"

#include "audio_engine/stream/master_chain.hpp"
#include "dsp/graph/denormals.hpp"
#include "dsp/graph/finite.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace audio_engine::stream {

using platform::audio::Error;
using platform::audio::OutputBuffer;
using platform::audio::Result;
using platform::audio::SampleFormat;

// Drops the fraction toward zero: 0.5 gives 16384 and -1.0 gives -32768, while 1.0 would give
// 32768 and is clamped to 32767. NaN is caught first because clamp lets it through and converting
// it to an integer is undefined.
std::int16_t to_i16(float x) {
    if (std::isnan(x)) return 0;
    return static_cast<std::int16_t>(std::trunc(std::clamp(x * 32768.0f, -32768.0f, 32767.0f)));
}

// Flipping the top bit moves the signed range up by half: -32768 becomes 0, 0 becomes 32768 and
// 32767 becomes 65535.
std::uint16_t to_u16(float x) { return static_cast<std::uint16_t>(static_cast<std::uint16_t>(to_i16(x)) ^ 0x8000u); }

// With this scale 1.0 and -1.0 map to 8388607 and -8388607; only input below -1.0 can reach the
// lower clamp of -8388608.
std::int32_t to_recording(float x) {
    if (std::isnan(x)) return 0;
    return static_cast<std::int32_t>(std::trunc(std::clamp(x * 8388607.0f, -8388608.0f, 8388607.0f)));
}

// ---------------------------------------------------------------- recording tap

std::unique_ptr<RecordingTap> RecordingTap::claim(std::shared_ptr<std::atomic<bool>> recording,
                                                  std::shared_ptr<Ring> ring,
                                                  std::shared_ptr<std::atomic<bool>> claimed) {
    // The exchange sets the flag and returns its old value in one step, so of two callers racing
    // for the tap only one sees false.
    if (claimed->exchange(true)) return nullptr;
    return std::unique_ptr<RecordingTap>(new RecordingTap(std::move(recording), std::move(ring), std::move(claimed)));
}

RecordingTap::RecordingTap(std::shared_ptr<std::atomic<bool>> recording, std::shared_ptr<Ring> ring,
                           std::shared_ptr<std::atomic<bool>> claimed)
    : recording_(std::move(recording)), ring_(std::move(ring)), claimed_(std::move(claimed)) {}

RecordingTap::~RecordingTap() { claimed_->store(false); }

bool RecordingTap::push_frame(std::int32_t left, std::int32_t right) {
    const std::int32_t frame[2] = {left, right};
    if (ring_->try_push(frame, 2)) return true;
    ++dropped_;
    return false;
}

// ---------------------------------------------------------------- errors

void stream_error_callback(StreamErrorState& state, const platform::audio::StreamError& error) {
    std::fprintf(stderr, "an error occurred on stream: %s\n", error.message.c_str());
    // The exchange runs before the sender is tested, so the first error uses up the single report
    // even when no sender is set.
    if (!state.error_reported->exchange(true) && state.send) {
        (void)state.send(error, state.expected_sample_rate); // a closed channel is ignored
    }
}

// ---------------------------------------------------------------- render state

RenderState::RenderState(StreamSetup& setup, dsp::graph::BlockAdapter mixer)
    : mixer_(std::move(mixer)),
      post_(std::make_unique<PostChain>(setup.config.sample_rate, setup.delay_time, setup.delay_tone,
                                        setup.delay_feedback, setup.delay_mix)),
      limiter_(std::make_unique<LimiterStage>(setup.config.sample_rate, setup.limiter_mix)),
      running_(setup.running),
      channels_(setup.device_channels),
      capacity_(std::max<std::size_t>(setup.block_capacity, 1)),
      tap_(std::move(setup.tap)) {
    const double fs = setup.config.sample_rate;
    inputs_.assign(mixer_.inputs(), std::vector<float>(capacity_, 0.0f));
    // At least two, so a one-output mixer still feeds a stereo chain.
    outputs_.assign(std::max<std::size_t>(mixer_.outputs(), 2), std::vector<float>(capacity_, 0.0f));
    post_.set_sample_rate(fs);
    post_.allocate();
    limiter_.set_sample_rate(fs);
    limiter_.allocate();
    scratch_a_.assign(2, std::vector<float>(capacity_, 0.0f));
    scratch_b_.assign(2, std::vector<float>(capacity_, 0.0f));
}

template <SampleFormat F>
void RenderState::fill_silence(void* data, std::size_t samples) {
    if constexpr (F == SampleFormat::U16) {
        auto* out = static_cast<std::uint16_t*>(data);
        std::fill_n(out, samples, std::uint16_t{0x8000});
    } else if constexpr (F == SampleFormat::I16) {
        std::fill_n(static_cast<std::int16_t*>(data), samples, std::int16_t{0});
    } else {
        std::fill_n(static_cast<float*>(data), samples, 0.0f);
    }
}

template <SampleFormat F>
void RenderState::render(OutputBuffer buffer) {
    // A stopped stream runs neither mixer nor chain, so their states stand still until the flag is
    // set again. Relaxed order is enough because the flag guards no other data here.
    if (!running_->load(std::memory_order_relaxed)) {
        fill_silence<F>(buffer.data, buffer.samples);
        return;
    }
    const std::size_t c_count = channels_;
    if (c_count == 0 || c_count > buffer.samples) return;
    const dsp::graph::DenormalGuard no_denormals;
    const std::size_t frames = buffer.samples / c_count;
    const std::size_t mixer_outs = mixer_.outputs();

    // Fixed-size arrays keep these pointers off the heap. make_render_state has refused mixers
    // with more than kChannelLimit channels, so the index stays in bounds.
    std::array<const float*, kChannelLimit> in{};
    std::array<float*, kChannelLimit> out{};
    for (std::size_t c = 0; c < inputs_.size(); ++c) in[c] = inputs_[c].data();
    for (std::size_t c = 0; c < std::min(outputs_.size(), kChannelLimit); ++c) out[c] = outputs_[c].data();
    RecordingTap* tap = tap_.get();

    for (std::size_t s = 0; s < frames;) {
        // capacity_ is at least 1, so n is never 0 and the loop advances. With a capacity of 8192,
        // a 10000-frame buffer runs as 8192 and then 1808 frames.
        const std::size_t n = std::min(frames - s, capacity_);
        for (auto& buf : inputs_) std::fill_n(buf.data(), n, 0.0f);
        mixer_.process(n, in.data(), out.data());
        // A NaN or an infinity out of the mixer plays as silence, so it never
        // reaches the feedback and smoothing states of the chain after it.
        for (std::size_t c = 0; c < std::min(mixer_outs, outputs_.size()); ++c)
            if (!dsp::graph::all_finite(outputs_[c].data(), n)) dsp::graph::zero_non_finite(outputs_[c].data(), n);
        // Only channels 0 and 1 pass through the chain; mixer channels from 2 up go to the device
        // without it. The copies let the loop below read every channel from outputs_.
        run_chain(n);
        std::copy_n(scratch_b_[0].data(), n, outputs_[0].data());
        std::copy_n(scratch_b_[1].data(), n, outputs_[1].data());

        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t base = (s + k) * c_count;
            for (std::size_t c = 0; c < c_count; ++c) {
                // Device channels beyond the mixer's outputs play silence: two outputs on a
                // six-channel device leave channels 2 to 5 at zero.
                const float v = c < mixer_outs ? outputs_[c][k] : 0.0f;
                if constexpr (F == SampleFormat::F32) {
                    static_cast<float*>(buffer.data)[base + c] = v;
                } else if constexpr (F == SampleFormat::I16) {
                    static_cast<std::int16_t*>(buffer.data)[base + c] = to_i16(v);
                } else {
                    static_cast<std::uint16_t*>(buffer.data)[base + c] = to_u16(v);
                }
            }
            // The tap takes the chain's float output, so the recording doesn't depend on the
            // device format. The flag is read per frame, so recording can start or stop inside a
            // buffer.
            if (tap && tap->recording()) {
                tap->push_frame(to_recording(outputs_[0][k]), to_recording(outputs_[1][k]));
            }
        }
        s += n;
    }
}

// Every pointer moves on by b, so each block lands at its own place in the scratch buffers. The
// post chain writes scratch A, the limiter reads it there and writes scratch B, and outputs_ is
// only read.
void RenderState::run_chain(std::size_t n) {
    constexpr std::size_t kBlock = dsp::graph::kMaxBlock;
    for (std::size_t b = 0; b < n; b += kBlock) {
        const std::size_t m = std::min(n - b, kBlock);
        const float* post_in[2] = {outputs_[0].data() + b, outputs_[1].data() + b};
        float* a_out[2] = {scratch_a_[0].data() + b, scratch_a_[1].data() + b};
        const float* a_in[2] = {a_out[0], a_out[1]};
        float* b_out[2] = {scratch_b_[0].data() + b, scratch_b_[1].data() + b};
        post_.process(m, post_in, a_out);
        limiter_.process(m, a_in, b_out);
        // A value that overflows inside the chain would stay in its feedback
        // and smoothing states for good: both stages start afresh and the
        // block's non-finite samples play as silence.
        if (!dsp::graph::all_finite(b_out[0], m) || !dsp::graph::all_finite(b_out[1], m)) {
            post_.reset();
            limiter_.reset();
            dsp::graph::zero_non_finite(b_out[0], m);
            dsp::graph::zero_non_finite(b_out[1], m);
        }
    }
}

// The bodies of render are in this source file, but output_render_callback calls it from the
// header, so each format needs its instantiation here or the link fails.
template void RenderState::render<SampleFormat::F32>(OutputBuffer);
template void RenderState::render<SampleFormat::I16>(OutputBuffer);
template void RenderState::render<SampleFormat::U16>(OutputBuffer);

// Moves the mixer out of the setup even when a check fails, and the tap once the state is built,
// so a setup serves one call. build_stream still uses errors and config afterwards.
Result<std::unique_ptr<RenderState>> make_render_state(StreamSetup& setup) {
    dsp::graph::BlockAdapter mixer(std::move(setup.mixer));
    if (mixer.inputs() > kChannelLimit || mixer.outputs() > kChannelLimit) {
        return Error{"RT callback channel count exceeds inline limit (in: " + std::to_string(mixer.inputs()) +
                     ", out: " + std::to_string(mixer.outputs()) + ", limit: " + std::to_string(kChannelLimit) + ")"};
    }
    if (setup.config.sample_rate == 0) return Error{"Sample rate cannot be zero"};
    // render dereferences the flag without a null test, so a setup that brings none gets one that
    // is already true.
    if (!setup.running) setup.running = std::make_shared<std::atomic<bool>>(true);
    return std::make_unique<RenderState>(setup, std::move(mixer));
}

Result<std::unique_ptr<platform::audio::OutputStream>> build_stream(platform::audio::OutputDevice& device,
                                                                    SampleFormat format, StreamSetup setup) {
    // Checked up front because the switch below sends everything other than I16 and U16 to the F32
    // renderer.
    if (format != SampleFormat::F32 && format != SampleFormat::I16 && format != SampleFormat::U16) {
        return Error{"Unsupported sample format"};
    }
    auto made = make_render_state(setup);
    if (!made) return Error{made.error()};
    // Shared ownership ties the buffers and the recording claim to the callback: they last as long
    // as any copy of it.
    std::shared_ptr<RenderState> state = std::move(made).value();

    platform::audio::RenderCallback render;
    switch (format) {
        case SampleFormat::I16:
            render = [state](OutputBuffer b) { output_render_callback<SampleFormat::I16>(*state, b); };
            break;
        case SampleFormat::U16:
            render = [state](OutputBuffer b) { output_render_callback<SampleFormat::U16>(*state, b); };
            break;
        default: render = [state](OutputBuffer b) { output_render_callback<SampleFormat::F32>(*state, b); }; break;
    }
    auto errors = std::make_shared<StreamErrorState>(std::move(setup.errors));
    platform::audio::ErrorCallback on_error = [errors](const platform::audio::StreamError& e) {
        stream_error_callback(*errors, e);
    };
    auto stream = device.build_output_stream(setup.config, format, std::move(render), std::move(on_error));
    if (!stream) return Error{stream.error()};
    return std::move(stream).value();
}

} // namespace audio_engine::stream
