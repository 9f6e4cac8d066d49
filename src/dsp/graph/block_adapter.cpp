/*
 * Cuts buffers of any length into calls the wrapped unit accepts, taking the generator or the
 * filter path by whether the unit has inputs. held_pos_ and held_count_ bound the part of held_
 * not yet played; the generator path drains it before rendering again, so between calls the unit
 * may be up to kMaxBlock - 1 frames ahead of the caller.
 */
#include "dsp/graph/block_adapter.hpp"

#include <algorithm>

namespace dsp::graph {

BlockAdapter::BlockAdapter(UnitBox unit)
    : unit_(std::move(unit)), inputs_(unit_->inputs()), outputs_(unit_->outputs()) {}

void BlockAdapter::reset() {
    unit_->reset();
    // Drops the held tail too, or sound from before the reset would still play.
    held_pos_ = held_count_ = 0;
}

void BlockAdapter::process(std::size_t frames, const float* const* input, float* const* output) {
    // The channel arrays below hold kMaxChannels entries; a wider unit leaves the output buffers
    // unwritten.
    if (!fits()) return;
    if (inputs_ == 0) {
        process_generator(frames, output);
    } else {
        process_filter(frames, input, output);
    }
}

void BlockAdapter::process_generator(std::size_t frames, float* const* output) {
    std::array<float*, kMaxChannels> out{};
    std::size_t done = 0;
    while (done < frames) {
        if (held_pos_ < held_count_) {
            const std::size_t n = std::min(frames - done, held_count_ - held_pos_);
            for (std::size_t c = 0; c < outputs_; ++c) {
                std::copy_n(held_[c].data() + held_pos_, n, output[c] + done);
            }
            held_pos_ += n;
            done += n;
            continue;
        }
        // A whole block still fits, so it is rendered straight into the output without a copy.
        if (frames - done >= kMaxBlock) {
            for (std::size_t c = 0; c < outputs_; ++c) out[c] = output[c] + done;
            unit_->process(kMaxBlock, nullptr, out.data());
            done += kMaxBlock;
        } else {
            for (std::size_t c = 0; c < outputs_; ++c) out[c] = held_[c].data();
            unit_->process(kMaxBlock, nullptr, out.data());
            // The next pass copies from here. If kMaxBlock were 64, a first call for 100 frames
            // would render 64 directly and 64 into held_, play 36 of those and keep 28.
            held_pos_ = 0;
            held_count_ = kMaxBlock;
        }
    }
}

void BlockAdapter::process_filter(std::size_t frames, const float* const* input, float* const* output) {
    std::array<const float*, kMaxChannels> in{};
    std::array<float*, kMaxChannels> out{};
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(frames - done, kMaxBlock);
        for (std::size_t c = 0; c < inputs_; ++c) in[c] = input[c] + done;
        for (std::size_t c = 0; c < outputs_; ++c) out[c] = output[c] + done;
        unit_->process(n, in.data(), out.data());
        done += n;
    }
}

} // namespace dsp::graph
