/*
 * Covers reading a MultiSourceSlot from JSON, either as an object with named fields or as an array
 * of six values in field order, and writing a SampleRateChangeEvent. The reader tests pin the
 * error texts as well as the values, so a change in wording shows up here. Slots left out or null
 * are resolved later, from the position in the list, through slot_at.
 */
#include "core/audio_command/multi_source_slot.hpp"
#include "core/audio_command/sample_rate_change_event.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using core::MultiSourceSlot;

namespace {

struct ReadCase {
    const char* json;
    const char* error; // nullptr: reads
};

TEST(MultiSourceSlot, ReadsBothFormsAndReportsReaderErrors) {
    const ReadCase cases[] = {
        {R"({"path":"a.wav","segments":[[0,4]]})", nullptr},
        {R"({"path":"a.wav","segments":[{"start":0,"end":4}],"extra":1})", nullptr},
        {R"({"slot":null,"path":"a.wav","segments":[]})", nullptr},
        {R"([3,"a.wav",[[0,4]],[0.5],[[0.1,0.2]],[0.0]])", nullptr},
        {R"([null,"a.wav",[],null,null,null])", nullptr},
        {R"({"segments":[]})", "missing field `path`"},
        {R"({"path":"a.wav"})", "missing field `segments`"},
        {R"({"path":"a.wav","path":"b.wav","segments":[]})", "duplicate field `path`"},
        {R"([null,"a.wav",[]])", "invalid length 3, expected struct MultiSourceSlot with 6 elements"},
        {R"("a.wav")", "invalid type: string \"a.wav\", expected struct MultiSourceSlot"},
        {R"(4)", "invalid type: integer `4`, expected struct MultiSourceSlot"},
        {R"({"slot":256,"path":"a.wav","segments":[]})", "invalid value: integer `256`, expected u8"},
    };
    for (const auto& c : cases) {
        auto r = core::json::from_text<MultiSourceSlot>(c.json);
        if (!c.error) {
            EXPECT_TRUE(r.ok()) << c.json << ": " << (r.ok() ? "" : r.error());
        } else {
            ASSERT_FALSE(r.ok()) << c.json;
            // Looks for the text inside the message, so the reader may put more around it; the
            // node test below compares the whole message.
            EXPECT_NE(r.error().find(c.error), std::string::npos) << c.json << ": " << r.error();
        }
    }
}

// Six fields and a seventh value. Too few values are reported against the struct ("invalid length
// 3, expected struct MultiSourceSlot with 6 elements"), while a surplus one gets the array's own
// wording.
TEST(MultiSourceSlot, TooLongArrayIsALengthError) {
    auto doc = core::json::parse_document(R"([null,"a.wav",[],null,null,null,1])");
    ASSERT_TRUE(doc.ok());
    auto r = core::json::from_node<MultiSourceSlot>(core::json::sorted(doc->root));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "invalid length 7, expected fewer elements in array");
}

// The values differ from field to field, so two fields swapped in the order slot, path, segments,
// rms, points, pans would show.
TEST(MultiSourceSlot, ArrayFormFillsFieldsInOrder) {
    auto r =
        core::json::from_text<MultiSourceSlot>(R"([3,"a.wav",[[0,4],[4,9]],[0.5,0.25],[[0.1,0.2],[0.3,0.4]],[-1,1]])");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->slot, 3);
    EXPECT_EQ(r->path, "a.wav");
    EXPECT_EQ(r->segments, (std::vector<analysis_types::Segment>{{0, 4}, {4, 9}}));
    EXPECT_EQ(r->rms, (std::vector<float>{0.5f, 0.25f}));
    ASSERT_TRUE(r->points);
    EXPECT_EQ((*r->points)[1], (analysis_types::Point{0.3f, 0.4f}));
    EXPECT_EQ(r->pans, (std::vector<float>{-1.0f, 1.0f}));
}

TEST(MultiSourceSlot, AbsentOrNullSlotTakesItsPositionInTheList) {
    auto list = core::json::from_text<std::vector<MultiSourceSlot>>(
        R"([{"slot":3,"path":"a","segments":[]},{"path":"b","segments":[]},{"path":"c","segments":[]},)"
        R"({"slot":null,"path":"d","segments":[]}])");
    ASSERT_TRUE(list.ok()) << list.error();
    // The slot written in the text wins over the position: entry 0 answers 3. Entry 3 has null and
    // answers its position, also 3, so slot_at does not keep slots unique within a list.
    EXPECT_EQ((*list)[0].slot_at(0), 3u);
    EXPECT_EQ((*list)[1].slot_at(1), 1u);
    EXPECT_EQ((*list)[2].slot_at(2), 2u);
    EXPECT_EQ((*list)[3].slot_at(3), 3u);
    // Fields left out stay without a value, which is different from holding an empty list.
    EXPECT_FALSE((*list)[2].rms.has_value());
    EXPECT_FALSE((*list)[2].points.has_value());
    EXPECT_FALSE((*list)[2].pans.has_value());
}

TEST(SampleRateChangeEvent, WritesItsKeysInOrder) {
    // Compares the exact text, so renaming a key, changing the key order or adding a space fails
    // it.
    EXPECT_EQ(core::json::to_json(core::SampleRateChangeEvent{48000, 96000, true}),
              R"({"previous_sample_rate":48000,"detected_sample_rate":96000,"reinitialized":true})");
}

} // namespace
