/*
 * Checks how feature rows become two-dimensional points, first by calling the function directly,
 * then through its JSON records, and last through a registered command. Rows come from a seeded
 * formula, so order, origin and range are tested without stored data. The direct calls settle
 * empty rows, uneven lengths and row counts; the command test only confirms that the result leaves
 * as a JSON array.
 */
#include "meta_map/meta_map.hpp"

#include "lib/dispatch/dispatcher.hpp"
#include "lib/dispatch/registry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <future>

namespace meta_map {
void register_commands(lib::Registry& registry);
}

namespace {

using namespace meta_map;

// The same seed repeats the same values, and a shorter vector is a prefix of a longer one.
std::vector<float> vec(std::size_t len, int seed) {
    std::vector<float> v(len);
    for (std::size_t j = 0; j < len; ++j)
        v[j] = static_cast<float>(std::sin(0.9 * seed + 0.37 * static_cast<double>(j)) * (1.0 + j) + seed * 0.5);
    return v;
}

TEST(MetaMap, NoRowsAnswerEmpty) {
    EXPECT_TRUE(compute_meta_map_points({}).value().empty());
    EXPECT_TRUE(compute_meta_map_points({{3, {{}, {}}}}).value().empty());
}

TEST(MetaMap, RowsAreCutToTheShortestAndKeepTheirOrigin) {
    // The lengths are 18, 0, 18 and 17. The empty row yields no point and does not count as the
    // shortest, so the rest are cut to 17, and the third row still reports index 2.
    std::vector<MetaSourceInput> sources = {{0, {vec(18, 1), {}, vec(18, 2)}}, {2, {vec(17, 3)}}};
    const auto out = compute_meta_map_points(sources);
    ASSERT_TRUE(out.ok()) << out.error();
    ASSERT_EQ(out.value().size(), 3u);
    const std::vector<std::pair<int, int>> origin = {{0, 0}, {0, 2}, {2, 0}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(out.value()[i].slot, origin[i].first);
        EXPECT_EQ(out.value()[i].index, static_cast<std::uint64_t>(origin[i].second));
    }
    // The 18th value plays no part.
    sources[0].features[0].back() = 1e6f;
    const auto again = compute_meta_map_points(sources);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(again.value()[i].point, out.value()[i].point);
    // Three rows: plain range, so both ends are reached exactly on x.
    float lo = 2, hi = -2;
    for (const auto& p : out.value()) lo = std::min(lo, p.point[0]), hi = std::max(hi, p.point[0]);
    EXPECT_EQ(lo, -1.0f);
    EXPECT_EQ(hi, 1.0f);
}

TEST(MetaMap, Compression) {
    // The expected values fit |x| to the power 0.82 with the sign put back: 4 gives about 3.1167
    // and 0.5 about 0.5664, so large magnitudes shrink and those below 1 grow.
    EXPECT_NEAR(compress_component(4.0f), 3.1167f, 1e-4);
    EXPECT_NEAR(compress_component(-4.0f), -3.1167f, 1e-4);
    EXPECT_NEAR(compress_component(0.5f), 0.5664f, 1e-4);
    EXPECT_EQ(compress_component(0.0f), 0.0f);
    EXPECT_TRUE(std::isnan(compress_component(NAN)));
}

TEST(MetaMap, ManyRowsAreNotClampedAndOneColumnPutsYAtMinusOne) {
    std::vector<std::vector<float>> many;
    for (int i = 0; i < 100; ++i) many.push_back(vec(6, i));
    const auto out = compute_meta_map_points({{1, many}});
    ASSERT_TRUE(out.ok());
    float lo = 0, hi = 0;
    // Both extremes start at 0, inside the range, so only a point beyond -1 or 1 can satisfy the
    // check below.
    for (const auto& p : out.value()) lo = std::min(lo, p.point[0]), hi = std::max(hi, p.point[0]);
    EXPECT_TRUE(lo < -1.0f || hi > 1.0f);

    const auto one = compute_meta_map_points({{0, {{1.0f}, {2.0f}, {5.0f}}}});
    ASSERT_TRUE(one.ok());
    for (const auto& p : one.value()) EXPECT_EQ(p.point[1], -1.0f);
}

TEST(MetaMap, RecordsOnTheWire) {
    EXPECT_EQ(core::json::to_json(MetaPointOutput{0, 3, {-0.25f, 0.5f}}),
              "{\"slot\":0,\"index\":3,\"point\":[-0.25,0.5]}");
    const auto arr = meta_source_input_from_json("[4, [[1, 2], []]]");
    ASSERT_TRUE(arr.ok()) << arr.error();
    EXPECT_EQ(arr.value().slot, 4);
    EXPECT_EQ(arr.value().features.size(), 2u);
    // An unknown key in the object form is ignored, whereas a third element in the array form is
    // an error.
    EXPECT_TRUE(meta_source_input_from_json("{\"slot\":1,\"features\":[],\"x\":0}").ok());
    EXPECT_FALSE(meta_source_input_from_json("{\"slot\":256,\"features\":[]}").ok());
    EXPECT_FALSE(meta_source_input_from_json("{\"slot\":1}").ok());
    EXPECT_FALSE(meta_source_input_from_json("[1, [], 3]").ok());
}

TEST(MetaMap, CommandAnswersPointsAsJson) {
    lib::Registry registry;
    register_commands(registry);
    const auto* entry = registry.find("compute_meta_map");
    ASSERT_NE(entry, nullptr);
    std::string args = "{\"sources\":[{\"slot\":2,\"features\":[[1,2,3],[3,1,2],[0,0,1]]}]}";
    const auto reply = lib::run_command(*entry, {"compute_meta_map", args});
    ASSERT_TRUE(reply.ok) << reply.body;
    // Searching backwards from position 0 is a prefix test, which leaves the coordinates
    // themselves open.
    EXPECT_EQ(reply.body.rfind("[{\"slot\":2,\"index\":0,\"point\":[", 0), 0u) << reply.body;
    EXPECT_EQ(lib::run_command(*entry, {"compute_meta_map", "{\"sources\":[]}"}).body, "[]");
}

} // namespace
