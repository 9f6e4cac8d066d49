// Shader modules, bind-group layouts, pipeline layouts, compute pipelines and
// bind groups.
#include <algorithm>
#include <set>

#include "platform/gpu/internal.hpp"

namespace platform::gpu {

namespace detail {

// The body runs before the members are destroyed, so core still gives the device here and in the
// destructors below. A null handle marks a state whose creation failed before Vulkan gave an
// object, and then there is nothing to destroy.
ShaderModuleState::~ShaderModuleState() {
    if (module != VK_NULL_HANDLE) vkDestroyShaderModule(core->device, module, nullptr);
}
BindGroupLayoutState::~BindGroupLayoutState() {
    if (layout != VK_NULL_HANDLE) vkDestroyDescriptorSetLayout(core->device, layout, nullptr);
}
PipelineLayoutState::~PipelineLayoutState() {
    if (layout != VK_NULL_HANDLE) vkDestroyPipelineLayout(core->device, layout, nullptr);
}
ComputePipelineState::~ComputePipelineState() {
    if (pipeline != VK_NULL_HANDLE) vkDestroyPipeline(core->device, pipeline, nullptr);
}
// The descriptor set needs no free call of its own: destroying the pool it was allocated from
// frees it too. This also covers a set allocation that failed after the pool was made.
BindGroupState::~BindGroupState() {
    if (pool != VK_NULL_HANDLE) vkDestroyDescriptorPool(core->device, pool, nullptr);
}

namespace {

constexpr std::uint32_t kSpirvMagic = 0x07230203;
constexpr std::uint32_t kOpEntryPoint = 15;
constexpr std::uint32_t kOpExecutionMode = 16;
constexpr std::uint32_t kExecutionModelGLCompute = 5;
constexpr std::uint32_t kExecutionModeLocalSize = 17;

// Reads the compute entry points and their workgroup sizes, so that a wrong
// entry name or an oversized workgroup is an error here, not in the driver.
Result<std::vector<ShaderModuleState::EntryPoint>> read_entry_points(std::span<const std::uint32_t> words) {
    // Five words are the fixed SPIR-V header, with instructions following from word 5. A module
    // stored in the other byte order shows its magic number reversed and is refused as well.
    if (words.size() < 5 || words[0] != kSpirvMagic) return Error{"not a SPIR-V module"};
    std::vector<ShaderModuleState::EntryPoint> entries;
    std::size_t at = 5;
    while (at < words.size()) {
        // The first word of an instruction holds its length in words in the upper half and the
        // opcode in the lower: 0x0005000f is an entry point of 5 words.
        const std::uint32_t count = words[at] >> 16;
        const std::uint32_t opcode = words[at] & 0xffff;
        // A length of zero would keep the loop at the same word for ever, and one that runs past
        // the end would let the reads below leave the span.
        if (count == 0 || at + count > words.size()) return Error{"malformed SPIR-V module"};
        // Four words is the shortest entry point: the opcode word, execution model, function id
        // and at least one word of name. Entry points of other execution models are skipped.
        if (opcode == kOpEntryPoint && count >= 4 && words[at + 1] == kExecutionModelGLCompute) {
            ShaderModuleState::EntryPoint entry;
            entry.id = words[at + 2];
            const char* text = reinterpret_cast<const char*>(&words[at + 3]);
            // The name is packed four characters to a word and ends at a null; interface ids may
            // follow it. For "main" in a 5-word instruction, max_chars is (5 - 3) * 4 = 8 and the
            // find stops at index 4. Without a null the name ends with the instruction.
            const std::size_t max_chars = (count - 3) * 4;
            entry.name.assign(text, std::find(text, text + max_chars, '\0'));
            entries.push_back(std::move(entry));
        } else if (opcode == kOpExecutionMode && count >= 6 && words[at + 2] == kExecutionModeLocalSize) {
            // SPIR-V places execution modes after all entry points, so the entries sought are
            // already collected. Two names may share one function id, which is why the loop goes
            // on after a match.
            for (auto& entry : entries) {
                if (entry.id != words[at + 1]) continue;
                for (int i = 0; i < 3; ++i) entry.local_size[i] = words[at + 3 + i];
                entry.local_size_known = true;
            }
        }
        at += count;
    }
    // A module with no compute entry point gives an empty list, not an error;
    // create_compute_pipeline then refuses whatever name is asked of it.
    return entries;
}

} // namespace
} // namespace detail

const std::string& ShaderModule::label() const { return mState->label; }
const std::string& BindGroupLayout::label() const { return mState->label; }
const std::string& PipelineLayout::label() const { return mState->label; }
const std::string& ComputePipeline::label() const { return mState->label; }
const std::string& BindGroup::label() const { return mState->label; }

Result<ShaderModule> Device::create_shader_module(const std::string& label,
                                                  std::span<const std::uint32_t> spirv) const {
    const auto fail = [&](const std::string& why) {
        return Error{"create_shader_module failed for \"" + label + "\": " + why};
    };
    auto entries = detail::read_entry_points(spirv);
    if (!entries) return fail(entries.error());
    auto state = std::make_shared<detail::ShaderModuleState>();
    state->core = mOwner->core;
    state->label = label;
    state->compute_entry_points = std::move(entries.value());
    VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    info.codeSize = spirv.size_bytes();
    info.pCode = spirv.data();
    if (VkResult r = vkCreateShaderModule(mOwner->core->device, &info, nullptr, &state->module); r != VK_SUCCESS) {
        // After a failed call the handle is set to null so that the state's destructor, which runs
        // on the return below, does not pass it to Vulkan. The other create calls do the same.
        state->module = VK_NULL_HANDLE;
        return fail(detail::vk_result_text(r));
    }
    mOwner->core->name_object(VK_OBJECT_TYPE_SHADER_MODULE, reinterpret_cast<std::uint64_t>(state->module), label);
    return ShaderModule{std::move(state)};
}

Result<BindGroupLayout> Device::create_bind_group_layout(const std::string& label,
                                                         const std::vector<BindGroupLayoutEntry>& entries) const {
    const auto fail = [&](const std::string& why) {
        return Error{"create_bind_group_layout failed for \"" + label + "\": " + why};
    };
    const Limits& limits = mOwner->core->limits;
    std::set<std::uint32_t> seen;
    std::uint32_t storage = 0, uniform = 0;
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    for (const auto& entry : entries) {
        if (!seen.insert(entry.binding).second) return fail("binding " + std::to_string(entry.binding) + " repeated");
        if (entry.binding >= limits.max_bindings_per_bind_group)
            return fail("binding " + std::to_string(entry.binding) + " beyond the limit");
        VkDescriptorSetLayoutBinding binding{};
        binding.binding = entry.binding;
        binding.descriptorCount = 1;
        binding.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
        if (entry.type == BindingType::Uniform) {
            binding.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
            ++uniform;
        } else {
            // Whatever is not Uniform becomes a storage buffer here, and create_bind_group draws
            // the same line; a new BindingType needs a branch in both.
            binding.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
            ++storage;
        }
        bindings.push_back(binding);
    }
    // The limits are inclusive: by default 8 storage buffers in this layout pass and 9 fail.
    if (storage > limits.max_storage_buffers_per_stage) return fail("too many storage buffers");
    if (uniform > limits.max_uniform_buffers_per_stage) return fail("too many uniform buffers");

    auto state = std::make_shared<detail::BindGroupLayoutState>();
    state->core = mOwner->core;
    state->label = label;
    // The entries are kept because the Vulkan object cannot be asked for them; create_bind_group
    // looks up binding numbers and types here.
    state->entries = entries;
    VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    info.bindingCount = static_cast<std::uint32_t>(bindings.size());
    info.pBindings = bindings.data();
    if (VkResult r = vkCreateDescriptorSetLayout(mOwner->core->device, &info, nullptr, &state->layout);
        r != VK_SUCCESS) {
        state->layout = VK_NULL_HANDLE;
        return fail(detail::vk_result_text(r));
    }
    mOwner->core->name_object(VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT, reinterpret_cast<std::uint64_t>(state->layout),
                              label);
    return BindGroupLayout{std::move(state)};
}

Result<PipelineLayout> Device::create_pipeline_layout(const std::string& label,
                                                      const std::vector<BindGroupLayout>& bind_group_layouts) const {
    const auto fail = [&](const std::string& why) {
        return Error{"create_pipeline_layout failed for \"" + label + "\": " + why};
    };
    if (bind_group_layouts.size() > mOwner->core->limits.max_bind_groups) return fail("too many bind groups");
    auto state = std::make_shared<detail::PipelineLayoutState>();
    state->core = mOwner->core;
    state->label = label;
    std::vector<VkDescriptorSetLayout> layouts;
    for (const auto& group : bind_group_layouts) {
        // The null test must come first, as an empty handle has no core to compare. Objects of one
        // Vulkan device must not be used with another, so the calls below also compare the owner
        // of the handles they take.
        if (!group.mState || group.mState->core != mOwner->core) return fail("bind-group layout of another device");
        // Position in the list is the set number: the first layout becomes set 0 of the shader,
        // the second set 1.
        layouts.push_back(group.mState->layout);
        state->groups.push_back(group.mState);
    }
    VkPipelineLayoutCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    info.setLayoutCount = static_cast<std::uint32_t>(layouts.size());
    info.pSetLayouts = layouts.data();
    if (VkResult r = vkCreatePipelineLayout(mOwner->core->device, &info, nullptr, &state->layout); r != VK_SUCCESS) {
        state->layout = VK_NULL_HANDLE;
        return fail(detail::vk_result_text(r));
    }
    mOwner->core->name_object(VK_OBJECT_TYPE_PIPELINE_LAYOUT, reinterpret_cast<std::uint64_t>(state->layout), label);
    return PipelineLayout{std::move(state)};
}

Result<ComputePipeline> Device::create_compute_pipeline(const std::string& label, const PipelineLayout& layout,
                                                        const ShaderModule& module,
                                                        const std::string& entry_point) const {
    const auto fail = [&](const std::string& why) {
        return Error{"create_compute_pipeline failed for \"" + label + "\": " + why};
    };
    if (!layout.mState || layout.mState->core != mOwner->core) return fail("pipeline layout of another device");
    if (!module.mState || module.mState->core != mOwner->core) return fail("shader module of another device");
    const auto& entries = module.mState->compute_entry_points;
    auto entry = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.name == entry_point; });
    if (entry == entries.end()) return fail("no compute entry point \"" + entry_point + "\"");
    const Limits& limits = mOwner->core->limits;
    // Widened before multiplying, as 65536 * 65536 would wrap to 0 in 32 bits. Three huge axes
    // could still overflow 64, but the axis tests come first and refuse them. The product needs
    // its own test: 16 * 16 * 2 fits each axis but makes 512 invocations, over the default 256.
    const std::uint64_t invocations = std::uint64_t{entry->local_size[0]} * entry->local_size[1] * entry->local_size[2];
    if (entry->local_size[0] > limits.max_compute_workgroup_size_x ||
        entry->local_size[1] > limits.max_compute_workgroup_size_y ||
        entry->local_size[2] > limits.max_compute_workgroup_size_z ||
        invocations > limits.max_compute_invocations_per_workgroup)
        return fail("workgroup size beyond the limits");

    auto state = std::make_shared<detail::ComputePipelineState>();
    state->core = mOwner->core;
    state->label = label;
    // Only the layout is kept with the pipeline. Vulkan lets a shader module be destroyed once the
    // pipeline made from it exists, so the caller may drop the module.
    state->layout = layout.mState;
    VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    info.flags = VK_PIPELINE_CREATE_DISPATCH_BASE_BIT; // allows dispatch_workgroups_from
    info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = module.mState->module;
    info.stage.pName = entry->name.c_str();
    info.layout = layout.mState->layout;
    if (VkResult r =
            vkCreateComputePipelines(mOwner->core->device, VK_NULL_HANDLE, 1, &info, nullptr, &state->pipeline);
        r != VK_SUCCESS) {
        state->pipeline = VK_NULL_HANDLE;
        return fail(detail::vk_result_text(r));
    }
    mOwner->core->name_object(VK_OBJECT_TYPE_PIPELINE, reinterpret_cast<std::uint64_t>(state->pipeline), label);
    return ComputePipeline{std::move(state)};
}

