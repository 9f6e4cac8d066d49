#pragma once
// The limits every device is created with and validated against: the portable
// defaults, whatever more the hardware could do.
#include <cstdint>

namespace platform::gpu {

struct Limits {
    std::uint64_t max_buffer_size = 256ull << 20;
    std::uint64_t max_storage_buffer_binding_size = 128ull << 20;
    std::uint64_t max_uniform_buffer_binding_size = 64ull << 10;
    std::uint32_t max_bind_groups = 4;
    std::uint32_t max_bindings_per_bind_group = 1000;
    std::uint32_t max_storage_buffers_per_stage = 8;
    std::uint32_t max_uniform_buffers_per_stage = 12;
    std::uint32_t max_compute_workgroups_per_dimension = 65535;
    std::uint32_t max_compute_invocations_per_workgroup = 256;
    std::uint32_t max_compute_workgroup_size_x = 256;
    std::uint32_t max_compute_workgroup_size_y = 256;
    std::uint32_t max_compute_workgroup_size_z = 64;
};

inline constexpr Limits kDefaultLimits{};

} // namespace platform::gpu
