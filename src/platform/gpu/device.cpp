// Device, queue, buffers and read mappings.
#include <cstring>
#include <utility>

#include "platform/gpu/internal.hpp"

namespace platform::gpu {

// Creates a logical device's buffers, sends recorded commands to its queue and hands finished
// results back to the CPU. Buffers start zeroed or filled with given bytes; submit() stamps the
// buffers a batch uses with a serial, and map_async() parks a callback until poll_wait() sees that
// serial completed. The shared DeviceOwner holds the in-flight list, the pending maps, the pending
// zero-fills and the last failure, accessed under its mutex. User callbacks run with that mutex
// released. To read data back: submit, map_async, poll_wait, mapped_range, then unmap before the
// buffer is used in another submit.
const char* name(MapError error) {
    switch (error) {
        case MapError::DeviceLost: return "DeviceLost";
        case MapError::SubmitFailed: return "SubmitFailed";
        case MapError::InvalidUsage: return "InvalidUsage";
        case MapError::OutOfRange: return "OutOfRange";
        case MapError::AlreadyPending: return "AlreadyPending";
        case MapError::AlreadyMapped: return "AlreadyMapped";
        case MapError::Destroyed: return "Destroyed";
    }
    return "Unknown";
}

namespace detail {

// Makes shader, transfer and host writes recorded earlier visible to the reads and writes that
// follow. It covers all stages and all memory, so callers need not track single buffers, at the
// cost of letting no work overlap across it.
void full_barrier(VkCommandBuffer commands) {
    VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_HOST_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_UNIFORM_READ_BIT |
                            VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1,
                         &barrier, 0, nullptr, 0, nullptr);
}

// Frees what one submission held. The caller must first know the GPU has finished with it, because
// clearing keep_alive can drop the last reference to a buffer and destroy it. Handles are nulled,
// so a second call destroys nothing twice.
void DeviceOwner::retire(Submission& submission) {
    VkDevice device = core->device;
    if (submission.fence != VK_NULL_HANDLE) vkDestroyFence(device, submission.fence, nullptr);
    if (submission.pool != VK_NULL_HANDLE) vkDestroyCommandPool(device, submission.pool, nullptr);
    submission.fence = VK_NULL_HANDLE;
    submission.pool = VK_NULL_HANDLE;
    submission.keep_alive.clear();
    // Only ever raises the mark: retiring serial 3 when 5 is already completed leaves it at 5.
    if (submission.serial > completed_serial) completed_serial = submission.serial;
}

// Waits for the queue to go idle, since fences, pools and buffers must not be destroyed while the
// GPU uses them, then retires every submission and cancels the maps still pending.
DeviceOwner::~DeviceOwner() {
    // Declared outside the locked block so that the callbacks, which may own arbitrary state, are
    // destroyed after the mutex is released.
    std::vector<MapCallback> dropped;
    {
        std::lock_guard lock(mutex);
        if (!in_flight.empty()) vkQueueWaitIdle(core->queue);
        for (auto& submission : in_flight) retire(submission);
        in_flight.clear();
        for (auto& weak : pending_maps) {
            if (auto buffer = weak.lock(); buffer && buffer->map_state == MapState::Pending) {
                buffer->map_state = MapState::Unmapped;
                dropped.push_back(std::move(buffer->pending_callback));
                buffer->pending_callback = nullptr;
            }
        }
        pending_maps.clear();
    }
    // Destroyed here, never called: whoever waits on them learns the mapping was dropped.
    dropped.clear();
}

// Needs no unmap call, as freeing Vulkan memory also ends its host mapping. The null checks let a
// half-built buffer from a failed make_buffer() clean up after itself.
BufferState::~BufferState() {
    if (core && core->device != VK_NULL_HANDLE) {
        if (buffer != VK_NULL_HANDLE) vkDestroyBuffer(core->device, buffer, nullptr);
        if (memory != VK_NULL_HANDLE) vkFreeMemory(core->device, memory, nullptr);
    }
}

namespace {

// Returns the first memory type allowed by type_bits that has all required and all preferred
// flags, else the first with just the required ones, else nothing. With type_bits 0b110, type 0 is
// skipped; if type 1 has only the required flags and type 2 has both sets, 1 is remembered but 2
// is returned.
std::optional<std::uint32_t> find_memory_type(const VkPhysicalDeviceMemoryProperties& memory, std::uint32_t type_bits,
                                              VkMemoryPropertyFlags required, VkMemoryPropertyFlags preferred) {
    std::optional<std::uint32_t> fallback;
    for (std::uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
        if ((type_bits & (1u << i)) == 0) continue;
        VkMemoryPropertyFlags flags = memory.memoryTypes[i].propertyFlags;
        if ((flags & required) != required) continue;
        if ((flags & preferred) == preferred) return i;
        if (!fallback) fallback = i;
    }
    return fallback;
}

// How the CPU will touch the memory: None asks for no host access, Write is for filling at
// creation, Read is for mapping results back.
enum class HostAccess { None, Write, Read };

// Builds the Vulkan buffer, its memory and, where the memory type allows, a lasting host mapping.
// Contents are left undefined; the callers fill or zero them. An early return after the state
// exists leaks nothing, because ~BufferState destroys the handles made so far.
Result<Buffer> make_buffer(const std::shared_ptr<DeviceOwner>& owner, const std::string& label, std::uint64_t size,
                           BufferUsages usage, HostAccess host) {
    const auto fail = [&](const std::string& why) {
        return Error{"create_buffer failed for \"" + label + "\": " + why};
    };
    const DeviceCore& core = *owner->core;
    if (size > core.limits.max_buffer_size)
        return fail("size " + std::to_string(size) + " exceeds the limit of " +
                    std::to_string(core.limits.max_buffer_size) + " bytes");
    // MapRead alone or with CopyDst passes; MapRead with Storage, for example, is refused.
    if ((usage & usage::MapRead) != 0 && (usage & ~(usage::MapRead | usage::CopyDst)) != 0)
        return fail("a map-read buffer may only be a copy destination");
    if (usage == 0) return fail("no usage given");

    // Transfer use is always enabled, whatever the caller asked for: the zero-fill in
    // Queue::submit() needs the buffer to be a transfer destination.
    VkBufferUsageFlags vk_usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    if (usage & usage::Storage) vk_usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    if (usage & usage::Uniform) vk_usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;

    auto state = std::make_shared<BufferState>();
    state->core = owner->core;
    // Held weakly, so a buffer can outlive the DeviceOwner; map_async(), mapped_range() and
    // unmap() must therefore lock it and cope with null.
    state->owner = owner;
    state->label = label;
    state->size = size;
    state->usage = usage;

    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    // Vulkan has no empty buffers; the logical size stays 0.
    info.size = size < 4 ? 4 : (size + 3) / 4 * 4;
    info.usage = vk_usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (VkResult r = vkCreateBuffer(core.device, &info, nullptr, &state->buffer); r != VK_SUCCESS) {
        // The handle is not meaningful after a failed call, so it is reset to keep the destructor
        // from destroying it.
        state->buffer = VK_NULL_HANDLE;
        return fail(vk_result_text(r));
    }
    VkMemoryRequirements requirements;
    vkGetBufferMemoryRequirements(core.device, state->buffer, &requirements);

    VkMemoryPropertyFlags required = 0;
    VkMemoryPropertyFlags preferred = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    // Coherent memory spares explicit flush and invalidate calls. For reading back, cached memory
    // is preferred because CPU reads from uncached memory are slow.
    if (host == HostAccess::Read) {
        required = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
        preferred = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
    } else if (host == HostAccess::Write) {
        required = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    }
    auto type = find_memory_type(core.memory, requirements.memoryTypeBits, required, preferred);
    if (!type) return fail("no suitable memory type");

    VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    allocate.allocationSize = requirements.size;
    allocate.memoryTypeIndex = *type;
    if (VkResult r = vkAllocateMemory(core.device, &allocate, nullptr, &state->memory); r != VK_SUCCESS) {
        state->memory = VK_NULL_HANDLE;
        return fail(vk_result_text(r));
    }
    if (VkResult r = vkBindBufferMemory(core.device, state->buffer, state->memory, 0); r != VK_SUCCESS)
        return fail(vk_result_text(r));
    // Mapped once and kept for the life of the memory; map_async() and unmap() change only the
    // state, not this pointer. Device-local memory can also be host-visible, so a buffer made with
    // HostAccess::None may get a mapping too.
    if (core.memory.memoryTypes[*type].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) {
        if (VkResult r = vkMapMemory(core.device, state->memory, 0, VK_WHOLE_SIZE, 0, &state->host); r != VK_SUCCESS)
            return fail(vk_result_text(r));
    }
    core.name_object(VK_OBJECT_TYPE_BUFFER, reinterpret_cast<std::uint64_t>(state->buffer), label);
    return Buffer{std::move(state)};
}

} // namespace
} // namespace detail

