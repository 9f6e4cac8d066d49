#pragma once
// Wire arguments of compute_meta_map.
#include "lib/args.hpp"

#include <vector>

namespace meta_map {

// Replaced by the meta map's own record.
using MetaSourceInput = lib::Placeholder<"MetaSourceInput">;

struct ComputeMetaMapArgs {
    std::vector<MetaSourceInput> sources;
    static auto args() { return std::tuple{lib::arg("sources", &ComputeMetaMapArgs::sources)}; }
};

} // namespace meta_map
