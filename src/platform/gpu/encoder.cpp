// Command encoding: compute passes, dispatches and buffer copies.
#include <utility>

#include "platform/gpu/internal.hpp"

namespace platform::gpu {

namespace detail {

// Records compute work into a Vulkan command buffer kept in an EncoderState, which the encoder and
// its open pass share. Failed checks do not stop the caller: the first error text is stored there,
// and finish() returns it in place of a command buffer. begin_compute_pass sets in_pass, the pass
// methods act while it is set, and end() clears it, which has to happen before a copy or finish().
// On success finish() moves the pool, the commands and the references to used objects into a
// CommandBufferState, so one owner is left to destroy the pool.
EncoderState::~EncoderState() {
    if (pool != VK_NULL_HANDLE) vkDestroyCommandPool(owner->core->device, pool, nullptr);
}

// Destroying the pool also frees the command buffer allocated from it. The owner member is
// released after this body has run, so the device still exists here.
CommandBufferState::~CommandBufferState() {
    if (pool != VK_NULL_HANDLE) vkDestroyCommandPool(owner->core->device, pool, nullptr);
}

namespace {

// The function pointer is null when the instance lacks debug utils, and labels are then skipped.
// An opened label needs a matching end_label in the same command buffer: finish() closes the
// encoder's, ComputePass::end() a pass's.
void begin_label(const EncoderState& encoder, const std::string& label) {
    if (encoder.owner->core->begin_label == nullptr) return;
    VkDebugUtilsLabelEXT info{VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT};
    info.pLabelName = label.c_str();
    encoder.owner->core->begin_label(encoder.commands, &info);
}

void end_label(const EncoderState& encoder) {
    if (encoder.owner->core->end_label != nullptr) encoder.owner->core->end_label(encoder.commands);
}

// The handle is null after a failed creation or a successful finish(). The finished flag also
// covers a finish() that returned an error, which leaves the handle in place.
bool recording(const EncoderState& encoder) { return encoder.commands != VK_NULL_HANDLE && !encoder.finished; }

} // namespace
} // namespace detail

// Hands back an encoder even when Vulkan refuses the pool or the command buffer. The reason is
// stored in the state and comes out of finish().
CommandEncoder Device::create_command_encoder(const std::string& label) const {
    auto state = std::make_shared<detail::EncoderState>();
    state->owner = mOwner;
    state->label = label;
    VkDevice device = mOwner->core->device;
    VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    pool_info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    pool_info.queueFamilyIndex = mOwner->core->queue_family;
    if (VkResult r = vkCreateCommandPool(device, &pool_info, nullptr, &state->pool); r != VK_SUCCESS) {
        // The destructor decides by this handle whether there is a pool to destroy, so it must be
        // null after a failure.
        state->pool = VK_NULL_HANDLE;
        state->fail("create_command_encoder failed: " + detail::vk_result_text(r));
        return CommandEncoder{std::move(state)};
    }
    VkCommandBufferAllocateInfo allocate{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    allocate.commandPool = state->pool;
    allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocate.commandBufferCount = 1;
    if (VkResult r = vkAllocateCommandBuffers(device, &allocate, &state->commands); r != VK_SUCCESS) {
        state->commands = VK_NULL_HANDLE;
        state->fail("create_command_encoder failed: " + detail::vk_result_text(r));
        return CommandEncoder{std::move(state)};
    }
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(state->commands, &begin);
    mOwner->core->name_object(VK_OBJECT_TYPE_COMMAND_BUFFER, reinterpret_cast<std::uint64_t>(state->commands), label);
    // This outer label spans the whole recording and is closed in finish().
    detail::begin_label(*state, label);
    return CommandEncoder{std::move(state)};
}

// A refused nested pass gets a null state, so its methods do nothing. On an encoder that is not
// recording, in_pass stays false and the returned pass ignores calls as well.
ComputePass CommandEncoder::begin_compute_pass(const std::string& label) {
    auto& e = *mState;
    if (e.in_pass) {
        e.fail("begin_compute_pass \"" + label + "\": a pass is already open");
        return ComputePass{nullptr};
    }
    if (detail::recording(e)) {
        detail::begin_label(e, label);
        e.in_pass = true;
        // Bindings do not carry over between passes: the new pass must set its own pipeline and
        // groups before it dispatches.
        e.pipeline.reset();
        e.groups.clear();
    }
    return ComputePass{mState};
}

void CommandEncoder::copy_buffer_to_buffer(const Buffer& source, std::uint64_t source_offset, const Buffer& destination,
                                           std::uint64_t destination_offset, std::uint64_t size) {
    auto& e = *mState;
    // No new error is needed: either creation has already stored one, or finish() has already
    // given its result.
    if (!detail::recording(e)) return;
    const auto fail = [&](const std::string& why) { e.fail("copy_buffer_to_buffer: " + why); };
    if (e.in_pass) return fail("a compute pass is open");
    if (!source || !destination || source.mState->core != e.owner->core || destination.mState->core != e.owner->core)
        return fail("buffer of another device");
    if ((source.usage() & usage::CopySrc) == 0) return fail("\"" + source.label() + "\" is not a copy source");
    if ((destination.usage() & usage::CopyDst) == 0)
        return fail("\"" + destination.label() + "\" is not a copy destination");
    if (size % 4 != 0 || source_offset % 4 != 0 || destination_offset % 4 != 0)
        return fail("offsets and size must be multiples of 4");
    // Subtracting avoids the wrap that offset + size could have in 64 bits, and testing the offset
    // first keeps the difference from going below zero. With a 256-byte buffer and offset 200, 56
    // bytes remain, so a size of 100 is refused.
    if (source_offset > source.size() || size > source.size() - source_offset ||
        destination_offset > destination.size() || size > destination.size() - destination_offset)
        return fail("range out of bounds");
    if (source.mState == destination.mState) return fail("source and destination are the same buffer");
    // Vulkan does not accept a zero-sized copy region. Returning after the checks means an empty
    // copy with bad arguments still reports its error.
    if (size == 0) return;
    VkBufferCopy region{source_offset, destination_offset, size};
    vkCmdCopyBuffer(e.commands, source.mState->buffer, destination.mState->buffer, 1, &region);
    detail::full_barrier(e.commands);
    e.buffers_used.push_back(source.mState);
    e.buffers_used.push_back(destination.mState);
}

Result<CommandBuffer> CommandEncoder::finish() {
    auto& e = *mState;
    if (e.finished) return Error{"finish: encoder \"" + e.label + "\" already finished"};
    // Stored through fail(), so an earlier recording error is the one reported.
    if (e.in_pass) e.fail("finish: a compute pass is still open");
    // Set before the error test, so a failed finish() closes the encoder too and a second call
    // reports "already finished".
    e.finished = true;
    if (!e.error.empty()) return Error{e.error};
    detail::end_label(e);
    detail::full_barrier(e.commands);
    if (VkResult r = vkEndCommandBuffer(e.commands); r != VK_SUCCESS)
        return Error{"finish: " + detail::vk_result_text(r)};
    auto cb = std::make_shared<detail::CommandBufferState>();
    cb->owner = e.owner;
    // Leaving null behind keeps the encoder's destructor from destroying a pool it has given away.
    // If ending the command buffer failed above, the pool is still the encoder's to destroy.
    cb->pool = std::exchange(e.pool, VK_NULL_HANDLE);
    cb->commands = std::exchange(e.commands, VK_NULL_HANDLE);
    cb->keep_alive = std::move(e.keep_alive);
    cb->buffers_used = std::move(e.buffers_used);
    return CommandBuffer{std::move(cb)};
}

// ComputePass -------------------------------------------------------------

ComputePass::ComputePass(std::shared_ptr<detail::EncoderState> encoder) : mEncoder(std::move(encoder)) {}
// The moved-from pass has an empty pointer, so its destructor does not close the pass a second
// time.
ComputePass::ComputePass(ComputePass&& other) noexcept : mEncoder(std::move(other.mEncoder)) {}
ComputePass::~ComputePass() { end(); }

void ComputePass::set_pipeline(const ComputePipeline& pipeline) {
    if (!mEncoder || !mEncoder->in_pass) return;
    auto& e = *mEncoder;
    if (!pipeline.mState || pipeline.mState->core != e.owner->core)
        return e.fail("set_pipeline: pipeline of another device");
    e.pipeline = pipeline.mState;
    // The pipeline member is replaced by the next set_pipeline and cleared by the next pass, while
    // the recorded commands still refer to this pipeline. This list holds it for them.
    e.keep_alive.push_back(pipeline.mState);
    vkCmdBindPipeline(e.commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline.mState->pipeline);
}

// Stores the group without recording anything. Binding needs the pipeline's layout, so it waits
// for the dispatch, and groups may be set before or after the pipeline.
void ComputePass::set_bind_group(std::uint32_t index, const BindGroup& group) {
    if (!mEncoder || !mEncoder->in_pass) return;
    auto& e = *mEncoder;
    if (index >= e.owner->core->limits.max_bind_groups)
        return e.fail("set_bind_group: index " + std::to_string(index) + " beyond the limit");
    if (!group.mState || group.mState->core != e.owner->core)
        return e.fail("set_bind_group: bind group of another device");
    // Skipped slots become null. Setting index 2 first gives three slots with 0 and 1 empty, and a
    // dispatch reports those if its pipeline uses them.
    if (e.groups.size() <= index) e.groups.resize(index + 1);
    e.groups[index] = group.mState;
    e.keep_alive.push_back(group.mState);
}

void ComputePass::dispatch_workgroups(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    dispatch_workgroups_from({0, 0, 0}, x, y, z);
}

void ComputePass::dispatch_workgroups_from(std::array<std::uint32_t, 3> base, std::uint32_t x, std::uint32_t y,
                                           std::uint32_t z) {
    if (!mEncoder || !mEncoder->in_pass) return;
    auto& e = *mEncoder;
    const auto fail = [&](const std::string& why) { e.fail("dispatch_workgroups: " + why); };
    if (!e.pipeline) return fail("no pipeline set");
    const std::uint64_t max = e.owner->core->limits.max_compute_workgroups_per_dimension;
    // The sums are made in 64 bits, because a base of 4294967295 plus 1 would wrap to 0 in 32
    // bits. With a limit of 100, base 60 and count 50 give 110 and are refused.
    if (std::uint64_t{base[0]} + x > max || std::uint64_t{base[1]} + y > max || std::uint64_t{base[2]} + z > max)
        return fail("workgroup count (" + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(z) +
                    ") exceeds the limit of " + std::to_string(max) + " per dimension");
    const auto& layouts = e.pipeline->layout->groups;
    for (std::size_t i = 0; i < layouts.size(); ++i) {
        if (i >= e.groups.size() || !e.groups[i]) return fail("bind group " + std::to_string(i) + " not set");
        const auto& bound = e.groups[i]->layout;
        // Different layout objects are accepted if their entries agree pair by pair in binding and
        // type, since Vulkan treats identically defined set layouts as compatible.
        if (bound != layouts[i]) {
            const auto& a = bound->entries;
            const auto& b = layouts[i]->entries;
            const bool same =
                a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& p, const auto& q) {
                    return p.binding == q.binding && p.type == q.type;
                });
            if (!same) return fail("bind group " + std::to_string(i) + " does not match the pipeline layout");
        }
        vkCmdBindDescriptorSets(e.commands, VK_PIPELINE_BIND_POINT_COMPUTE, e.pipeline->layout->layout,
                                static_cast<std::uint32_t>(i), 1, &e.groups[i]->set, 0, nullptr);
        // A buffer is added again for each dispatch that uses it, so the list can hold duplicates.
        for (const auto& buffer : e.groups[i]->buffers) e.buffers_used.push_back(buffer);
    }
    // Vulkan accepts a non-zero base only with pipelines created for dispatch-base use; a zero
    // base takes the plain call, which has no such condition.
    if (base == std::array<std::uint32_t, 3>{0, 0, 0})
        vkCmdDispatch(e.commands, x, y, z);
    else
        vkCmdDispatchBase(e.commands, base[0], base[1], base[2], x, y, z);
    detail::full_barrier(e.commands);
}

void ComputePass::end() {
    if (!mEncoder || !mEncoder->in_pass) {
        mEncoder.reset();
        return;
    }
    auto& e = *mEncoder;
    detail::end_label(e);
    e.in_pass = false;
    // Released last, because e refers into this state and this may be the final reference. Later
    // calls on the pass, its destructor included, then do nothing.
    mEncoder.reset();
}

} // namespace platform::gpu