// Device ------------------------------------------------------------------

const std::string& Device::label() const { return mOwner->core->label; }
const AdapterInfo& Device::adapter_info() const { return mOwner->core->adapter_info; }
const Limits& Device::limits() const { return mOwner->core->limits; }
Queue Device::queue() const { return Queue{mOwner}; }

// Returns a buffer that reads as zero, either cleared here or queued for clearing ahead of the
// next submitted commands.
Result<Buffer> Device::create_buffer(const BufferDescriptor& descriptor) const {
    const bool readable = (descriptor.usage & usage::MapRead) != 0;
    auto made = detail::make_buffer(mOwner, descriptor.label, descriptor.size, descriptor.usage,
                                    readable ? detail::HostAccess::Read : detail::HostAccess::None);
    if (!made) return made;
    auto& state = *made.value().mState;
    // Tests the mapping rather than `readable`, since a buffer that is not readable may still have
    // landed in host-visible memory.
    if (state.host != nullptr) {
        std::memset(state.host, 0, static_cast<std::size_t>(state.size));
    } else {
        std::lock_guard lock(mOwner->mutex);
        mOwner->pending_zero.push_back(made.value().mState);
    }
    return made;
}

// Copies the contents straight in, without a staging buffer or a submit. HostAccess::Write
// guarantees a coherent mapping, so `host` is set and no flush is needed.
Result<Buffer> Device::create_buffer_init(const std::string& label, std::span<const std::byte> contents,
                                          BufferUsages usage) const {
    auto made = detail::make_buffer(mOwner, label, contents.size(), usage, detail::HostAccess::Write);
    if (!made) return made;
    // An empty span may carry a null pointer, which must not reach memcpy.
    if (!contents.empty()) std::memcpy(made.value().mState->host, contents.data(), contents.size());
    return made;
}

