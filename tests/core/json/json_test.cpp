/*
 * Checks a JSON reader and writer by exact output: error texts with line and column, number kinds,
 * nesting and memory limits, and the layout of written text. Typed values are read along two
 * paths. One goes straight from text, and its errors carry a position. The other first builds a
 * sorted argument tree without positions and converts that, so its errors have none. Many cases
 * run the same input down both paths, because their messages can differ in more than the position.
 * A local record type at the end tries the rules for defaults and optional fields.
 */
#include "core/json/analysis_records.hpp"
#include "core/json/parse.hpp"
#include "core/json/record.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace core::json;
using analysis_types::AnalysisParams;
using analysis_types::AnalysisResult;
using analysis_types::Segment;

namespace {
using Pt = std::array<float, 2>;

// Leaves out max_simultaneous_grains so that its default gets used. It has no spaces and ends in
// the closing brace: tests below insert fields at size() - 1 and count columns from its 135 bytes,
// so changing it shifts their expected positions.
constexpr const char* kParams =
    R"({"window_size":1024,"hop_size":256,"fft_size":1024,"novelty_kernel":31,"novelty_filter":3,"novelty_threshold":0.1,"min_slice_length":4})";

// Reads T directly from the text and returns the error with its position, or "<ok>", so that
// accepted and refused inputs fit one table.
template <class T>
std::string text_error(std::string_view text) {
    auto r = from_text<T>(text);
    return r.ok() ? "<ok>" : r.error();
}

// Takes the two-step path: text to tree, then tree to T. The "<parse> " prefix keeps a syntax
// error from passing for the type error a case expects.
template <class T>
std::string value_error(std::string_view text) {
    auto node = parse_arguments(text);
    if (!node) return "<parse> " + node.error();
    auto r = from_node<T>(*node);
    return r.ok() ? "<ok>" : r.error();
}

} // namespace

TEST(JsonSyntax, ErrorsCarryServeStylePositions) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"[1,2", "EOF while parsing a list at line 1 column 4"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"x", "expected value at line 1 column 1"},
        {"[tru]", "expected ident at line 1 column 5"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e400", "number out of range at line 1 column 5"},
        {"\"a\\qb\"", "invalid escape at line 1 column 4"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"{\n  \"a\": 1\n}\n  x", "trailing characters at line 4 column 3"},
    };
    for (const auto& c : cases) {
        auto r = parse(c.text);
        ASSERT_FALSE(r.ok()) << "[" << c.text << "]";
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
}

