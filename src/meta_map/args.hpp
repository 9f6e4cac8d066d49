/*
 * Pairs the argument name "sources" with the member that holds the list of source features.
 */
#pragma once
// Wire arguments of compute_meta_map.
#include "lib/dispatch/args.hpp"
#include "meta_map/records.hpp"

#include <vector>

namespace meta_map {

struct ComputeMetaMapArgs {
    std::vector<MetaSourceInput> sources;
    static auto args() { return std::tuple{lib::arg("sources", &ComputeMetaMapArgs::sources)}; }
};

} // namespace meta_map