// Blocks until every submission in flight has finished, then settles the pending maps and runs
// their callbacks on the calling thread. The mutex is held during the wait, so submit() and
// map_async() on other threads block until it ends.
Result<void> Device::poll_wait() const {
    std::vector<std::pair<MapCallback, std::optional<MapError>>> ready;
    std::optional<MapError> failure;
    {
        std::lock_guard lock(mOwner->mutex);
        VkDevice device = mOwner->core->device;
        for (auto& submission : mOwner->in_flight) {
            VkResult r = vkWaitForFences(device, 1, &submission.fence, VK_TRUE, UINT64_MAX);
            // Any failed wait counts as a lost device. The submission is still retired, so its
            // serial completes and maps waiting on it get the error instead of hanging.
            if (r != VK_SUCCESS) mOwner->failure = MapError::DeviceLost;
            mOwner->retire(submission);
        }
        mOwner->in_flight.clear();
        failure = mOwner->failure;

        std::vector<std::weak_ptr<detail::BufferState>> still_pending;
        for (auto& weak : mOwner->pending_maps) {
            auto buffer = weak.lock();
            // Drops entries whose buffer is gone or was unmapped meanwhile, as unmap() leaves its
            // entry in the list. If a buffer was unmapped and mapped again it is listed twice; the
            // first entry settles it and the second is skipped here.
            if (!buffer || buffer->map_state != detail::MapState::Pending) continue;
            // A buffer last used by serial 4 stays pending while completed_serial is 3, because
            // the GPU may still be writing it.
            if (buffer->last_serial > mOwner->completed_serial) {
                still_pending.push_back(weak);
                continue;
            }
            // After a failure the buffer goes back to Unmapped, so mapped_range() yields nothing
            // instead of unreliable contents.
            buffer->map_state = failure ? detail::MapState::Unmapped : detail::MapState::Mapped;
            ready.emplace_back(std::move(buffer->pending_callback), failure);
            buffer->pending_callback = nullptr;
        }
        mOwner->pending_maps = std::move(still_pending);
    }
    // Run after the lock is released, so a callback can call mapped_range() or unmap(), which take
    // the same mutex. An empty optional means success.
    for (auto& [callback, error] : ready)
        if (callback) callback(error);
    if (failure) return Error{failure == MapError::DeviceLost ? "device lost" : "a submission failed"};
    return {};
}