Result<BindGroup> Device::create_bind_group(const std::string& label, const BindGroupLayout& layout,
                                            const std::vector<BindGroupEntry>& entries) const {
    const auto fail = [&](const std::string& why) {
        return Error{"create_bind_group failed for \"" + label + "\": " + why};
    };
    if (!layout.mState || layout.mState->core != mOwner->core) return fail("bind-group layout of another device");
    const auto& wanted = layout.mState->entries;
    if (entries.size() != wanted.size()) return fail("entry count differs from the layout");
    const Limits& limits = mOwner->core->limits;

    auto state = std::make_shared<detail::BindGroupState>();
    state->core = mOwner->core;
    state->label = label;
    state->layout = layout.mState;

    // Both vectors get their full size at once, because each write points at its element of infos;
    // growing infos in the loop would move the elements and leave those pointers dangling.
    std::vector<VkDescriptorBufferInfo> infos(entries.size());
    std::vector<VkWriteDescriptorSet> writes(entries.size());
    std::uint32_t storage = 0, uniform = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        auto slot =
            std::find_if(wanted.begin(), wanted.end(), [&](const auto& w) { return w.binding == entry.binding; });
        if (slot == wanted.end()) return fail("binding " + std::to_string(entry.binding) + " not in the layout");
        if (!entry.buffer || entry.buffer.mState->core != mOwner->core)
            return fail("binding " + std::to_string(entry.binding) + " has no buffer of this device");
        const auto& buffer = *entry.buffer.mState;
        const bool is_uniform = slot->type == BindingType::Uniform;
        const BufferUsages need = is_uniform ? usage::Uniform : usage::Storage;
        if ((buffer.usage & need) == 0)
            return fail("buffer \"" + buffer.label + "\" lacks the usage of binding " + std::to_string(entry.binding));
        const std::uint64_t max =
            is_uniform ? limits.max_uniform_buffer_binding_size : limits.max_storage_buffer_binding_size;
        // The whole buffer is bound, from offset 0, so its full size is held against the limit. By
        // default a uniform buffer of 65536 bytes passes and one of 65537 fails.
        if (buffer.size > max)
            return fail("buffer \"" + buffer.label + "\" of " + std::to_string(buffer.size) +
                        " bytes exceeds the binding limit of " + std::to_string(max));
        if (buffer.size == 0) return fail("buffer \"" + buffer.label + "\" is empty");
        (is_uniform ? uniform : storage)++;
        infos[i] = VkDescriptorBufferInfo{buffer.buffer, 0, buffer.size};
        // dstSet stays null for now: the set is allocated only after the loop, when the counts for
        // its pool are known.
        writes[i] = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        writes[i].dstBinding = entry.binding;
        writes[i].descriptorCount = 1;
        writes[i].descriptorType = is_uniform ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        writes[i].pBufferInfo = &infos[i];
        state->buffers.push_back(entry.buffer.mState);
    }

    std::vector<VkDescriptorPoolSize> sizes;
    // A type with no bindings is left out, as Vulkan requires a pool size to have at least one
    // descriptor. Two storage buffers and a uniform one give sizes of 2 and 1.
    if (storage) sizes.push_back({VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, storage});
    if (uniform) sizes.push_back({VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, uniform});
    VkDescriptorPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    // Each bind group has a pool of its own, with room for exactly one set, so groups share no
    // pool and no set has to be freed singly.
    pool_info.maxSets = 1;
    pool_info.poolSizeCount = static_cast<std::uint32_t>(sizes.size());
    pool_info.pPoolSizes = sizes.data();
    VkDevice device = mOwner->core->device;
    if (VkResult r = vkCreateDescriptorPool(device, &pool_info, nullptr, &state->pool); r != VK_SUCCESS) {
        state->pool = VK_NULL_HANDLE;
        return fail(detail::vk_result_text(r));
    }
    VkDescriptorSetAllocateInfo allocate{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    allocate.descriptorPool = state->pool;
    allocate.descriptorSetCount = 1;
    allocate.pSetLayouts = &layout.mState->layout;
    // On failure the state's destructor still destroys the pool, so nothing more is undone here.
    if (VkResult r = vkAllocateDescriptorSets(device, &allocate, &state->set); r != VK_SUCCESS)
        return fail(detail::vk_result_text(r));
    for (auto& write : writes) write.dstSet = state->set;
    vkUpdateDescriptorSets(device, static_cast<std::uint32_t>(writes.size()), writes.data(), 0, nullptr);
    mOwner->core->name_object(VK_OBJECT_TYPE_DESCRIPTOR_SET, reinterpret_cast<std::uint64_t>(state->set), label);
    return BindGroup{std::move(state)};
}

} // namespace platform::gpu
