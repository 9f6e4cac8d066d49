#pragma once
// Records of the meta map: the features of one source slot in, one placed
// feature vector out.
#include "core/json/analysis_records.hpp"
#include "core/json/record.hpp"

#include <cstdint>
#include <vector>

namespace meta_map {

struct MetaSourceInput {
    std::uint8_t slot = 0;
    std::vector<std::vector<float>> features;
};

// One non-empty feature vector with where it came from.
struct MetaRow {
    std::vector<float> features;
    std::uint64_t index = 0; // position in its source's list, empty vectors counted
    std::uint8_t slot = 0;
};

struct MetaPointOutput {
    std::uint8_t slot = 0;
    std::uint64_t index = 0;
    analysis_types::Point point{};
};

core::Result<MetaSourceInput> meta_source_input_from_json(std::string_view text);

} // namespace meta_map

template <>
struct core::json::Record<meta_map::MetaSourceInput> {
    using T = meta_map::MetaSourceInput;
    static constexpr std::string_view name = "MetaSourceInput";
    static auto fields() { return std::tuple{field("slot", &T::slot), field("features", &T::features)}; }
};

template <>
struct core::json::Record<meta_map::MetaPointOutput> {
    using T = meta_map::MetaPointOutput;
    static constexpr std::string_view name = "MetaPointOutput";
    static auto fields() {
        return std::tuple{field("slot", &T::slot), field("index", &T::index), field("point", &T::point)};
    }
};