// Queue -------------------------------------------------------------------

Result<void> Queue::submit(CommandBuffer commands) const {
    // The checks come before any change, so a refused command buffer keeps its commands and pool.
    auto& cb = commands.mState;
    if (!cb || cb->commands == VK_NULL_HANDLE) return Error{"submit failed: empty command buffer"};
    if (cb->owner != mOwner) return Error{"submit failed: command buffer of another device"};
    std::lock_guard lock(mOwner->mutex);
    if (cb->submitted) return Error{"submit failed: command buffer already submitted"};
    // The GPU must not touch a buffer the CPU is reading or waiting to read; unmap() has to come
    // first.
    for (const auto& buffer : cb->buffers_used)
        if (buffer->map_state != detail::MapState::Unmapped)
            return Error{"submit failed: buffer \"" + buffer->label + "\" is mapped or being mapped"};
    if (mOwner->failure == MapError::DeviceLost) return Error{"submit failed: device lost"};

    VkDevice device = mOwner->core->device;
    std::vector<VkCommandBuffer> batch;

    // Zero-fill buffers that have no host mapping before their first use.
    std::vector<std::shared_ptr<detail::BufferState>> zeroed;
    // Takes every buffer still awaiting its zero-fill, not just those used by these commands.
    // Buffers already released are skipped, and the strong references keep the rest alive through
    // the submit.
    for (auto& weak : mOwner->pending_zero)
        if (auto buffer = weak.lock()) zeroed.push_back(std::move(buffer));
    VkCommandBuffer zero_commands = VK_NULL_HANDLE;
    if (!zeroed.empty()) {
        VkCommandBufferAllocateInfo allocate{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        // Allocated from the caller's pool, so retiring the submission frees both command buffers
        // together.
        allocate.commandPool = cb->pool;
        allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        allocate.commandBufferCount = 1;
        if (VkResult r = vkAllocateCommandBuffers(device, &allocate, &zero_commands); r != VK_SUCCESS)
            return Error{"submit failed: " + detail::vk_result_text(r)};
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(zero_commands, &begin);
        for (const auto& buffer : zeroed) vkCmdFillBuffer(zero_commands, buffer->buffer, 0, VK_WHOLE_SIZE, 0);
        // Without this barrier the caller's commands could run before or during the fills and have
        // their results overwritten with zeros.
        detail::full_barrier(zero_commands);
        if (VkResult r = vkEndCommandBuffer(zero_commands); r != VK_SUCCESS)
            return Error{"submit failed: " + detail::vk_result_text(r)};
        batch.push_back(zero_commands);
    }
    // Must follow the zero-fill in the batch, as the barrier orders only what is submitted after
    // it.
    batch.push_back(cb->commands);

    VkFenceCreateInfo fence_info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    VkFence fence = VK_NULL_HANDLE;
    if (VkResult r = vkCreateFence(device, &fence_info, nullptr, &fence); r != VK_SUCCESS)
        return Error{"submit failed: " + detail::vk_result_text(r)};
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.commandBufferCount = static_cast<std::uint32_t>(batch.size());
    submit.pCommandBuffers = batch.data();
    if (VkResult r = vkQueueSubmit(mOwner->core->queue, 1, &submit, fence); r != VK_SUCCESS) {
        vkDestroyFence(device, fence, nullptr);
        // Remembered so that poll_wait() can report it to pending maps. Only DeviceLost makes
        // later submits fail at once.
        mOwner->failure = r == VK_ERROR_DEVICE_LOST ? MapError::DeviceLost : MapError::SubmitFailed;
        return Error{"submit failed: " + detail::vk_result_text(r)};
    }
    // Cleared only once the queue has accepted the fills; after an earlier error return the list
    // is intact and the next submit tries again.
    mOwner->pending_zero.clear();

    detail::Submission submission;
    submission.serial = mOwner->next_serial++;
    submission.fence = fence;
    // The pool now belongs to the submission and is destroyed in retire(), so the command buffer
    // must no longer refer to it.
    submission.pool = std::exchange(cb->pool, VK_NULL_HANDLE);
    cb->commands = VK_NULL_HANDLE;
    cb->submitted = true;
    submission.keep_alive = std::move(cb->keep_alive);
    for (auto& buffer : cb->buffers_used) {
        // Links the buffer to this submission: a later map_async() on it is not granted until this
        // serial has completed.
        buffer->last_serial = submission.serial;
        submission.keep_alive.push_back(buffer);
    }
    // These may not appear in buffers_used, yet the GPU writes to them, so they too must outlive
    // the submission.
    for (auto& buffer : zeroed) submission.keep_alive.push_back(buffer);
    cb->buffers_used.clear();
    mOwner->in_flight.push_back(std::move(submission));
    return {};
}

// Buffer ------------------------------------------------------------------

const std::string& Buffer::label() const { return mState->label; }
std::uint64_t Buffer::size() const { return mState->size; }
BufferUsages Buffer::usage() const { return mState->usage; }

// Requests read access. A valid request only queues the callback, and a later poll_wait() calls
// it. A refused request calls it before returning, on the caller's thread and outside the lock;
// the existing mapping or pending request is left as it was.
void Buffer::map_async(MapCallback callback) const {
    auto owner = mState->owner.lock();
    if (!owner) {
        if (callback) callback(MapError::Destroyed);
        return;
    }
    std::optional<MapError> error;
    {
        std::lock_guard lock(owner->mutex);
        if ((mState->usage & usage::MapRead) == 0 || mState->host == nullptr)
            error = MapError::InvalidUsage;
        else if (mState->map_state == detail::MapState::Pending)
            error = MapError::AlreadyPending;
        else if (mState->map_state == detail::MapState::Mapped)
            error = MapError::AlreadyMapped;
        else {
            mState->map_state = detail::MapState::Pending;
            mState->pending_callback = std::move(callback);
            // The list holds a weak reference, so a pending map does not keep the buffer alive; if
            // it is released first, poll_wait() drops the entry.
            owner->pending_maps.push_back(mState);
            return;
        }
    }
    if (callback) callback(error);
}

// Gives the logical size without the padding added at creation. The span points into the buffer's
// own memory, so it must not be used after unmap() or once the buffer is gone. An empty span means
// not mapped, device owner gone, or a buffer of size 0.
std::span<const std::byte> Buffer::mapped_range() const {
    auto owner = mState->owner.lock();
    if (!owner) return {};
    std::lock_guard lock(owner->mutex);
    if (mState->map_state != detail::MapState::Mapped) return {};
    return {static_cast<const std::byte*>(mState->host), static_cast<std::size_t>(mState->size)};
}

// Ends a mapping or cancels a pending one; on an unmapped buffer it changes nothing.
void Buffer::unmap() const {
    auto owner = mState->owner.lock();
    if (!owner) return;
    // Outlives the locked block, so a cancelled callback is destroyed, without being called, after
    // the mutex is released.
    MapCallback dropped;
    {
        std::lock_guard lock(owner->mutex);
        if (mState->map_state == detail::MapState::Pending) dropped = std::move(mState->pending_callback);
        mState->pending_callback = nullptr;
        mState->map_state = detail::MapState::Unmapped;
    }
}

} // namespace platform::gpu
