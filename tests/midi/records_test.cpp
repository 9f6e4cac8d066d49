/*
 * Pins the JSON form of the MIDI records, including the exact wording of read errors. Targets and
 * bindings are parsed to a node tree, read into a record and written back, so one expected string
 * covers both directions. Status, learn results and events are only written, from records built in
 * place.
 */
#include "midi/records.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace midi;
using core::json::from_text;
using core::json::to_json;

// Keys may come in any order but are written with kind first. A slot is required for layer_rate;
// for another kind it is dropped on reading or writing, so cloud_iris comes back without its slot
// 2.
TEST(MidiRecords, TargetReadsAndWrites) {
    struct Case {
        const char* json;
        const char* result; // written back, or the error
    } cases[] = {
        {R"({"kind":"layer_rate","slot":2})", R"({"kind":"layer_rate","slot":2})"},
        {R"({"slot":2,"kind":"layer_rate"})", R"({"kind":"layer_rate","slot":2})"},
        {R"({"kind":"cloud_iris","slot":2})", R"({"kind":"cloud_iris"})"},
        {R"({"kind":"xy_y"})", R"({"kind":"xy_y"})"},
        {R"({"slot":1})", "missing field `kind`"},
        {R"({"kind":"layer_rate"})", "missing field `slot`"},
        {R"({"kind":"layer_rate","slot":256})", "invalid value: integer `256`, expected u8"},
        {R"({"kind":"xy"})",
         "unknown variant `xy`, expected one of `output_attenuation_db`, `cloud_density`, `cloud_iris`, "
         "`stereo_width`, `layer_rate`, `xy_x`, `xy_y`"},
        {R"({"kind":"XyX"})",
         "unknown variant `XyX`, expected one of `output_attenuation_db`, `cloud_density`, `cloud_iris`, "
         "`stereo_width`, `layer_rate`, `xy_x`, `xy_y`"},
        {R"("cloud_iris")", "invalid type: string \"cloud_iris\", expected internally tagged enum MidiTarget"},
    };
    for (const auto& c : cases) {
        auto node = core::json::parse_document(c.json);
        // Every text is well-formed JSON, so the errors in the table come from reading the record
        // and not from parsing.
        ASSERT_TRUE(node.ok()) << c.json;
        auto r = core::json::from_node<MidiTarget>(node->root);
        EXPECT_EQ(r.ok() ? to_json(r.value()) : r.error(), c.result) << c.json;
    }
}

// Fields left out are written as null, or false for invert, and an unknown key such as x is
// ignored. Leaving invert out is allowed but an explicit null is not. Controller 200 is accepted
// here because it fits in a u8; the 0 to 127 limit belongs to check_bindings.
TEST(MidiRecords, BindingReadsAndWrites) {
    struct Case {
        const char* json;
        const char* result;
    } cases[] = {
        {R"({"cc":7,"target":{"kind":"cloud_density"}})",
         R"({"cc":7,"channel":null,"target":{"kind":"cloud_density"},"min":null,"max":null,"invert":false})"},
        {R"({"target":{"kind":"cloud_density"},"cc":200,"channel":3,"min":0.2,"max":1,"invert":true,"x":1})",
         R"({"cc":200,"channel":3,"target":{"kind":"cloud_density"},"min":0.2,"max":1.0,"invert":true})"},
        {R"({})", "missing field `cc`"},
        {R"({"cc":7})", "missing field `target`"},
        {R"({"cc":-1,"target":{"kind":"xy_x"}})", "invalid value: integer `-1`, expected u8"},
        {R"({"cc":7.5,"target":{"kind":"xy_x"}})", "invalid type: floating point `7.5`, expected u8"},
        {R"({"cc":7,"cc":8,"target":{"kind":"xy_x"}})", "duplicate field `cc`"},
        {R"({"cc":7,"target":{"kind":"xy_x"},"invert":null})", "invalid type: null, expected a boolean"},
        {R"({"cc":7,"target":{"kind":"xy_x"},"min":"a"})", "invalid type: string \"a\", expected f32"},
        {R"(3)", "invalid type: integer `3`, expected struct MidiCcBinding"},
    };
    for (const auto& c : cases) {
        auto node = core::json::parse_document(c.json);
        ASSERT_TRUE(node.ok()) << c.json;
        auto r = core::json::from_node<MidiCcBinding>(node->root);
        EXPECT_EQ(r.ok() ? to_json(r.value()) : r.error(), c.result) << c.json;
    }
    // 1e39 is beyond the largest float, about 3.4e38, and reads as infinity instead of failing.
    // check_bindings is what refuses it, with its rule that min must be finite.
    auto big = from_text<MidiCcBinding>(R"({"cc":1,"target":{"kind":"xy_x"},"min":1e39})");
    ASSERT_TRUE(big.ok());
    EXPECT_TRUE(std::isinf(*big->min));
}

TEST(MidiRecords, StatusAndLearnResultAndEvents) {
    // A default status writes its empty ports as null rather than leaving the keys out.
    EXPECT_EQ(to_json(MidiStatus{}),
              R"({"running":false,"active_input":null,"output_running":false,"active_output":null,"binding_count":0})");
    // A timeout has no controller to report, so cc and channel are absent, not null.
    EXPECT_EQ(to_json(MidiLearnResult{MidiLearnResult::State::Timeout, MidiTarget::layer_rate(1)}),
              R"({"state":"timeout","target":{"kind":"layer_rate","slot":1}})");
    EXPECT_EQ(to_json(MidiLearnResult{MidiLearnResult::State::Captured, {MidiTarget::Kind::XyX, 0}, 20, 3}),
              R"({"state":"captured","target":{"kind":"xy_x"},"cc":20,"channel":3})");
    // A whole number still gets its decimal point: 2 is written as 2.0.
    EXPECT_EQ(to_json(MidiParamUpdateEvent{{MidiTarget::Kind::StereoWidth, 0}, 2.0f}),
              R"({"target":{"kind":"stereo_width"},"value":2.0})");
    EXPECT_EQ(to_json(MidiActivityEvent{5, "in", "cc"}), R"({"at_ms":5,"direction":"in","source":"cc"})");
    EXPECT_EQ(to_json(MidiNoteSegmentTriggerEvent{1, 60, 100, 1}),
              R"({"slot":1,"note":60,"velocity":100,"channel":1})");
}