// The deepest text that parses has 127 levels. The 128th opening bracket is the one refused, so
// the error stands at column 128 and not at the end of the text.
TEST(JsonSyntax, NestingIsLimitedTo128Levels) {
    std::string ok(127, '['), bad(128, '[');
    ok += std::string(127, ']');
    bad += std::string(128, ']');
    EXPECT_TRUE(parse(ok).ok());
    auto r = parse(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 128");
}

// The scan that lets a transport refuse deep text up front flags exactly the
// bracket the reader stops at.
TEST(JsonSyntax, NestingOverflowFindsTheReadersStop) {
    // With `{"k":` as the opener the innermost object has no value, which is bad syntax. Such a
    // text suits cases past the limit, where the reader stops at the 128th brace before it gets
    // that far.
    auto nest = [](int levels, const std::string& open = "[", const std::string& close = "]") {
        std::string s;
        for (int k = 0; k < levels; ++k) s += open;
        for (int k = 0; k < levels; ++k) s += close;
        return s;
    };
    // Brackets inside strings must not count, nor may an escaped quote or an escaped backslash
    // upset where a string ends. The real depth is the object plus 126 lists, 127 in all, so this
    // text is accepted.
    const std::string strings = R"({"a\"[[[": ["]]]]", "\\"], "b": )" + nest(126) + "}";
    // Depth has to fall again at closing brackets: this holds 200 opening brackets, but inside the
    // outer list it is never deeper than 101.
    const std::string sequential = nest(100) + "," + nest(100);
    const std::string cases[] = {
        nest(127),
        nest(128),
        nest(100000),
        nest(128, "{\"k\":", "}"),
        strings,
        "[" + sequential + "]",
        "[1,\n" + nest(127) + "]",
        R"({"x": "[[[[\\", "y": )" + nest(130) + "}",
    };
    for (const std::string& text : cases) {
        const std::size_t at = nesting_overflow(text);
        auto r = parse(text);
        // The cases without an overflow are otherwise valid JSON, so they must parse. One with a
        // syntax error of its own would fail here.
        if (at == kNoPos) {
            EXPECT_TRUE(r.ok()) << text.substr(0, 60);
        } else {
            ASSERT_FALSE(r.ok());
            // The scan returns a zero-based offset, while the reader has consumed the bracket when
            // it reports. Hence at + 1: for 128 plain brackets, offset 127 becomes column 128.
            EXPECT_EQ(r.error(), "recursion limit exceeded" + position_suffix(text, at + 1)) << text.substr(0, 60);
        }
    }
    EXPECT_EQ(nesting_overflow(nest(127)), kNoPos);
    EXPECT_EQ(nesting_overflow(nest(128)), 127u);
    EXPECT_EQ(nesting_overflow("\"" + std::string(200, '[')), kNoPos); // inside an unterminated string
}

// An integer too large for 64 bits turns into a float instead of failing: 18446744073709551615
// stays unsigned, one more does not. -0 is a float because an integer would lose the sign. 1e-400
// underflows to zero, whereas 1e400 is an error in the syntax table.
TEST(JsonSyntax, NumbersKeepTheirKind) {
    auto r = parse(R"([0, 18446744073709551615, 18446744073709551616, -9223372036854775808, 1.0, -0, 1e-400])");
    ASSERT_TRUE(r.ok()) << r.error();
    const auto v = r->root().items();
    EXPECT_EQ(v[0].kind, Kind::Unsigned);
    EXPECT_EQ(v[1].u, std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(v[2].kind, Kind::Float);
    EXPECT_EQ(v[3].kind, Kind::Signed);
    EXPECT_EQ(v[4].kind, Kind::Float);
    EXPECT_EQ(v[5].kind, Kind::Float);
    EXPECT_TRUE(std::signbit(v[5].f));
    EXPECT_EQ(v[6].f, 0.0);
}

TEST(JsonSyntax, StringsDecodeEscapesAndSurrogatePairs) {
    auto r = parse(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83c\udfb5")");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->root().str(), "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x8E\xB5");
    // A low surrogate without a high one before it has no code point, and the byte FF never occurs
    // in UTF-8. Both are refused, not replaced.
    EXPECT_FALSE(parse("\"\\udc00\"").ok());
    EXPECT_FALSE(parse("\"\xff\"").ok());
}

// Byte order puts "B" (0x42) before "a" (0x61). Of the two "b" members the later value, 4, is kept
// and the key is listed once.
TEST(JsonSyntax, ArgumentsAreSortedBytewiseAndLastDuplicateWins) {
    auto r = parse_arguments(R"({"b":1,"a":2,"B":3,"b":4})");
    ASSERT_TRUE(r.ok());
    std::vector<std::string> keys;
    for_each_member(*r, [&](const Node& key, const Node&) {
        keys.emplace_back(key.str());
        // Returning false lets the walk go on to the next member; the test needs all three keys.
        return false;
    });
    ASSERT_EQ(keys, (std::vector<std::string>{"B", "a", "b"}));
    EXPECT_EQ(r->root().find("b")->u, 4u);
    EXPECT_FALSE(r->root().has_positions());
}

// What a read keeps is bounded by its text: 16 bytes per value (a key is a
// value too) and the bytes of its strings, so never more than 8 bytes per
// byte of text.
TEST(JsonSize, ParsedFormIsBoundedByItsText) {
    // Joins n copies of the item with commas; the brackets can be swapped for braces to build an
    // object.
    const auto list = [](const std::string& item, int n, const char* open = "[", const char* close = "]") {
        std::string s = open;
        for (int k = 0; k < n; ++k) s += (k ? "," : "") + item;
        return s + close;
    };
    // Short values cost the most per byte of text. For the 100000 zeros the text is 200001 bytes
    // and its 100001 values take 1600016 bytes, 8 more than eight times the text; the fixed 64
    // bytes in the bound cover that. The empty-key object also gives the argument reader 100000
    // duplicates to drop.
    const std::string texts[] = {
        list("0", 100000),
        list("\"\"", 100000),
        list("[]", 100000),
        list("{}", 100000),
        list("\"\":0", 100000, "{", "}"),
        list("-0.123456789", 50000),
        list("\"a long string that is mostly bytes\"", 20000),
        list(list("1", 3), 30000),
        std::string(127, '[') + std::string(127, ']'),
        R"({"slot":1,"path":"/a.wav","segments":[[0,10],[10,20]],"rms":[0.5,0.25]})",
    };
    for (const std::string& text : texts) {
        for (bool arguments : {false, true}) {
            auto v = arguments ? parse_arguments(text) : parse(text);
            ASSERT_TRUE(v.ok()) << v.error();
            EXPECT_LE(v->footprint(), 8 * text.size() + 64) << text.substr(0, 40);
        }
    }
    // The level stream of 8 M segments: 16 bytes a number.
    std::string levels = R"({"levels":[)";
    for (int k = 0; k < 8'000'000; ++k) levels += k ? ",0" : "0";
    levels += "]}";
    auto v = parse_arguments(levels);
    ASSERT_TRUE(v.ok());
    // The 3 extra values are the root object, the key and the list, and the 6 bytes are the text
    // "levels". The comparison is exact, so spare capacity counted in the footprint would fail it
    // too.
    EXPECT_EQ(v->footprint(), 16 * (8'000'000 + 3) + sizeof(uint32_t) + 6);
    EXPECT_EQ(v->root().find("levels")->size(), 8'000'000u);
}

// A plain copy keeps member order, duplicates and positions. A sorted copy orders the keys, keeps
// the last duplicate and drops the positions.
TEST(JsonValue, CopiesAreDeepAndSortedCopiesDropPositions) {
    const char* text = R"({"b":[1,"x",{"d":null,"c":true}],"a":-2.5,"b":"last"})";
    auto doc = parse_document(text);
    ASSERT_TRUE(doc.ok());
    Value copy;
    {
        // The copy is read after this block, when the original is destroyed, so it must own its
        // nodes and strings. Both copy construction and copy assignment are used on the way.
        Value original = doc->root;
        copy = original;
    }
    EXPECT_EQ(to_json(copy.root()), R"({"b":[1,"x",{"d":null,"c":true}],"a":-2.5,"b":"last"})");
    EXPECT_TRUE(copy->has_positions());
    Value s = sorted(doc->root);
    EXPECT_EQ(to_json(s.root()), R"({"a":-2.5,"b":"last"})");
    EXPECT_FALSE(s->has_positions());
    EXPECT_EQ(s->find("b")->str(), "last");
    EXPECT_EQ(doc->root->find("b")->str(), "last"); // the last of duplicates
}

// Written floats keep a point or an exponent so that they read back as floats and not as integers.
// The digits are the fewest that give the same float: 123456789 is stored as 123456792, and
// 12345679 followed by a zero is enough to find it again.
TEST(JsonWrite, FloatsAreShortestWithPointOrExponent) {
    struct Case {
        float v;
        const char* text;
    };
    const Case cases[] = {
        {1.0f, "1.0"},
        {0.1f, "0.1"},
        {-2.5f, "-2.5"},
        {100.0f, "100.0"},
        {1e-7f, "1e-7"},
        {1.5e-7f, "1.5e-7"},
        {0.0001f, "0.0001"},
        {1e16f, "1e16"},
        {123456789.0f, "123456790.0"},
        {3.4028235e38f, "3.4028235e38"},
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_f32(c.v), c.text);
    EXPECT_EQ(format_f64(0.1), "0.1");
    EXPECT_EQ(format_f64(1e21), "1e21");
    EXPECT_EQ(format_f64(1.8446744073709552e19), "1.8446744073709552e19");
    // Shortest text must lose nothing, so each value has to read back equal. The last two are the
    // smallest normal float and the smallest subnormal one, where precision is lowest.
    for (float v : {0.1f, 1.0f / 3.0f, 6.02e23f, 1.17549435e-38f, 1e-45f})
        EXPECT_EQ(std::strtof(format_f32(v).c_str(), nullptr), v) << format_f32(v);
}

// The calls pass no commas, line breaks or indents: the writer adds them from its nesting state.
// An empty list stays on one line as [], and a newline inside a string is escaped so that it can't
// break the layout.
TEST(JsonWrite, IndentedLayout) {
    std::string out;
    Writer w(out, true);
    w.begin_object();
    w.key("a");
    w.u64(1);
    w.key("b");
    w.begin_array();
    w.end_array();
    w.key("c");
    w.begin_array();
    w.f32(1.0f);
    w.string("x\n");
    w.end_array();
    w.end_object();
    EXPECT_EQ(out, "{\n  \"a\": 1,\n  \"b\": [],\n  \"c\": [\n    1.0,\n    \"x\\n\"\n  ]\n}");
}

TEST(Scalars, ReaderRulesAndTexts) {
    struct Case {
        const char* text;
        const char* error; // "<ok>" when accepted
    };
    // An integer out of range is an "invalid value", while another kind is an "invalid type". The
    // kind comes from the spelling, not the amount: 1.0 and 1e2 are whole numbers that would fit,
    // yet they are refused as floats, and the message shows 1e2 as `100.0`.
    const Case u8_cases[] = {
        {"255", "<ok>"},
        {"256", "invalid value: integer `256`, expected u8"},
        {"-1", "invalid value: integer `-1`, expected u8"},
        {"1.0", "invalid type: floating point `1.0`, expected u8"},
        {"1e2", "invalid type: floating point `100.0`, expected u8"},
        {"\"4\"", "invalid type: string \"4\", expected u8"},
        {"true", "invalid type: boolean `true`, expected u8"},
        {"null", "invalid type: null, expected u8"},
        {"[1]", "invalid type: sequence, expected u8"},
        {"{}", "invalid type: map, expected u8"},
    };
    for (const auto& c : u8_cases) EXPECT_EQ(value_error<uint8_t>(c.text), c.error) << c.text;
    // One past the largest u64 was already read as a float, so this is a type error and not a
    // range error.
    EXPECT_EQ(value_error<uint64_t>("18446744073709551616"),
              "invalid type: floating point `1.8446744073709552e19`, expected u64");
    EXPECT_EQ(value_error<bool>("1"), "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(value_error<std::string>("null"), "invalid type: null, expected a string");
    EXPECT_EQ(value_error<float>("\"1\""), "invalid type: string \"1\", expected f32");
    EXPECT_EQ(value_error<std::vector<float>>("[1,\"a\"]"), "invalid type: string \"a\", expected f32");
    EXPECT_EQ(value_error<std::vector<float>>("{}"), "invalid type: map, expected a sequence");
    EXPECT_EQ(value_error<Pt>("[0.5]"), "invalid length 1, expected an array of length 2");
    // The tree knows the full length of the list, so it can report 3. The text reader stops once
    // it has its two elements and finds the third at column 6, so to it the rest is trailing
    // characters.
    EXPECT_EQ(value_error<Pt>("[1,2,3]"), "invalid length 3, expected fewer elements in array");
    EXPECT_EQ(text_error<Pt>("[1,2,3]"), "trailing characters at line 1 column 6");
}

// 1e39 fits a double, so it passes the number syntax, and becomes infinity only when narrowed to
// float. The largest float must still read as itself.
TEST(Scalars, FloatOverflowReadsAsInfinity) {
    auto big = from_text<float>("1e39");
    ASSERT_TRUE(big.ok());
    EXPECT_TRUE(std::isinf(*big) && *big > 0);
    auto neg = from_text<float>("-1e39");
    EXPECT_TRUE(std::isinf(*neg) && *neg < 0);
    EXPECT_EQ(*from_text<float>("3.4028235e38"), std::numeric_limits<float>::max());
    EXPECT_EQ(*from_text<float>("120"), 120.0f);
    auto opt = from_text<std::optional<float>>("null");
    ASSERT_TRUE(opt.ok());
    EXPECT_FALSE(opt->has_value());
}

TEST(AnalysisParams, DefaultsAliasAndForms) {
    auto p = analysis_types::analysis_params_from_json(kParams);
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(p->max_simultaneous_grains, 128u);
    EXPECT_EQ(
        analysis_types::serialize(*p),
        R"({"window_size":1024,"hop_size":256,"fft_size":1024,"novelty_kernel":31,"novelty_filter":3,"novelty_threshold":0.1,"min_slice_length":4,"max_simultaneous_grains":128})");

    std::string with_alias = std::string(kParams);
    // Inserts before the closing brace. max_segments is another accepted name for
    // max_simultaneous_grains.
    with_alias.insert(with_alias.size() - 1, ",\"max_segments\":64");
    auto a = analysis_types::analysis_params_from_json(with_alias);
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(a->max_simultaneous_grains, 64u);

    std::string both = with_alias;
    both.insert(both.size() - 1, ",\"max_simultaneous_grains\":32");
    // The alias and the proper name fill the same field, so giving both is a duplicate, reported
    // under the proper name. Column 178 is the closing quote of the second key. The argument tree
    // reports it as well, because it only merges members whose keys are equal.
    EXPECT_EQ(text_error<AnalysisParams>(both), "duplicate field `max_simultaneous_grains` at line 1 column 178");
    EXPECT_EQ(value_error<AnalysisParams>(both), "duplicate field `max_simultaneous_grains`");

    // A list fills the fields in their declared order. With seven of eight values the last field
    // takes its default, so the result equals the one read from the object.
    auto arr = analysis_types::analysis_params_from_json("[1024,256,1024,31,3,0.1,4]");
    ASSERT_TRUE(arr.ok());
    EXPECT_EQ(*arr, *p);
}

TEST(AnalysisParams, ErrorTable) {
    struct Case {
        const char* text;
        const char* from_text;
        const char* from_value;
    };
    // A wrong scalar is reported at its last byte, a missing field at the closing brace. Reading
    // stops at the first fault, so the null hop_size is told although window_size is missing too.
    // Six values are too few because the seventh field has no default. For nine values the two
    // paths word the error differently.
    const Case cases[] = {
        {R"({"window_size":1024.0})", "invalid type: floating point `1024.0`, expected u64 at line 1 column 21",
         "invalid type: floating point `1024.0`, expected u64"},
        {R"({"window_size":-4})", "invalid value: integer `-4`, expected u64 at line 1 column 17",
         "invalid value: integer `-4`, expected u64"},
        {R"({"window_size":1024})", "missing field `hop_size` at line 1 column 20", "missing field `hop_size`"},
        {"[1024,256,1024,31,3,0.1]",
         "invalid length 6, expected struct AnalysisParams with 8 elements at line 1 column 24",
         "invalid length 6, expected struct AnalysisParams with 8 elements"},
        {"[1024,256,1024,31,3,0.1,4,64,9]", "trailing characters at line 1 column 30",
         "invalid length 9, expected fewer elements in array"},
        {"\"x\"", "invalid type: string \"x\", expected struct AnalysisParams at line 1 column 3",
         "invalid type: string \"x\", expected struct AnalysisParams"},
        {"{\n  \"hop_size\": null\n}", "invalid type: null, expected u64 at line 2 column 18",
         "invalid type: null, expected u64"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_error<AnalysisParams>(c.text), c.from_text) << c.text;
        EXPECT_EQ(value_error<AnalysisParams>(c.text), c.from_value) << c.text;
    }
    // "novelty_threshold":1 is a float 1.0.
    std::string t = kParams;
    t.replace(t.find("0.1"), 3, "1");
    EXPECT_EQ(analysis_types::analysis_params_from_json(t)->novelty_threshold, 1.0f);
}

// A segment reads from a pair or an object and is written as an object. Unknown members are
// skipped with whatever they contain.
TEST(Segment, Forms) {
    EXPECT_EQ(*analysis_types::segment_from_json("[10,20]"), (Segment{10, 20}));
    EXPECT_EQ(*analysis_types::segment_from_json(R"({"start":10,"end":20,"x":[1,{"y":2}]})"), (Segment{10, 20}));
    EXPECT_EQ(text_error<Segment>("[10]"),
              "invalid length 1, expected struct Segment with 2 elements at line 1 column 4");
    // A repeated field fails as soon as its second key is read, at column 18, before its value is
    // looked at.
    EXPECT_EQ(text_error<Segment>(R"({"start":1,"start":2,"end":3})"), "duplicate field `start` at line 1 column 18");
    // The record is completed at its closing brace, column 11, so the missing field is reported
    // before the text after it.
    EXPECT_EQ(text_error<Segment>(R"({"start":1}xyz)"), "missing field `end` at line 1 column 11");
    EXPECT_EQ(text_error<Segment>(R"({"start":1,"end":2} x)"), "trailing characters at line 1 column 21");
    EXPECT_EQ(text_error<Segment>("true"), "invalid type: boolean `true`, expected struct Segment at line 1 column 4");
    // A nested list is refused before its bracket is consumed, so the column counts just the outer
    // bracket. A wrong scalar, like `true` above, is reported after it has been read.
    EXPECT_EQ(text_error<Segment>("[[1],2]"), "invalid type: sequence, expected u64 at line 1 column 1");
    EXPECT_EQ(analysis_types::serialize(Segment{0, 4410}), R"({"start":0,"end":4410})");
}

TEST(AnalysisResult, RoundTripAndNonFinite) {
    AnalysisResult empty;
    const std::string empty_text = R"({"segments":[],"features":[],"points":[],"positions":[],"novelty":[],"rms":[]})";
    EXPECT_EQ(analysis_types::serialize(empty), empty_text);
    auto back = analysis_types::analysis_result_from_json(empty_text);
    ASSERT_TRUE(back.ok());
    EXPECT_TRUE(back->segments.empty() && back->rms.empty());

    // The rows of features may differ in length (2 and 1 here), while each point must be a pair.
    AnalysisResult r;
    r.segments = {{0, 100}, {100, 250}};
    r.features = {{-23.5f, -3.0f}, {1.0f}};
    r.points = {{-1.0f, 0.25f}, {1.0f, -0.5f}};
    r.positions = {0.0f, 0.4f};
    r.novelty = {0.0f, 1.0f};
    r.rms = {0.1f, std::nanf("")};
    const std::string text = analysis_types::serialize(r);
    EXPECT_EQ(text, R"({"segments":[{"start":0,"end":100},{"start":100,"end":250}],"features":[[-23.5,-3.0],[1.0]],)"
                    R"("points":[[-1.0,0.25],[1.0,-0.5]],"positions":[0.0,0.4],"novelty":[0.0,1.0],"rms":[0.1,null]})");
    // JSON has no NaN, so it is written as null, and a plain float does not accept null. A result
    // holding NaN can therefore be written but not read back; the next line replaces it before the
    // round trip.
    EXPECT_EQ(text_error<AnalysisResult>(text), "invalid type: null, expected f32 at line 1 column 183");
    r.rms[1] = 0.2f;
    auto rt = analysis_types::analysis_result_from_json(analysis_types::serialize(r));
    ASSERT_TRUE(rt.ok()) << rt.error();
    EXPECT_EQ(rt->segments, r.segments);
    EXPECT_EQ(rt->features, r.features);
    EXPECT_EQ(rt->points, r.points);
    EXPECT_EQ(rt->rms, r.rms);
    EXPECT_EQ(value_error<AnalysisResult>("[[],[],[],[],[]]"),
              "invalid length 5, expected struct AnalysisResult with 6 elements");
    EXPECT_EQ(value_error<AnalysisResult>(
                  R"({"segments":[],"features":[],"points":[[1]],"positions":[],"novelty":[],"rms":[]})"),
              "invalid length 1, expected an array of length 2");
}

// The nested object has to continue from the writer's current depth: its fields stand at four
// spaces and its closing brace at two. Starting again from zero would break the enclosing layout.
TEST(AnalysisParams, IndentedInsideADocument) {
    auto p = analysis_types::analysis_params_from_json(kParams);
    std::string out;
    Writer w(out, true);
    w.begin_object();
    w.key("analysis");
    analysis_types::serialize_indented(w, *p);
    w.end_object();
    EXPECT_EQ(out,
              "{\n  \"analysis\": {\n    \"window_size\": 1024,\n    \"hop_size\": 256,\n    \"fft_size\": 1024,\n"
              "    \"novelty_kernel\": 31,\n    \"novelty_filter\": 3,\n    \"novelty_threshold\": 0.1,\n"
              "    \"min_slice_length\": 4,\n    \"max_simultaneous_grains\": 128\n  }\n}");
}

namespace {
// Puts a field with a default between two required ones and ends with an optional, a mix that
// shows which gaps a short list may leave.
struct Mixed {
    uint64_t a = 0;
    uint64_t b = 0;
    uint64_t c = 0;
    std::optional<uint64_t> d;
};
} // namespace

// Tells the reader and writer how to treat Mixed. The order of the fields is also their order in a
// list. The specialisation must be declared before the first use that needs it, so it stands ahead
// of the test.
template <>
struct core::json::Record<Mixed> {
    static constexpr std::string_view name = "Mixed";
    static auto fields() {
        // A missing b becomes 5. An empty d is left out when written, not written as null.
        return std::tuple{field("a", &Mixed::a), field("b", &Mixed::b).or_default(5), field("c", &Mixed::c),
                          field("d", &Mixed::d).skip_none()};
    }
};

// For [1] the second place is missing but has a default, so it is filled and reading goes on. The
// third has none, and the error reports the 2 places before it, not the single element given. A
// missing d is no error: it stays empty.
TEST(Records, ShortArraysReportTheFirstMissingPlaceWithoutDefault) {
    EXPECT_EQ(value_error<Mixed>("[1]"), "invalid length 2, expected struct Mixed with 4 elements");
    auto m = from_text<Mixed>("[1,2,3]");
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_FALSE(m->d.has_value());
    EXPECT_EQ(to_json(*m), R"({"a":1,"b":2,"c":3})");
    // A null for d reads the same as leaving it out, and b takes its default because the object
    // doesn't name it.
    auto o = from_text<Mixed>(R"({"a":1,"c":3,"d":null})");
    ASSERT_TRUE(o.ok());
    EXPECT_EQ(o->b, 5u);
    EXPECT_EQ(to_json(Mixed{1, 2, 3, 4}), R"({"a":1,"b":2,"c":3,"d":4})");
}
