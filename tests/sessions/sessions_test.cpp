/*
 * Checks how a session travels from JSON to a ZIP archive and back: reading the records, naming
 * the entries, saving, loading, estimating the size and writing the compressed stream. The record
 * tests compare exact JSON text and exact error text, so wording and key order count as behaviour.
 * The archive tests build a payload as Json, turn it into a record, save it, then either load it
 * again or read the raw entries. Load-error tests start from one good archive, change its entries
 * or its manifest, and write the variant to a new file. The archive fixture redirects TMPDIR and
 * sets the umask for the whole process, and puts both back after each test.
 */
#include "support.hpp"

#include "core/json/record.hpp"
#include "sessions/archive_names.hpp"
#include "sessions/base64.hpp"
#include "sessions/estimate.hpp"
#include "sessions/files.hpp"
#include "sessions/load.hpp"
#include "sessions/records.hpp"
#include "sessions/save.hpp"
#include "sessions/zip_writer.hpp"
#include "tests/support/unprivileged.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <limits>
#include <set>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace sessions;
using namespace session_test;
namespace fs = std::filesystem;

namespace {

// Goes through JSON text, because the reader takes text and not a Json value. A refusal is
// recorded as a non-fatal failure with the reader's message and default settings come back, so the
// calling test runs on and may report more failures after the first.
SessionSettings read_settings(const Json& j) {
    auto r = from_value_text<SessionSettings>(j.dump());
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? std::move(r).value() : SessionSettings{};
}

} // namespace

// ---------------------------------------------------------------- settings record

TEST(SessionSettingsRecord, RequiredKeysOnlyTakeDefaultsAndWriteNormalised) {
    SessionSettings s = read_settings(settings_json());
    EXPECT_TRUE(s.loop_overlap);
    EXPECT_TRUE(s.limiter_enabled);
    EXPECT_TRUE(s.segment_burn_fades);
    EXPECT_TRUE(s.waveform_auto_select);
    EXPECT_EQ(s.stereo_width, 1.0f);
    EXPECT_EQ(s.plasma_seed, 0.6f);
    EXPECT_EQ(s.contour_regeneration_nonce, 0u);
    EXPECT_EQ(s.oversampling_mode, "1x");
    EXPECT_EQ(s.contour_follow_rate_mode, "adapt");
    EXPECT_EQ(s.layer_rates, (std::vector<float>{1, 1, 1, 1}));
    // One check covers all the optional keys: any of them holding a value would make the whole
    // expression true. Being empty differs from holding a default, because an empty
    // oversampling_2x is left out of the written text.
    EXPECT_FALSE(s.oversampling_2x || s.pin_position || s.viewport || s.selected_idx || s.map_anchor_snapshot);
    EXPECT_FALSE(s.analysis_params.max_simultaneous_grains != analysis_types::kDefaultMaxSimultaneousGrains);

    // Taken before normalize_settings, which fills in oversampling_2x. The last check of this test
    // needs this untouched text, since it compares settings that were read but not normalised.
    std::string before = core::json::to_json(s);
    EXPECT_EQ(before.find("oversampling_2x"), std::string::npos);
    normalize_settings(s);
    const std::string text = core::json::to_json(s);
    EXPECT_NE(text.find(R"("oversampling_mode":"1x","oversampling_2x":false,"window_morph":0.0)"), std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("pin_position":null,"viewport":null,"selected_idx":null)"), std::string::npos) << text;
    EXPECT_TRUE(
        text.ends_with(R"(,"layer_rates":[1.0,1.0,1.0,1.0],"map_anchor_slot":null,"map_anchor_snapshot":null})"))
        << text;
    // Unknown keys are skipped and not kept.
    Json j = settings_json();
    // Reading a document with a key the record does not know must give the same text as reading it
    // without that key. The nested value shows that a whole subtree is skipped, not just a scalar.
    j["delay_mix"] = {{"anything", {1, 2}}};
    EXPECT_EQ(core::json::to_json(read_settings(j)), before);
}

TEST(SessionSettingsRecord, ReaderErrors) {
    // Returns the text of a valid settings object with a single key replaced or added, so the
    // expected error can only come from that key.
    const auto with = [](const char* key, Json value) {
        Json j = settings_json();
        j[key] = std::move(value);
        return j.dump();
    };
    const auto without = [](const char* key) {
        Json j = settings_json();
        j.erase(key);
        return j.dump();
    };
    Json arr42 = Json::array();
    Json full = settings_json();
    // Pairs an input text with the complete message expected from the value reader. The reader
    // separates a wrong kind (3.5 for u8 is an invalid type) from a wrong amount (256 and -1 for
    // u8 are invalid values), and a pair of the wrong length gets a different message when it is
    // short than when it is long.
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"{}", "missing field `analysis_params`"},
        {without("grid_bpm"), "missing field `grid_bpm`"},
        {with("stereo_width", nullptr), "invalid type: null, expected f32"},
        {with("cloud_cost", 256), "invalid value: integer `256`, expected u8"},
        {with("cloud_cost", -1), "invalid value: integer `-1`, expected u8"},
        {with("cloud_cost", 3.5), "invalid type: floating point `3.5`, expected u8"},
        {with("pin_position", {1}), "invalid length 1, expected an array of length 2"},
        {with("pin_position", {1, 2, 3}), "invalid length 3, expected fewer elements in array"},
        {"5", "invalid type: integer `5`, expected struct SessionSettings"},
        {with("viewport", {{"offset_x", 0}, {"offset_y", 0}, {"zoom", 1}, {"min_zoom", 0.5}}),
         "missing field `max_zoom`"},
        {with("viewport", {0, 0, 1, 0.5}), "invalid length 4, expected struct SessionViewport with 5 elements"},
        {with("viewport", "x"), "invalid type: string \"x\", expected struct SessionViewport"},
    };
    for (const Case& c : cases) EXPECT_EQ(value_error<SessionSettings>(c.text), c.error) << c.text;

    // Accepted as they come.
    EXPECT_EQ(read_settings(Json::parse(with("grid_bpm", 120))).grid_bpm, 120.0f);
    // Seven entries come through as sent: the reader does not hold this list to a fixed length,
    // unlike pin_position, which is refused unless it has two numbers.
    EXPECT_EQ(
        read_settings(Json::parse(with("muted_slots", {true, true, true, true, true, true, true}))).muted_slots.size(),
        7u);
    // A nested record may be given as an array of its values in field order, and null leaves the
    // optional record empty. Four values instead of five are refused above, so the array form has
    // to be complete here.
    EXPECT_TRUE(read_settings(Json::parse(with("viewport", {0, 0, 1, 0.5, 8}))).viewport.has_value());
    EXPECT_FALSE(read_settings(Json::parse(with("viewport", nullptr))).viewport.has_value());
}

TEST(SessionSettingsRecord, PositionalForm) {
    // The object's values in key order, with every defaulted and optional key spelt out.
    SessionSettings s = read_settings(settings_json());
    normalize_settings(s);
    // Normalised first so that every optional key is written, if only as null; otherwise the array
    // would lack positions. The walk below relies on Json keeping keys in the order they were
    // parsed, because the array form gives each value its meaning by position alone.
    Json object = Json::parse(core::json::to_json(s));
    Json array = Json::array();
    for (auto& [k, v] : object.items()) array.push_back(v);
    ASSERT_EQ(array.size(), 43u);
    auto r = from_value_text<SessionSettings>(array.dump());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(core::json::to_json(*r), core::json::to_json(s));

    // The last value belongs to map_anchor_snapshot. It is null here, yet leaving it off the array
    // is an error: 43 elements less one gives the 42 named in the message.
    Json short42 = array;
    short42.erase(42);
    EXPECT_EQ(value_error<SessionSettings>(short42.dump()),
              "invalid length 42, expected struct SessionSettings with 43 elements");
    // Position 5 has a default, position 6 does not: the error names 6.
    Json short5(array.begin(), array.begin() + 5);
    // Five elements fill positions 0 to 4. The reader passes over position 5 by taking its default
    // and stops at 6, so the number in the message is the first position it could not fill and not
    // the length of the array.
    EXPECT_EQ(value_error<SessionSettings>(short5.dump()),
              "invalid length 6, expected struct SessionSettings with 43 elements");
    Json long44 = array;
    long44.push_back(1);
    EXPECT_EQ(value_error<SessionSettings>(long44.dump()), "invalid length 44, expected fewer elements in array");
    Json null_at_optional = array;
    null_at_optional[30] = nullptr; // window_preset_active_id
    EXPECT_EQ(value_error<SessionSettings>(null_at_optional.dump()), "<ok>");
    // Null is a valid value only where the field is optional. Position 6 holds a plain float, so
    // the same replacement that passed at position 30 is refused here with the type that was
    // expected.
    Json null_at_required = array;
    null_at_required[6] = nullptr;
    EXPECT_EQ(value_error<SessionSettings>(null_at_required.dump()), "invalid type: null, expected f32");
}

TEST(SessionSettingsRecord, Normalisation) {
    // A recognised mode decides, and the flag is derived from it: " 2x " is trimmed and gives
    // true. An unrecognised mode such as "4x" falls back on the flag, so true gives "2x" and false
    // or absent gives "1x". Matching is case-sensitive, so "AUTO" counts as unrecognised while
    // "auto" is kept and clears the flag. An absent mode has already become the default "1x",
    // which beats a flag of true.
    struct Case {
        Json mode; // null: key absent
        Json flag; // null: key absent
        std::string want_mode;
        std::optional<bool> want_flag;
    } cases[] = {
        {" 2x ", nullptr, "2x", true}, {"4x", true, "2x", true},   {"4x", false, "1x", false},
        {"4x", nullptr, "1x", false},  {"AUTO", true, "2x", true}, {"auto", true, "auto", std::nullopt},
        {nullptr, true, "1x", false},  {"1x", true, "1x", false},
    };
    for (const Case& c : cases) {
        Json j = settings_json();
        if (!c.mode.is_null()) j["oversampling_mode"] = c.mode;
        if (!c.flag.is_null()) j["oversampling_2x"] = c.flag;
        SessionSettings s = read_settings(j);
        normalize_settings(s);
        EXPECT_EQ(s.oversampling_mode, c.want_mode) << c.mode;
        EXPECT_EQ(s.oversampling_2x, c.want_flag) << c.mode;
        // An empty flag has to vanish from the written object. Writing it as null would give
        // readers a key that the "auto" mode is meant to go without.
        if (!c.want_flag) {
            EXPECT_EQ(core::json::to_json(s).find("oversampling_2x"), std::string::npos);
        }
    }
    // Only " constant" proves the trimming, since every other row ends at "adapt", which is also
    // where unknown text such as "fast" and the empty string end up.
    const std::pair<const char*, const char*> rates[] = {
        {" constant", "constant"}, {"\u3000adapt\t", "adapt"}, {"Adapt", "adapt"}, {"", "adapt"}, {"fast", "adapt"}};
    for (const auto& [in, out] : rates) {
        Json j = settings_json();
        j["contour_follow_rate_mode"] = in;
        SessionSettings s = read_settings(j);
        normalize_settings(s);
        EXPECT_EQ(s.contour_follow_rate_mode, out) << in;
    }
}

// ---------------------------------------------------------------- postcard settings

TEST(PostcardSettingsRecords, RealtimeDefaultsErrorsAndArrayForm) {
    auto r = from_value_text<SessionPostcardRealtimeSettings>(realtime_json().dump());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->loop_overlap);
    EXPECT_TRUE(r->segment_burn_fades);
    EXPECT_FALSE(r->window_table_is_morphable);
    EXPECT_EQ(r->oversampling_mode, " 2x "); // never normalised
    EXPECT_EQ(r->contour_follow_rate_mode, "fast");
    Json written = Json::parse(core::json::to_json(*r));
    // The record has 31 fields, as the array form below shows. The two optional ones,
    // window_preset_active_id and window_table_path, are empty and are left out instead of being
    // written as null, which leaves 29.
    EXPECT_EQ(written.size(), 29u);
    EXPECT_FALSE(written.contains("window_preset_active_id") || written.contains("window_table_path"));

    // These keys are mandatory here, although the settings record puts up with a missing
    // oversampling_mode and takes a default. Sharing one list of defaults between the two records
    // would break this difference.
    for (const char* key : {"stereo_width", "limiter_enabled", "plasma_seed", "oversampling_mode",
                            "contour_follow_rate_mode", "layer_rates"}) {
        Json j = realtime_json();
        j.erase(key);
        EXPECT_EQ(value_error<SessionPostcardRealtimeSettings>(j.dump()), std::string("missing field `") + key + "`");
    }
    EXPECT_EQ(value_error<SessionPostcardRealtimeSettings>("{}"), "missing field `play_mode`");
    // A default applies to a missing key only. A key that is present with null is read as a
    // boolean and fails, so null cannot be used to ask for the default.
    Json null_overlap = realtime_json();
    null_overlap["loop_overlap"] = nullptr;
    EXPECT_EQ(value_error<SessionPostcardRealtimeSettings>(null_overlap.dump()),
              "invalid type: null, expected a boolean");

    // Builds the complete array form. The defaulted keys are set explicitly and the record is read
    // and written once, so that the values end up in the record's own field order and not in the
    // order of the helper's object.
    Json full = Json::array();
    Json obj = realtime_json();
    obj["loop_overlap"] = true;
    obj["segment_burn_fades"] = true;
    obj["window_preset_active_id"] = nullptr;
    obj["window_table_path"] = nullptr;
    obj["window_table_is_morphable"] = false;
    SessionPostcardRealtimeSettings ordered = *from_value_text<SessionPostcardRealtimeSettings>(obj.dump());
    // Set so that the key is written at all: an empty path would be left out and every later value
    // would move one position down.
    ordered.window_table_path = "w.wt";
    const Json ordered_json = Json::parse(core::json::to_json(ordered));
    for (auto& [k, v] : ordered_json.items()) full.push_back(v);
    // The object yields 30 values because the empty window_preset_active_id is not written.
    // Putting null at index 23 restores its place and brings the array to 31; without it the
    // values after that point would be read into the wrong fields.
    full.insert(full.begin() + 23, nullptr); // window_preset_active_id, left out of the object
    ASSERT_EQ(full.size(), 31u);
    EXPECT_EQ(value_error<SessionPostcardRealtimeSettings>(full.dump()), "<ok>");
    // Each pair is the number of elements kept and the number in the message, which is the first
    // unfilled position that has no default. With 22 or 24 elements the reader fills in up to
    // position 25 and stops at 26; with 3 it fills in position 3 and stops at 4; positions 10 and
    // 30 cannot be filled in, so there both numbers agree.
    const std::pair<std::size_t, std::string> lengths[] = {{30, "30"}, {24, "26"}, {22, "26"}, {3, "4"}, {10, "10"}};
    for (const auto& [n, number] : lengths) {
        Json part(full.begin(), full.begin() + static_cast<long>(n));
        EXPECT_EQ(value_error<SessionPostcardRealtimeSettings>(part.dump()),
                  "invalid length " + number + ", expected struct SessionPostcardRealtimeSettings with 31 elements")
            << n;
    }
    // Position 25 may be missing from a shortened array, as the length cases show, but null in
    // that place is still refused. Missing and null are different for a defaulted field in the
    // array form as well.
    Json null_at_25 = full;
    null_at_25[25] = nullptr;
    EXPECT_NE(value_error<SessionPostcardRealtimeSettings>(null_at_25.dump()), "<ok>");
}

TEST(PostcardSettingsRecords, Layout) {
    auto r = from_value_text<SessionPostcardLayoutSettings>(R"(["grid", 2, 8, 1, 0.75, "bpm"])");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(
        core::json::to_json(*r),
        R"({"grid_layout_mode":"grid","grid_oversample":2,"grid_extent":8,"grid_axis":1,"grid_blend":0.75,"grid_motion_mode":"bpm"})");
    // The last row shows that a key the record does not have, grid_cache_snapshot, is skipped with
    // its array value. The other rows go through the value reader, which counts surplus elements
    // and reports the length.
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"{}", "missing field `grid_layout_mode`"},
        {R"(["grid", 2, 8, 1, 0.75])",
         "invalid length 5, expected struct SessionPostcardLayoutSettings with 6 elements"},
        {R"(["grid", 2, 8, 1, 0.75, "bpm", 7])", "invalid length 7, expected fewer elements in array"},
        {R"(["grid", 256, 8, 1, 0.75, "bpm"])", "invalid value: integer `256`, expected u8"},
        {R"(["grid", 2.5, 8, 1, 0.75, "bpm"])", "invalid type: floating point `2.5`, expected u8"},
        {R"({"grid_layout_mode":"pca","grid_oversample":1,"grid_extent":0,"grid_axis":0,"grid_blend":1,
             "grid_motion_mode":"default","grid_cache_snapshot":[1,2]})",
         "<ok>"},
    };
    for (const Case& c : cases) EXPECT_EQ(value_error<SessionPostcardLayoutSettings>(c.text), c.error) << c.text;
    // JSON text: too many values is "trailing characters"; a key twice fails.
    EXPECT_EQ(text_error<SessionPostcardLayoutSettings>(R"(["grid", 2, 8, 1, 0.75, "bpm", 7])")
                  .rfind("trailing characters", 0),
              0u);
    Json rt = realtime_json();
    std::string dup = rt.dump();
    // Inserted into the text right after the opening brace, because a Json object cannot hold the
    // same key twice. Index 1 puts the added pair ahead of all others, so it is the original
    // grid_bpm further on that the reader meets as the repeat.
    dup.insert(1, R"("grid_bpm":1,)");
    EXPECT_EQ(text_error<SessionPostcardRealtimeSettings>(dup).rfind("duplicate field `grid_bpm` at line 1 column", 0),
              0u)
        << text_error<SessionPostcardRealtimeSettings>(dup);
}

// ---------------------------------------------------------------- payload and manifest

TEST(SessionPayloadRecord, ReaderRules) {
    Json p = payload_json();
    auto r = from_value_text<SessionSavePayload>(p.dump());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->postcards.empty());

    // Applies one change to a fresh valid payload and returns the reader's message, or "<ok>" when
    // it is accepted. Starting anew each time keeps the changes from adding up.
    const auto edit = [&](auto fn) {
        Json j = payload_json();
        fn(j);
        return value_error<SessionSavePayload>(j.dump());
    };
    EXPECT_EQ(edit([](Json& j) { j["postcards"] = nullptr; }), "invalid type: null, expected a sequence");
    EXPECT_EQ(edit([](Json& j) { j.erase("thumbnails"); }), "missing field `thumbnails`");
    // With two required keys gone only one is reported: settings, which comes before sources in
    // the record. This fixes the order in which missing fields are looked for.
    EXPECT_EQ(edit([](Json& j) {
                  j.erase("settings");
                  j.erase("sources");
              }),
              "missing field `settings`");
    EXPECT_EQ(edit([](Json& j) { j["window"] = Json::object(); }), "missing field `window_plot_frames`");
    EXPECT_EQ(edit([](Json& j) {
                  j["extra"] = 1;
                  j["window"]["junk"] = {1};
              }),
              "<ok>");

    // A complete source without the optional waveform_thumbnail. It is accepted as it stands
    // first, so that the refusals below can be put down to the one field each of them changes.
    Json src = {{"slot", 4},
                {"path", "/x.wav"},
                {"analysis", analysis_json(1)},
                {"overview", {0.5, -0.5}},
                {"overview_bins", 1}};
    EXPECT_EQ(edit([&](Json& j) { j["sources"] = {src}; }), "<ok>");
    for (auto [slot, error] : {std::pair<Json, std::string>{256, "invalid value: integer `256`, expected u8"},
                               {-1, "invalid value: integer `-1`, expected u8"}}) {
        Json bad = src;
        bad["slot"] = slot;
        EXPECT_EQ(edit([&](Json& j) { j["sources"] = {bad}; }), error);
    }
    Json bins = src;
    // A whole number written with a decimal point is still a floating point number to the reader,
    // and it is refused for an integer field instead of being converted.
    bins["overview_bins"] = 2.0;
    EXPECT_EQ(edit([&](Json& j) { j["sources"] = {bins}; }), "invalid type: floating point `2.0`, expected u64");

    // Array forms.
    Json four = {p["settings"], p["sources"], p["window"], p["thumbnails"]};
    // The fifth value, postcards, has a default, so four are enough. A sixth is refused, because
    // the record has no position for it.
    EXPECT_EQ(value_error<SessionSavePayload>(four.dump()), "<ok>");
    Json six = four;
    six.push_back(Json::array());
    six.push_back(1);
    EXPECT_EQ(value_error<SessionSavePayload>(six.dump()), "invalid length 6, expected fewer elements in array");
    Json card = postcard_json("a");
    // Five values leave positions 5 and 6 to be filled in, and position 7 is the first that cannot
    // be. The message therefore says 7, not 5, just as for the shortened settings arrays.
    Json card5 = {card["id"], card["label"], card["timestamp"], card["pin_position"], card["viewport"]};
    EXPECT_EQ(edit([&](Json& j) { j["postcards"] = {card5}; }),
              "invalid length 7, expected struct SessionPostcardPayload with 9 elements");
    Json pin1 = card;
    pin1["pin_position"] = {1};
    EXPECT_EQ(edit([&](Json& j) { j["postcards"] = {pin1}; }), "invalid length 1, expected an array of length 2");
}

TEST(SessionPayloadRecord, MinimalPostcardWritesBackWithoutOptionalRecords) {
    auto r = from_value_text<SessionPostcardPayload>(postcard_json("p1").dump());
    ASSERT_TRUE(r.ok()) << r.error();
    // The two empty fields are treated differently: selected_idx is written as null, while the
    // empty layout_settings and realtime_settings do not appear. The exact text also pins the key
    // order and shows that whole floats keep their ".0".
    EXPECT_EQ(core::json::to_json(*r),
              R"({"id":"p1","label":"Postcard 10:00","timestamp":1700000000000,"pin_position":[12.5,-3.0],)"
              R"("viewport":{"offset_x":1.0,"offset_y":2.0,"zoom":1.5,"min_zoom":0.5,"max_zoom":8.0},)"
              R"("selected_idx":null,"thumbnail_name":"postcard_p1.png"})");
}

TEST(SessionManifestRecord, TextReaderErrors) {
    // Errors from the text reader carry a line and column, which the value reader's messages lack.
    // The missing field is noticed at the closing brace, hence column 2; in the next case the
    // leading space moves the 7 to column 2.
    EXPECT_EQ(text_error<SessionManifest>("{}"), "missing field `version` at line 1 column 2");
    EXPECT_EQ(text_error<SessionManifest>(" 7"),
              "invalid type: integer `7`, expected struct SessionManifest at line 1 column 2");
    Json m = {{"version", 2},
              {"created_at_ms", 5},
              {"settings", settings_json()},
              {"sources", Json::array()},
              {"window", {{"window_plot_frames", Json::array()}}},
              {"thumbnails", Json::array()},
              {"whatever", {1, 2}}};
    // Read from indented text, the form in which a save writes the manifest. The reader keeps
    // version 2 as found and does not reject it, skips the unknown key and gives the missing
    // postcards an empty list.
    auto r = manifest_from_text(m.dump(2));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->version, 2u);
    EXPECT_TRUE(r->postcards.empty());
    EXPECT_EQ(text_error<SessionManifest>(m.dump() + " {}").rfind("trailing characters at line 1 column", 0), 0u);
    // Everything but audio_original_name is present, so the message names that key. The manifest
    // needs it even though a payload source may come without it.
    Json src = {{"slot", 0},
                {"audio_filename", "a"},
                {"analysis_filename", "b"},
                {"overview_filename", "c"},
                {"overview_bins", 0}};
    m["sources"] = {src};
    EXPECT_EQ(text_error<SessionManifest>(m.dump()).rfind("missing field `audio_original_name` at line 1", 0), 0u);
}

// ---------------------------------------------------------------- names and data URLs

TEST(ArchiveNames, SanitizeAndPathParts) {
    // White space turns into an underscore, including the tab, the no-break space and the
    // ideographic space, while other characters outside the kept set are dropped. "../x" loses its
    // slash and becomes "..x", a harmless single name. A result that is empty or only "." or ".."
    // would not do as a file name and becomes "item".
    const std::pair<const char*, const char*> names[] = {
        {"Café Noir.wav", "Caf_Noir.wav"},
        {"a\tb", "a_b"},
        {"日本語", "item"},
        {"", "item"},
        {"../x", "..x"},
        {"..", "item"},
        {".", "item"},
        {"a\u00A0b\u3000c", "a_b_c"},
        {"x/y:z*", "xyz"},
    };
    for (const auto& [in, out] : names) EXPECT_EQ(sanitize_name(in), out) << in;
    // A trailing "." is passed over, so "/x/a/." names "a", whereas ".." and the root have no file
    // name at all. The extension is what follows the last dot, except that a leading dot, as in
    // ".hidden", does not start one.
    EXPECT_EQ(path_file_name("/samples/Loop 1.aif"), "Loop 1.aif");
    EXPECT_EQ(path_file_name("/x/a/."), "a");
    EXPECT_EQ(path_file_name("/x/.."), std::nullopt);
    EXPECT_EQ(path_file_name("/"), std::nullopt);
    EXPECT_EQ(path_extension("/samples/Loop 1.aif"), "aif");
    EXPECT_EQ(path_extension("/x/noext"), std::nullopt);
    EXPECT_EQ(path_extension("/x/.hidden"), std::nullopt);
    EXPECT_EQ(path_extension("a.b.c"), "c");
}

TEST(ArchiveNames, DataUrls) {
    // Text without the exact lower-case "data:" prefix is taken as the content itself, which is
    // how plain SVG text gets through. Base64 is read strictly: padding is required, and unused
    // bits must be zero. In "YR==" the R stands for 17, binary 010001, whose last four bits belong
    // to no byte, so it is refused; Q is 16, binary 010000, and passes.
    struct Case {
        const char* text;
        const char* bytes; // nullptr: error below
        const char* error;
    } cases[] = {
        {"data:image/svg+xml,xyz", "xyz", nullptr},
        {"data:text/plain;base64,YWJj", "abc", nullptr},
        {"<svg/>", "<svg/>", nullptr},
        {"DATA:x,y", "DATA:x,y", nullptr},
        {"data:nocomma", nullptr, "Invalid data URL"},
        {"data:;base64,YW", nullptr, "Base64 decode failed: Invalid padding"},
        {"data:;base64,YW=", nullptr, "Base64 decode failed: Invalid padding"},
        {"data:;base64,Y", nullptr, "Base64 decode failed: Invalid input length."},
        {"data:;base64,YW!j", nullptr, "Base64 decode failed: Invalid symbol 33, offset 2."},
        {"data:;base64,YR==", nullptr, "Base64 decode failed: Invalid last symbol 82, offset 1."},
        {"data:;base64,YQ==", "a", nullptr},
    };
    for (const Case& c : cases) {
        auto r = data_url_to_bytes(c.text);
        if (c.bytes) {
            ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
            EXPECT_EQ(*r, c.bytes);
        } else {
            ASSERT_FALSE(r.ok()) << c.text;
            EXPECT_EQ(r.error(), c.error);
        }
    }
    // The media type comes from the extension of the entry name, whatever its case, and not from
    // the bytes. A name without an extension gets the general octet-stream type.
    EXPECT_EQ(bytes_to_named_data_url("thumbnails/postcard_7.PNG", "abc"), "data:image/png;base64,YWJj");
    EXPECT_EQ(bytes_to_named_data_url("thumbnails/item", "ab"), "data:application/octet-stream;base64,YWI=");
    EXPECT_EQ(bytes_to_named_data_url("x.JPEG", "").rfind("data:image/jpeg;base64,", 0), 0u);
    EXPECT_EQ(bytes_to_svg_data_url("a"), "data:image/svg+xml;base64,YQ==");
    // Every byte value survives a round trip.
    std::string all;
    for (int k = 0; k < 256; ++k) all += static_cast<char>(k);
    // Dropping 0 to 4 leading bytes gives lengths 256 down to 252, which covers each remainder of
    // a division by three and with it each form of padding.
    for (std::size_t n = 0; n < 5; ++n) EXPECT_EQ(*base64_decode(base64_encode(all.substr(n))), all.substr(n));
}

// ---------------------------------------------------------------- archives

namespace {

// The bytes are not inspected, so any short string can stand in for an image as long as it comes
// back unchanged.
std::string png_data_url(const std::string& bytes) { return "data:image/png;base64," + base64_encode(bytes); }

// Gives each test its own media files and its own system temp folder. TMPDIR is changed for the
// whole process because the loader extracts under it; only that way can a test find, count and
// examine what a load left behind. The umask and TMPDIR are process state, so tests built on this
// fixture must not run side by side in threads of one process.
class SessionArchive : public ::testing::Test {
protected:
    void SetUp() override {
        sys_tmp = dir.file("sys-tmp");
        fs::create_directories(sys_tmp);
        // An unset variable has to stay apart from an empty one: TearDown removes it in the first
        // case and restores the text in the other.
        if (const char* t = std::getenv("TMPDIR")) old_tmpdir = t;
        ::setenv("TMPDIR", sys_tmp.c_str(), 1);
        // Fixed so that the modes of created files and folders do not depend on the environment of
        // the run. The previous mask is kept for TearDown, which also undoes any mask that a test
        // sets for itself.
        old_mask = ::umask(022);
        fs::create_directories(dir.file("media/samples"));
        fs::create_directories(dir.file("media/other"));
        // The files differ in length and content, so that a load which mixed them up would fail
        // the byte comparisons. The spaces in two of the names make sanitising visible in the
        // entry names.
        write_file(dir.file("media/kick drum.wav"), wav_bytes(3000, 44100, 2, 7));
        write_file(dir.file("media/samples/Loop 1.aif"), wav_bytes(2000, 48000, 1, 9));
        write_file(dir.file("media/pad.wt"), std::string("vawt") + std::string(100, '\x11'));
        write_file(dir.file("media/card.wav"), wav_bytes(500, 44100, 1, 3));
    }
    void TearDown() override {
        ::umask(old_mask);
        if (old_tmpdir)
            ::setenv("TMPDIR", old_tmpdir->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    // A payload that uses nearly every optional part: two sources with slots 0 and 2, so that slot
    // and list index differ, a window table, a thumbnail, plot frames and a postcard with its own
    // window file. Tests change one part of a fresh copy and so know where an error must come
    // from.
    Json rich_json() {
        Json p = payload_json();
        Json& s = p["settings"];
        s["oversampling_mode"] = " 2x ";
        s["pin_position"] = {100.25, 50};
        s["viewport"] = {{"offset_x", -4}, {"offset_y", 3}, {"zoom", 2}, {"min_zoom", 0.5}, {"max_zoom", 8}};
        s["selected_idx"] = 12;
        s["active_source_slot"] = 2;
        s["map_anchor_slot"] = 0;
        s["map_anchor_snapshot"] = {{0.1, 0.2}, {-1, 1}};
        s["window_preset_active_id"] = "flat";
        // A key the settings record does not know. The layout test checks that it does not get
        // into the manifest.
        s["delay_mix"] = 0.5;
        Json overview = Json::array();
        for (int k = 0; k < 64; ++k) overview.push_back(std::sin(k * 0.1));
        // The second source has an empty overview and no waveform thumbnail, so every archive made
        // from this payload covers both the full and the bare form of a source.
        p["sources"] = {
            {{"slot", 0},
             {"path", dir.file("media/kick drum.wav")},
             {"analysis", analysis_json(5)},
             {"overview", overview},
             {"overview_bins", 32},
             {"waveform_thumbnail", "data:image/svg+xml;base64," + base64_encode("<svg>wave</svg>")}},
            {{"slot", 2},
             {"path", dir.file("media/samples/Loop 1.aif")},
             {"analysis", analysis_json(3)},
             {"overview", Json::array()},
             {"overview_bins", 0},
             {"waveform_thumbnail", nullptr}},
        };
        p["window"] = {{"window_table_path", dir.file("media/pad.wt")},
                       {"window_thumbnail", "<svg>window</svg>"},
                       {"window_plot_frames", {"data:image/svg+xml,<svg>f0</svg>", "<svg>f1</svg>"}}};
        Json card = postcard_json("card-1");
        card["layout_settings"] = {{"grid_layout_mode", "grid"}, {"grid_oversample", 2},
                                   {"grid_extent", 8},           {"grid_axis", 1},
                                   {"grid_blend", 0.75},         {"grid_motion_mode", "bpm"}};
        card["realtime_settings"] = realtime_json();
        card["realtime_settings"]["window_table_path"] = dir.file("media/card.wav");
        card["selected_idx"] = 3;
        // The bytes include a zero-free but non-text PNG signature, so they have to survive base64
        // and the archive without any text conversion.
        p["thumbnails"] = {{{"name", "postcard_card-1.png"}, {"data_url", png_data_url("\x89PNG\r\n\x1a\nbody")}}};
        p["postcards"] = {card};
        return p;
    }

    // Loads with a callback that records each path it is given. The list is not cleared between
    // loads, so a test that checks it has to do so after its first load.
    core::Result<SessionLoadResult> load(const std::string& path) {
        return load_session(path, [&](const std::string& p) { installed.push_back(p); });
    }

    // The overview floats of a payload source, as the payload reader holds them.
    static std::vector<uint32_t> bits(const std::vector<float>& v) {
        std::vector<uint32_t> out;
        // Comparing bit patterns tells -0.0 from 0.0, which compare equal as floats, and so shows
        // that an overview is carried unchanged and not merely to an equal value.
        for (float f : v) out.push_back(std::bit_cast<uint32_t>(f));
        return out;
    }

    TempDir dir;
    std::string sys_tmp;
    mode_t old_mask = 0;
    std::optional<std::string> old_tmpdir;
    std::vector<std::string> installed;
};

std::vector<std::string> names_of(const std::vector<ZipEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

// Returns a pointer into the caller's vector, so that a test can edit an entry in place, or null
// when no entry has the name. The pointer is valid only until the vector grows, shrinks or is
// replaced.
ZipEntry* find_entry(std::vector<ZipEntry>& entries, const std::string& name) {
    for (auto& e : entries)
        if (e.name == name) return &e;
    return nullptr;
}

} // namespace

TEST_F(SessionArchive, RoundTripKeepsEverything) {
    const Json pj = rich_json();
    SessionSavePayload payload = payload_from(pj);
    const std::string archive = dir.file("out/session.zaz");
    // A save does not create missing parent folders, as the create-error test shows, so the folder
    // has to exist first.
    fs::create_directories(dir.file("out"));
    ASSERT_TRUE(save_session(archive, payload).ok());

    auto r = load(archive);
    ASSERT_TRUE(r.ok()) << r.error();
    // The payload still holds " 2x " as sent, while the archive holds normalised settings. The
    // expected value therefore has to be normalised before the two can be compared.
    SessionSettings normalised = payload.settings;
    normalize_settings(normalised);
    EXPECT_EQ(core::json::to_json(r->settings), core::json::to_json(normalised));
    EXPECT_EQ(r->settings.oversampling_mode, "2x");
    ASSERT_EQ(r->sources.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
        const auto& in = payload.sources[k];
        const auto& out = r->sources[k];
        EXPECT_EQ(out.slot, in.slot);
        EXPECT_EQ(out.overview_bins, in.overview_bins);
        EXPECT_EQ(core::json::to_json(out.analysis), core::json::to_json(in.analysis));
        EXPECT_EQ(bits(out.overview), bits(in.overview));
        // The paths necessarily differ, since the loaded one names an extracted copy under the
        // temp folder. Only the contents can be compared.
        EXPECT_EQ(read_file(out.path), read_file(in.path)) << out.path;
        EXPECT_EQ(out.path.rfind(sys_tmp + "/tarvix-sessions/session-", 0), 0u) << out.path;
    }
    EXPECT_EQ(r->sources[0].waveform_thumbnail, bytes_to_svg_data_url("<svg>wave</svg>"));
    EXPECT_FALSE(r->sources[1].waveform_thumbnail);
    ASSERT_TRUE(r->window_table_path);
    EXPECT_EQ(read_file(*r->window_table_path), read_file(dir.file("media/pad.wt")));
    // The callback runs exactly once, for the session's own window table. The postcard's window
    // file is extracted too, but it is not announced.
    EXPECT_EQ(installed, std::vector<std::string>{*r->window_table_path});
    EXPECT_EQ(r->window_thumbnail, bytes_to_svg_data_url("<svg>window</svg>"));
    // One frame was sent as a data URL and the other as bare SVG text. Both come back as base64
    // data URLs, because the archive stores only the bytes and not how they were sent.
    EXPECT_EQ(r->window_plot_frames, (std::vector<std::string>{bytes_to_svg_data_url("<svg>f0</svg>"),
                                                               bytes_to_svg_data_url("<svg>f1</svg>")}));
    ASSERT_EQ(r->thumbnails.size(), 1u);
    EXPECT_EQ(r->thumbnails[0].name, "postcard_card-1.png");
    EXPECT_EQ(r->thumbnails[0].data_url, pj["thumbnails"][0]["data_url"]);
    ASSERT_EQ(r->postcards.size(), 1u);
    const auto& card = r->postcards[0];
    ASSERT_TRUE(card.realtime_settings && card.realtime_settings->window_table_path);
    EXPECT_EQ(read_file(*card.realtime_settings->window_table_path), read_file(dir.file("media/card.wav")));
    // Apart from the extracted path, the postcard comes back as it was sent.
    SessionPostcardPayload expected = payload.postcards[0];
    // Copied over because the extracted path cannot be known beforehand. With that one field made
    // equal, the text comparison covers all the others.
    expected.realtime_settings->window_table_path = card.realtime_settings->window_table_path;
    EXPECT_EQ(core::json::to_json(card), core::json::to_json(expected));

    // The result is compact JSON that the same records read back.
    const std::string text = core::json::to_json(*r);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    auto again = core::json::from_text<SessionLoadResult>(text);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(core::json::to_json(*again), text);
}

TEST_F(SessionArchive, LayoutMatchesTheFormat) {
    const std::string archive = dir.file("layout.zaz");
    ASSERT_TRUE(save_session(archive, payload_from(rich_json())).ok());
    const auto entries = read_zip(archive);
    // The order is part of the format: each source's audio, analysis, overview and optional
    // thumbnail together, then the window parts, the thumbnails, the postcard windows, and the
    // manifest last. Audio names keep the sanitised file name with its extension and then add the
    // extension again, so "kick drum.wav" in slot 0 becomes "slot0_kick_drum.wav.wav".
    EXPECT_EQ(names_of(entries), (std::vector<std::string>{
                                     "audio/slot0_kick_drum.wav.wav",
                                     "analysis/slot0.json",
                                     "overview/slot0.bin",
                                     "thumbnails/slot0_waveform.svg",
                                     "audio/slot2_Loop_1.aif.aif",
                                     "analysis/slot2.json",
                                     "overview/slot2.bin",
                                     "window/pad.wt",
                                     "thumbnails/window.svg",
                                     "thumbnails/window_frame_0.svg",
                                     "thumbnails/window_frame_1.svg",
                                     "thumbnails/postcard_card-1.png",
                                     "postcards/card-1/window/card.wav",
                                     "manifest.json",
                                 }));
    // An empty overview still gets an entry of zero bytes, because a load fails when the entry
    // named in the manifest is not there. The cast only serves find_entry, which wants a vector it
    // may change; nothing is changed here.
    EXPECT_TRUE(find_entry(const_cast<std::vector<ZipEntry>&>(entries), "overview/slot2.bin")->data.empty());
    EXPECT_EQ(find_entry(const_cast<std::vector<ZipEntry>&>(entries), "thumbnails/postcard_card-1.png")->data,
              "\x89PNG\r\n\x1a\nbody");

    // zipinfo: every entry Deflate, made on Unix with mode rw-r--r--, one timestamp, no extra fields.
    const std::string listing = run("zipinfo '" + archive + "'");
    std::set<std::string> stamps;
    int lines = 0;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        // Keeps only the rows that describe an entry, which start with a mode string, and passes
        // over the heading and the totals. The two unusual starts are let in so that an entry with
        // a wrong mode is counted and then fails the check below instead of being skipped.
        if (line.rfind("-rw", 0) != 0 && line.rfind("?", 0) != 0 && line.rfind("d", 0) != 0) continue;
        ++lines;
        EXPECT_EQ(line.rfind("-rw-r--r--  2.0 unx", 0), 0u) << line;
        EXPECT_NE(line.find(" defN "), std::string::npos) << line;
        std::istringstream fields(line);
        // In such a row the fields 6 and 7 are the date and the time, after mode, version, system,
        // size, text flag and method. Collecting them in a set shows whether all entries share one
        // timestamp: the set must end with one member.
        std::string f[9];
        for (auto& x : f) fields >> x;
        stamps.insert(f[6] + " " + f[7]);
    }
    EXPECT_EQ(lines, 14) << listing;
    EXPECT_EQ(stamps.size(), 1u) << listing;
    const std::string verbose = run("zipinfo -v '" + archive + "'");
    std::size_t extra = 0, pos = 0;
    // Walks through the repeated label in the verbose listing. Blanks are removed since the column
    // padding is of no interest, and moving on by one character keeps the next search from finding
    // the same place again. All 14 entries must have been seen, or a changed label would let the
    // check pass with nothing tested.
    while ((pos = verbose.find("length of extra field:", pos)) != std::string::npos) {
        ++extra;
        std::string line = verbose.substr(pos, verbose.find('\n', pos) - pos);
        std::erase(line, ' ');
        EXPECT_EQ(line, "lengthofextrafield:0bytes");
        ++pos;
    }
    EXPECT_EQ(extra, 14u);
    EXPECT_EQ(verbose.find("zip64"), std::string::npos);
    EXPECT_EQ(run("unzip -tq '" + archive + "'").rfind("No errors detected", 0), 0u);

    // The manifest is indented by two spaces, entry names in place of data.
    const std::string manifest = find_entry(const_cast<std::vector<ZipEntry>&>(entries), "manifest.json")->data;
    EXPECT_EQ(manifest.rfind("{\n  \"version\": 1,\n  \"created_at_ms\": ", 0), 0u);
    EXPECT_NE(manifest.back(), '\n');
    Json m = Json::parse(manifest);
    // The manifest holds the sanitised name, not the one on disk. The postcard's path is likewise
    // replaced by an entry name, so no path of the saving machine is needed to load the session.
    EXPECT_EQ(m["sources"][1]["audio_original_name"], "Loop_1.aif");
    EXPECT_EQ(m["sources"][1]["waveform_thumbnail_filename"], nullptr);
    EXPECT_EQ(m["window"]["window_table_filename"], "window/pad.wt");
    EXPECT_EQ(m["thumbnails"][0]["filename"], "thumbnails/postcard_card-1.png");
    EXPECT_EQ(m["postcards"][0]["realtime_settings"]["window_table_path"], "postcards/card-1/window/card.wav");
    // The mode was sent as " 2x " with no flag, so a true flag here shows that the settings were
    // normalised before they were written.
    EXPECT_EQ(m["settings"]["oversampling_2x"], true);
    EXPECT_FALSE(m["settings"].contains("delay_mix"));
}

TEST_F(SessionArchive, EmptySessionHoldsOnlyTheManifest) {
    const std::string archive = dir.file("empty.zaz");
    ASSERT_TRUE(save_session(archive, payload_from(payload_json())).ok());
    const auto entries = read_zip(archive);
    ASSERT_EQ(names_of(entries), std::vector<std::string>{"manifest.json"});
    Json m = Json::parse(entries[0].data);
    EXPECT_EQ(m["sources"], Json::array());
    EXPECT_EQ(m["thumbnails"], Json::array());
    EXPECT_EQ(m["postcards"], Json::array());
    // Missing window parts are written as explicit nulls and not left out, unlike the optional
    // parts of a postcard.
    EXPECT_EQ(m["window"].dump(),
              R"({"window_table_filename":null,"window_thumbnail_filename":null,"window_plot_frames":[]})");
    EXPECT_NE(entries[0].data.find("\"sources\": [],"), std::string::npos);

    auto r = load(archive);
    ASSERT_TRUE(r.ok()) << r.error();
    // Everything that was absent must come back as empty or unset, and the callback must not run
    // when there is no window table.
    EXPECT_TRUE(r->sources.empty() && r->thumbnails.empty() && r->postcards.empty() && r->window_plot_frames.empty());
    EXPECT_FALSE(r->window_table_path || r->window_thumbnail);
    EXPECT_TRUE(installed.empty());
    const std::string text = core::json::to_json(*r);
    EXPECT_NE(
        text.find(
            R"(,"sources":[],"window_table_path":null,"window_thumbnail":null,"window_plot_frames":[],"thumbnails":[],"postcards":[]})"),
        std::string::npos);
}

TEST_F(SessionArchive, FinishedFileFollowsTheCreationMask) {
    for (mode_t mask : {mode_t(022), mode_t(027), mode_t(0)}) {
        ::umask(mask);
        const std::string archive = dir.file("mode.zaz");
        ASSERT_TRUE(save_session(archive, payload_from(payload_json())).ok());
        struct stat st {};
        ASSERT_EQ(::stat(archive.c_str(), &st), 0);
        // New files start from 0666 less the mask: 0644 for 022, 0640 for 027 and 0666 for 0. The
        // same path is saved three times, so the mode has to come from the current mask and not
        // from the file that was there before.
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << std::oct << mask;
    }
}

TEST_F(SessionArchive, FailedSaveKeepsThePreviousArchive) {
    const std::string archive = dir.file("keep/session.zaz");
    fs::create_directories(dir.file("keep"));
    ASSERT_TRUE(save_session(archive, payload_from(rich_json())).ok());
    const std::string before = read_file(archive);

    // Half-way: the first source is in the archive when the second turns out to be gone.
    Json p = rich_json();
    p["sources"][1]["path"] = dir.file("media/gone.wav");
    auto r = save_session(archive, payload_from(p));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to read " + dir.file("media/gone.wav") + ": No such file or directory (os error 2)");
    // An entry over the size limit fails inside the writer.
    SaveOptions small;
    // A limit of 1000 bytes is passed by the first audio file, whose 3000 frames take up far more.
    // The save must then fail with the writer's message and leave the old archive as it was.
    small.max_entry_size = 1000;
    r = save_session(archive, payload_from(rich_json()), small);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Zip write error: Large file option has not been set");
    // A bad data URL, after the first source's entries.
    p = rich_json();
    p["sources"][0]["waveform_thumbnail"] = "data:nothing";
    EXPECT_EQ(save_session(archive, payload_from(p)).error(), "Invalid data URL");
    p = rich_json();
    // The first frame is valid and only the second is damaged, so entries have already been
    // written when the failure comes.
    p["window"]["window_plot_frames"][1] = "data:;base64,YW";
    EXPECT_EQ(save_session(archive, payload_from(p)).error(), "Base64 decode failed: Invalid padding");
    // A folder where a window file should be.
    p = rich_json();
    p["postcards"][0]["realtime_settings"]["window_table_path"] = dir.file("media/samples");
    EXPECT_EQ(save_session(archive, payload_from(p)).error(),
              "Failed to read " + dir.file("media/samples") + ": Is a directory (os error 21)");

    EXPECT_EQ(read_file(archive), before);
    // Exactly one item in the folder means that none of the failed saves left a partial file next
    // to the archive. The byte comparison above shows that the archive itself was not touched.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("keep")), fs::directory_iterator{}), 1);
    EXPECT_TRUE(load(archive).ok());
}

TEST_F(SessionArchive, CreateErrors) {
    auto r = save_session(dir.file("no/such/folder/s.zaz"), payload_from(payload_json()));
    EXPECT_EQ(r.error(),
              "Unable to create " + dir.file("no/such/folder/s.zaz") + ": No such file or directory (os error 2)");
    // An existing folder under the target name is reported with the path the caller gave, so the
    // message makes sense to whoever chose that path.
    r = save_session(dir.file("media"), payload_from(payload_json()));
    EXPECT_EQ(r.error(), "Unable to create " + dir.file("media") + ": Is a directory (os error 21)");
}

TEST_F(SessionArchive, NonFiniteValuesAreRefusedBeforeWriting) {
    const std::string archive = dir.file("nan.zaz");
    Json p = rich_json();
    p["settings"]["grid_bpm"] = 1e39; // beyond f32: infinite
    EXPECT_EQ(save_session(archive, payload_from(p)).error(),
              "Cannot save session: settings.grid_bpm is not a finite number.");
    p = rich_json();
    // The message spells out the path to the value, with zero-based indices: sources[1],
    // points[2], second number. A number that fits a double but not a float counts as not finite,
    // since the record holds floats.
    p["sources"][1]["analysis"]["points"][2][1] = -1e300;
    EXPECT_EQ(save_session(archive, payload_from(p)).error(),
              "Cannot save session: sources[1].analysis.points[2][1] is not a finite number.");
    p = rich_json();
    p["postcards"][0]["realtime_settings"]["layer_rates"][3] = 1e40;
    EXPECT_EQ(save_session(archive, payload_from(p)).error(),
              "Cannot save session: postcards[0].realtime_settings.layer_rates[3] is not a finite number.");
    // The refusals must come before the target is created, so after three failed saves there is
    // still no file.
    EXPECT_FALSE(exists(archive));

    // The load result carries an overview as JSON numbers: a NaN or an infinity would come back as null.
    SessionSavePayload raw = payload_from(rich_json());
    // Set directly on the record, because JSON has no way to write a NaN. The -0.0 and the tiny
    // 1e-45 ahead of it are finite and must not be reported, hence the index 2.
    raw.sources[0].overview = {0.5f, -0.0f, std::numeric_limits<float>::quiet_NaN(), 1e-45f};
    EXPECT_EQ(save_session(archive, raw).error(),
              "Cannot save session: sources[0].overview[2] is not a finite number.");
    raw.sources[0].overview[2] = -std::numeric_limits<float>::infinity();
    EXPECT_EQ(save_session(archive, raw).error(),
              "Cannot save session: sources[0].overview[2] is not a finite number.");
    EXPECT_FALSE(exists(archive));

    // Finite values keep whatever they hold, bit for bit: signed zero, subnormals, the extremes.
    raw.sources[0].overview = {-0.0f, 1e-45f, std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest()};
    // Succeeds on the same record once the overview is finite, so the earlier refusals were due to
    // that field alone.
    ASSERT_TRUE(save_session(archive, raw).ok());
    auto r = load(archive);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(bits(r->sources[0].overview), bits(raw.sources[0].overview));
}

TEST_F(SessionArchive, RepeatedNamesGetNumberedEntries) {
    write_file(dir.file("media/other/kick drum.wav"), wav_bytes(100, 8000, 1, 42));
    Json p = rich_json();
    // Both sources now have slot 0 and the same file name, so their audio, analysis and overview
    // entries would all get equal names. The contents differ, which shows below whether each
    // source gets its own data back.
    p["sources"][1]["slot"] = 0;
    p["sources"][1]["path"] = dir.file("media/other/kick drum.wav");
    p["sources"][1]["waveform_thumbnail"] = "<svg>second</svg>";
    // Four ways to collide or go wrong: "a b.png" and "a_b.png" are equal once sanitised,
    // "window.svg" is already taken by the window thumbnail, and ".." is no usable name and is
    // stored as "item".
    p["thumbnails"] = {{{"name", "a b.png"}, {"data_url", png_data_url("one")}},
                       {{"name", "a_b.png"}, {"data_url", png_data_url("two")}},
                       {{"name", "window.svg"}, {"data_url", "three"}},
                       {{"name", ".."}, {"data_url", "four"}}};
    // A second postcard with the same id but another window file. Both files share the folder
    // "postcards/card-1/window", and since their names differ neither needs a number.
    Json card2 = p["postcards"][0];
    card2["label"] = "second";
    card2["realtime_settings"]["window_table_path"] = dir.file("media/pad.wt");
    p["postcards"].push_back(card2);
    const std::string archive = dir.file("dups.zaz");
    SessionSavePayload payload = payload_from(p);
    ASSERT_TRUE(save_session(archive, payload).ok());

    const auto entries = read_zip(archive);
    std::set<std::string> unique;
    for (const auto& e : entries) unique.insert(e.name);
    // The archive itself must not hold a name twice. The number goes before the last extension, so
    // the second audio entry ends in "-2.wav" and keeps its type.
    EXPECT_EQ(unique.size(), entries.size());
    EXPECT_TRUE(unique.count("audio/slot0_kick_drum.wav-2.wav") && unique.count("analysis/slot0-2.json") &&
                unique.count("thumbnails/a_b-2.png") && unique.count("thumbnails/window-2.svg") &&
                unique.count("thumbnails/item") && unique.count("postcards/card-1/window/pad.wt"));

    auto r = load(archive);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->sources.size(), 2u);
    EXPECT_NE(r->sources[0].path, r->sources[1].path);
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(read_file(r->sources[k].path), read_file(payload.sources[k].path));
        EXPECT_EQ(core::json::to_json(r->sources[k].analysis), core::json::to_json(payload.sources[k].analysis));
    }
    // Each record must point to its own numbered entry. The second source's thumbnail has
    // different text from the first, so a shared entry would show up here.
    EXPECT_EQ(r->sources[1].waveform_thumbnail, bytes_to_svg_data_url("<svg>second</svg>"));
    ASSERT_EQ(r->thumbnails.size(), 4u);
    EXPECT_EQ(r->thumbnails[0].data_url, png_data_url("one"));
    EXPECT_EQ(r->thumbnails[1].data_url, png_data_url("two"));
    EXPECT_EQ(r->thumbnails[2].data_url, bytes_to_svg_data_url("three"));
    // The name sent by the caller is kept in the manifest next to the entry name, so ".." comes
    // back even though the bytes were stored under "item".
    EXPECT_EQ(r->thumbnails[3].name, "..");
    EXPECT_EQ(r->window_thumbnail, bytes_to_svg_data_url("<svg>window</svg>"));
    EXPECT_EQ(read_file(*r->postcards[0].realtime_settings->window_table_path), read_file(dir.file("media/card.wav")));
    EXPECT_EQ(read_file(*r->postcards[1].realtime_settings->window_table_path), read_file(dir.file("media/pad.wt")));
}

TEST_F(SessionArchive, VanishedPostcardWindowIsLeftOut) {
    Json p = rich_json();
    // A postcard's window file that no longer exists is dropped and the save goes on, whereas a
    // missing source ends it. The failed-save test shows the limit of this: a folder in the same
    // place is still an error.
    p["postcards"][0]["realtime_settings"]["window_table_path"] = dir.file("media/deleted.wt");
    const std::string archive = dir.file("pc.zaz");
    ASSERT_TRUE(save_session(archive, payload_from(p)).ok());
    auto entries = read_zip(archive);
    // Looks for the prefix at the start of each name, and finding nothing is what counts. The
    // manifest must also lose the key, or a later load would ask for an entry that is not there.
    for (const auto& e : entries) EXPECT_EQ(e.name.rfind("postcards/", 0), std::string::npos) << e.name;
    EXPECT_FALSE(Json::parse(find_entry(entries, "manifest.json")->data)["postcards"][0]["realtime_settings"].contains(
        "window_table_path"));
    auto r = load(archive);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r->postcards[0].realtime_settings->window_table_path);
}

TEST_F(SessionArchive, ResavingALoadedSessionKeepsTheOriginalNames) {
    SessionSavePayload payload = payload_from(rich_json());
    const std::string first = dir.file("first.zaz");
    ASSERT_TRUE(save_session(first, payload).ok());
    auto loaded = load(first);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    // These are the sanitised forms that the first save wrote to the manifest. A load has to hand
    // them on with the sources, because the extracted files have entry-like names and the first
    // name could not be got back from them.
    const std::vector<std::optional<std::string>> originals{"kick_drum.wav", "Loop_1.aif"};
    ASSERT_EQ(loaded->sources.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) EXPECT_EQ(loaded->sources[k].audio_original_name, originals[k]);
    EXPECT_NE(core::json::to_json(*loaded).find("\"audio_original_name\":\"kick_drum.wav\""), std::string::npos);

    // The interface saves the loaded sources back as it got them: the paths now name extracted files.
    payload.sources = loaded->sources;
    const std::string second = dir.file("second.zaz");
    ASSERT_TRUE(save_session(second, payload).ok());
    auto first_entries = read_zip(first);
    auto second_entries = read_zip(second);
    EXPECT_EQ(names_of(second_entries), names_of(first_entries));
    const Json m = Json::parse(find_entry(second_entries, "manifest.json")->data);
    EXPECT_EQ(m["sources"][0]["audio_original_name"], "kick_drum.wav");
    EXPECT_EQ(m["sources"][1]["audio_filename"], "audio/slot2_Loop_1.aif.aif");
    auto again = load(second);
    ASSERT_TRUE(again.ok()) << again.error();
    for (std::size_t k = 0; k < 2; ++k) EXPECT_EQ(again->sources[k].audio_original_name, originals[k]);

    // A name sent by the caller is sanitised like a file name; an empty one falls back to the path's name.
    payload.sources[0].audio_original_name = "my take 1.wav";
    payload.sources[1].audio_original_name = "";
    ASSERT_TRUE(save_session(second, payload).ok());
    second_entries = read_zip(second);
    const Json m2 = Json::parse(find_entry(second_entries, "manifest.json")->data);
    EXPECT_EQ(m2["sources"][0]["audio_original_name"], "my_take_1.wav");
    // With an empty name the path is all there is, so the extracted file's name is used in full,
    // slot prefix included.
    EXPECT_EQ(m2["sources"][1]["audio_original_name"], "slot2_Loop_1.aif.aif");
}

TEST_F(SessionArchive, SourceNamesWithoutExtension) {
    fs::create_directories(dir.file("x"));
    // A file without an extension gets "audio" as the extension of its entry, which gives
    // "slot0_noext.audio".
    write_file(dir.file("x/noext"), "raw");
    Json p = payload_json();
    p["sources"] = {{{"slot", 0},
                     {"path", dir.file("x/noext")},
                     {"analysis", analysis_json(0)},
                     {"overview", Json::array()},
                     {"overview_bins", 0}}};
    p["window"]["window_thumbnail"] = png_data_url("PNGDATA");
    const std::string archive = dir.file("noext.zaz");
    ASSERT_TRUE(save_session(archive, payload_from(p)).ok());
    auto entries = read_zip(archive);
    EXPECT_EQ(names_of(entries),
              (std::vector<std::string>{"audio/slot0_noext.audio", "analysis/slot0.json", "overview/slot0.bin",
                                        "thumbnails/window.svg", "manifest.json"}));
    // The window thumbnail is always stored under an .svg name, whatever type its data URL gave.
    // The bytes go in decoded and unchanged.
    EXPECT_EQ(find_entry(entries, "thumbnails/window.svg")->data, "PNGDATA");
    Json m = Json::parse(find_entry(entries, "manifest.json")->data);
    EXPECT_EQ(m["window"]["window_table_filename"], nullptr);
    // A PNG in the window thumbnail comes back typed as SVG, as the entry name says.
    auto r = load(archive);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->window_thumbnail, "data:image/svg+xml;base64," + base64_encode("PNGDATA"));
}

// ---------------------------------------------------------------- foreign archives and load errors

class SessionLoadErrors : public SessionArchive {
protected:
    // Saves one full archive and keeps its entries in memory, from which each test copies what it
    // wants to change. A failed save here is a fatal failure, so the test body does not run on
    // missing entries.
    void SetUp() override {
        SessionArchive::SetUp();
        const std::string archive = dir.file("base.zaz");
        ASSERT_TRUE(save_session(archive, payload_from(rich_json())).ok());
        entries = read_zip(archive);
    }
    // Parses afresh on each call, so the result can be edited freely. A change takes effect only
    // after set_manifest has put it into the list that will be written.
    Json manifest() { return Json::parse(find_entry(entries, "manifest.json")->data); }
    void set_manifest(std::vector<ZipEntry>& list, const Json& m) {
        find_entry(list, "manifest.json")->data = m.dump(2);
    }
    // Writes under a new numbered name each time, so one test can load several variants without
    // one replacing another.
    std::string write(const std::vector<ZipEntry>& list) {
        const std::string path = dir.file("variant" + std::to_string(++count) + ".zaz");
        write_zip(path, list);
        return path;
    }
    // Gives "<ok>" for a load that succeeds, which lets a table of cases compare accepted and
    // refused archives in the same way.
    std::string load_error(const std::vector<ZipEntry>& list) {
        auto r = load(write(list));
        return r.ok() ? "<ok>" : r.error();
    }
    std::vector<ZipEntry> without(const std::string& name) {
        std::vector<ZipEntry> out;
        for (const auto& e : entries)
            if (e.name != name) out.push_back(e);
        return out;
    }

    std::vector<ZipEntry> entries;
    int count = 0;
};

TEST_F(SessionLoadErrors, ForeignMethodsLoadLikeDeflate) {
    auto expected = load(dir.file("base.zaz"));
    ASSERT_TRUE(expected.ok());
    std::vector<ZipEntry> foreign = entries;
    // In the ZIP format 0 means stored, 12 is bzip2 and 93 is Zstandard. They are dealt out in
    // turn, and the three checks that follow make sure that audio, analysis and overview of the
    // first source each get a different one.
    const uint16_t methods[] = {0, 12, 93};
    for (std::size_t k = 0; k < foreign.size(); ++k) foreign[k].method = methods[k % 3];
    EXPECT_EQ(find_entry(foreign, "audio/slot0_kick_drum.wav.wav")->method, 0);
    EXPECT_EQ(find_entry(foreign, "analysis/slot0.json")->method, 12);
    EXPECT_EQ(find_entry(foreign, "overview/slot0.bin")->method, 93);
    for (uint16_t m : {uint16_t(12), uint16_t(93)}) {
        // Changes only the audio entries and the manifest to the current method and leaves the
        // rest mixed. Audio is extracted to files while the manifest is read into memory, so both
        // ways of reading meet both foreign methods.
        for (auto& e : foreign) e.method = (e.name.rfind("audio/", 0) == 0 || e.name == "manifest.json") ? m : e.method;
        const std::string path = write(foreign);
        // Our own reader check: libzip sees the method recorded.
        EXPECT_EQ(read_zip(path).size(), foreign.size());
        auto r = load(path);
        ASSERT_TRUE(r.ok()) << "method " << m << ": " << r.error();
        ASSERT_EQ(r->sources.size(), expected->sources.size());
        for (std::size_t k = 0; k < r->sources.size(); ++k) {
            EXPECT_EQ(read_file(r->sources[k].path), read_file(expected->sources[k].path));
            EXPECT_EQ(bits(r->sources[k].overview), bits(expected->sources[k].overview));
            EXPECT_EQ(core::json::to_json(r->sources[k].analysis), core::json::to_json(expected->sources[k].analysis));
        }
        EXPECT_EQ(read_file(*r->window_table_path), read_file(*expected->window_table_path));
        EXPECT_EQ(r->thumbnails[0].data_url, expected->thumbnails[0].data_url);
        EXPECT_EQ(core::json::to_json(r->settings), core::json::to_json(expected->settings));
    }
}

TEST_F(SessionLoadErrors, DamagedOrUnreadableEntries) {
    const std::string audio = "audio/slot0_kick_drum.wav.wav";
    // An entry with a bad checksum is found only while its data is being read, so the message
    // speaks of extracting or reading. An unsupported method is noticed earlier, when the entry is
    // opened, and is therefore reported with the "Missing" text. Each case changes one entry of a
    // fresh copy.
    struct Case {
        std::string entry;
        uint16_t method;
        bool damage;
        std::string error;
    } cases[] = {
        {audio, 8, true, "Failed to extract audio: Invalid checksum"},
        {audio, 93, true, "Failed to extract audio: Invalid checksum"},
        {audio, 12, true, "Failed to extract audio: Invalid checksum"},
        {audio, 98, false, "Missing audio: Compression method not supported"},
        {"analysis/slot0.json", 93, true, "Failed to read analysis: Invalid checksum"},
        {"manifest.json", 0, true, "Failed to read manifest: Invalid checksum"},
        {"thumbnails/window_frame_1.svg", 8, true, "Failed to read window frame: Invalid checksum"},
    };
    for (const Case& c : cases) {
        std::vector<ZipEntry> list = entries;
        ZipEntry* e = find_entry(list, c.entry);
        e->method = c.method;
        e->damage_crc = c.damage;
        if (c.method == 98) e->data = std::string(); // stored bytes under a method nobody here decodes
        EXPECT_EQ(load_error(list), c.error) << c.entry << " method " << c.method;
    }
}

TEST_F(SessionLoadErrors, EveryMissingEntry) {
    // The manifest goes on naming the removed entry, so each row shows which message belongs to
    // which kind of reference. The ending is the same for all; only the beginning tells the user
    // what is missing.
    const std::string nf = ": specified file not found in archive";
    const std::pair<std::string, std::string> cases[] = {
        {"manifest.json", "Missing manifest.json"},
        {"audio/slot2_Loop_1.aif.aif", "Missing audio"},
        {"analysis/slot0.json", "Missing analysis"},
        {"overview/slot2.bin", "Missing overview"},
        {"thumbnails/slot0_waveform.svg", "Missing thumbnail"},
        {"window/pad.wt", "Missing window table"},
        {"thumbnails/window.svg", "Missing window thumbnail"},
        {"thumbnails/window_frame_0.svg", "Missing window frame"},
        {"thumbnails/postcard_card-1.png", "Missing thumbnail"},
        {"postcards/card-1/window/card.wav", "Missing postcard window table"},
    };
    for (const auto& [name, prefix] : cases) EXPECT_EQ(load_error(without(name)), prefix + nf) << name;
}

TEST_F(SessionLoadErrors, ArchiveAndManifestErrors) {
    write_file(dir.file("not.zaz"), "this is not a zip archive at all");
    EXPECT_EQ(load(dir.file("not.zaz")).error(), "Invalid session: Not a zip archive");
    EXPECT_EQ(load(dir.file("absent.zaz")).error(),
              "Unable to open " + dir.file("absent.zaz") + ": No such file or directory (os error 2)");

    std::vector<ZipEntry> list = entries;
    find_entry(list, "manifest.json")->data = "{";
    // The expected text is taken from the reader itself, which shows that a load passes manifest
    // errors on without a prefix.
    EXPECT_EQ(load_error(list), text_error<SessionManifest>("{"));
    find_entry(list, "manifest.json")->data = manifest().dump() + "\n{}";
    EXPECT_EQ(load_error(list).rfind("trailing characters at line 2 column 1", 0), 0u) << load_error(list);
    std::string dup = manifest().dump(2);
    // The pair is put in front of the first grid_bpm in the text, since a Json object could not
    // hold the key twice.
    dup.insert(dup.find("\"grid_bpm\""), "\"grid_bpm\": 1,\n    ");
    find_entry(list, "manifest.json")->data = dup;
    EXPECT_EQ(load_error(list).rfind("duplicate field `grid_bpm` at line ", 0), 0u) << load_error(list);

    list = entries;
    find_entry(list, "analysis/slot2.json")->data = R"({"segments":[]})";
    EXPECT_EQ(load_error(list), analysis_types::analysis_result_from_json(R"({"segments":[]})").error());

    // Version 2 loads as 1; settings come back normalised again.
    Json m = manifest();
    m["version"] = 2;
    // An unknown mode with a flag of true must come out as "2x", the same fallback as in the
    // normalisation test. A foreign manifest may hold values that no save here would write.
    m["settings"]["oversampling_mode"] = "weird";
    m["settings"]["oversampling_2x"] = true;
    list = entries;
    set_manifest(list, m);
    auto r = load(write(list));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->settings.oversampling_mode, "2x");
}

// What a load accepts, a save of its result writes back: a number that the
// float of its key cannot hold is refused at load with the key named, and
// every number a float holds comes back unchanged from a load, a save of
// the load result (read as the command layer reads it) and a second load.
TEST_F(SessionLoadErrors, EveryFloatKeyTakesWhatAFloatHoldsAndRefusesTheRest) {
    // Describes one float in the archive: the entry it is in, the JSON pointer to it there, and
    // the key an error must name. Pointer and key differ for list elements, since "random_pans/0"
    // is reported as "random_pans".
    struct Key {
        std::string entry; // "manifest.json" or an analysis entry
        std::string pointer;
        std::string key;
    };
    std::vector<Key> keys;
    const auto manifest_keys = [&](const std::string& at, std::initializer_list<const char*> names) {
        for (const char* name : names) {
            const std::string n = name;
            // Cuts the name at the first slash. Without a slash the search gives npos and the
            // whole name is kept, so plain keys and list elements can share one list.
            const std::string key = n.substr(0, n.find('/'));
            keys.push_back({"manifest.json", at + n, key});
        }
    };
    manifest_keys("/settings/",
                  {"cloud_density", "cloud_iris", "output_atten_db", "stereo_width", "random_pans/0", "grid_bpm",
                   "contour_follow_bpm", "plasma_seed", "window_morph", "window_duration", "window_duration_deviation",
                   "pin_position/1", "slot_attenuations/2", "layer_rates/3", "map_anchor_snapshot/1/0"});
    keys.push_back({"manifest.json", "/settings/analysis_params/novelty_threshold", "novelty_threshold"});
    for (const char* v : {"offset_x", "offset_y", "zoom", "min_zoom", "max_zoom"}) {
        keys.push_back({"manifest.json", std::string("/settings/viewport/") + v, v});
        keys.push_back({"manifest.json", std::string("/postcards/0/viewport/") + v, v});
    }
    manifest_keys("/postcards/0/", {"pin_position/0"});
    keys.push_back({"manifest.json", "/postcards/0/layout_settings/grid_blend", "grid_blend"});
    manifest_keys("/postcards/0/realtime_settings/",
                  {"cloud_density", "cloud_iris", "random_pans/1", "grid_bpm", "contour_follow_bpm", "plasma_seed",
                   "window_morph", "window_duration", "window_duration_deviation", "output_atten_db", "stereo_width",
                   "slot_attenuations/0", "layer_rates/2"});
    for (const char* a : {"features/1/0", "points/0/1", "positions/2", "novelty/0", "rms/1"}) {
        const std::string n = a;
        keys.push_back({"analysis/slot0.json", "/" + n, n.substr(0, n.find('/'))});
    }

    // The archive with `number` written, as given, at each of `at`.
    const auto variant = [&](const std::vector<Key>& at, const std::string& number) {
        std::vector<ZipEntry> list = entries;
        // Both entries are parsed and written again even when only one is changed. All pointers
        // that belong to an entry are set in one pass, so the function serves a single key as well
        // as the whole list.
        for (const std::string entry : {"manifest.json", "analysis/slot0.json"}) {
            ZipEntry* e = find_entry(list, entry);
            Json j = Json::parse(e->data);
            for (const Key& k : at)
                if (k.entry == entry) j[Json::json_pointer(k.pointer)] = 424242;
            std::string text = entry == "manifest.json" ? j.dump(2) : j.dump();
            // The number is put in as text in place of a marker, because writing it through Json
            // could change its spelling, and the error message must quote it as it stands in the
            // file. The replacement must not contain the marker itself, or the loop would not end.
            for (std::size_t p; (p = text.find("424242")) != std::string::npos;) text.replace(p, 6, number);
            e->data = text;
        }
        return write(list);
    };
    const auto value_at = [](const Json& result, const Key& k) {
        // Settings and postcards sit at the same place in the load result as in the manifest. The
        // analysis is an entry of its own in the archive and appears under its source, here the
        // first one, which has slot 0.
        const std::string at =
            k.entry == "manifest.json" ? k.pointer : "/sources/0/analysis" + k.pointer; // the result's place
        return result.at(Json::json_pointer(at)).get<float>();
    };

    for (const Key& k : keys) {
        // 1e308 fits a double but is far beyond a float, and -3.41e38 is only just past the
        // largest float, about 3.4028235e38. Together they test the size and the sign of the
        // limit.
        for (const char* beyond : {"1e308", "-3.41e38"}) {
            auto r = load(variant({k}, beyond));
            ASSERT_FALSE(r.ok()) << k.pointer << " " << beyond;
            const std::string start = std::string("invalid value: floating point `") + beyond +
                                      "`, expected a finite f32 for `" + k.key + "` at line ";
            EXPECT_EQ(r.error().rfind(start, 0), 0u) << k.pointer << ": " << r.error();
        }
    }
    // The largest float in both signs, the smallest subnormal, a value that rounds to zero, and an
    // ordinary number. -1e-300 is too small for a float, yet it is accepted: only values that are
    // too large are refused.
    for (const char* held : {"3.4028235e38", "-3.4028235e38", "1e-45", "-1e-300", "-2.5"}) {
        // The same route as for a number in the file, first a double and then a float, so the
        // expected value is rounded in the same way.
        const float as_float = static_cast<float>(std::strtod(held, nullptr));
        auto first = load(variant(keys, held));
        ASSERT_TRUE(first.ok()) << held << ": " << first.error();
        const Json result = Json::parse(core::json::to_json(*first));
        for (const Key& k : keys) EXPECT_EQ(value_at(result, k), as_float) << k.pointer << " " << held;

        // The interface's save of what it was given.
        Json payload = {{"settings", result["settings"]},
                        {"sources", result["sources"]},
                        {"window",
                         {{"window_table_path", result["window_table_path"]},
                          {"window_thumbnail", result["window_thumbnail"]},
                          {"window_plot_frames", result["window_plot_frames"]}}},
                        {"thumbnails", result["thumbnails"]},
                        {"postcards", result["postcards"]}};
        auto read = from_value_text<SessionSavePayload>(payload.dump());
        ASSERT_TRUE(read.ok()) << held << ": " << read.error();
        const std::string again = dir.file("again.zaz");
        auto saved = save_session(again, std::move(*read));
        ASSERT_TRUE(saved.ok()) << held << ": " << saved.error();
        auto second = load(again);
        ASSERT_TRUE(second.ok()) << held << ": " << second.error();
        const Json reloaded = Json::parse(core::json::to_json(*second));
        // Compared with the same float as after the first load, so neither saving nor loading
        // again may move a value. The comparison is by value: a zero of either sign is accepted
        // for -1e-300.
        for (const Key& k : keys) EXPECT_EQ(value_at(reloaded, k), as_float) << k.pointer << " " << held;
    }

    // The array form is walked too: the viewport's third value is its zoom.
    Json m = manifest();
    m["settings"]["viewport"] = {0, 0, -1e308, 0.5, 8};
    std::vector<ZipEntry> list = entries;
    set_manifest(list, m);
    // The text has no key next to the bad number in the array form, so the name "zoom" has to be
    // worked out from its position.
    const std::string e = load_error(list);
    EXPECT_EQ(e.rfind("invalid value: floating point `-1e308`, expected a finite f32 for `zoom` at line ", 0), 0u) << e;
}

TEST_F(SessionLoadErrors, OverviewAlignment) {
    std::vector<ZipEntry> list = entries;
    // Ten bytes make two whole floats and two bytes over. A load must refuse this rather than drop
    // the remainder.
    find_entry(list, "overview/slot0.bin")->data = std::string(10, '\0');
    EXPECT_EQ(load_error(list), "Overview data length is not aligned to 4 bytes.");
    // The source's audio was extracted before the overview failed; the failed load took it away again.
    EXPECT_TRUE(fs::is_empty(sys_tmp + "/tarvix-sessions"));
}

TEST_F(SessionLoadErrors, OverviewValuesAJsonNumberCannotHoldAreRefused) {
    // A NaN, both infinities, and a NaN with payload bits, each as the second of three floats.
    for (const uint32_t bad : {0x7fc00000u, 0x7f800000u, 0xff800000u, 0xffc00001u}) {
        // Builds the entry by hand, lowest byte first, as the overview is stored: 0x3f000000 (0.5)
        // becomes 00 00 00 3f. The neighbours 0.5 and -0.5 are valid, so only the middle value can
        // cause the refusal.
        std::string data;
        for (const uint32_t v : {0x3f000000u, bad, 0xbf000000u})
            for (int b = 0; b < 4; ++b) data.push_back(static_cast<char>((v >> (8 * b)) & 0xff));
        std::vector<ZipEntry> list = entries;
        find_entry(list, "overview/slot0.bin")->data = data;
        EXPECT_EQ(load_error(list), "Overview data holds a value that is not a finite number: overview/slot0.bin")
            << std::hex << bad;
        // The first source's audio goes to disk before its overview is read, so a refusal at this
        // point has to remove what was already extracted.
        EXPECT_TRUE(fs::is_empty(sys_tmp + "/tarvix-sessions"));
    }
}

TEST_F(SessionLoadErrors, NamesThatLeaveTheFolderAreRefused) {
    // What counts is where a name leads and not whether it contains "..": "audio/../audio/x.wav"
    // stays inside and is accepted, while "audio/../../x.wav" climbs out and is refused, as are
    // absolute paths.
    const std::pair<std::string, bool> names[] = {
        {"../x.wav", false},     {"/tmp/abs.wav", false}, {"audio/../../x.wav", false}, {"audio/../audio/x.wav", true},
        {"./audio/y.wav", true},
    };
    for (const auto& [name, accepted] : names) {
        std::vector<ZipEntry> list = entries;
        // The entry and the manifest are renamed together, so an accepted name can be found and
        // loaded. With only the manifest changed, every case would fail for want of the entry.
        find_entry(list, "audio/slot0_kick_drum.wav.wav")->name = name;
        Json m = manifest();
        m["sources"][0]["audio_filename"] = name;
        set_manifest(list, m);
        const std::string error = load_error(list);
        if (accepted) {
            EXPECT_EQ(error, "<ok>") << name;
        } else {
            EXPECT_EQ(error, "Refused entry name " + name + ": it leads outside the session folder.") << name;
        }
    }
    EXPECT_FALSE(exists(sys_tmp + "/x.wav") || exists("/tmp/abs.wav"));
    for (const char* field : {"overview_filename"}) {
        std::vector<ZipEntry> list = entries;
        Json m = manifest();
        // No entry has this name, yet the message is about the name and not about a missing
        // overview, so names are checked before they are looked up. The check also covers an
        // overview, which is read into memory and not extracted to a path of its own.
        m["sources"][0][field] = "../../escape.bin";
        set_manifest(list, m);
        EXPECT_EQ(load_error(list), "Refused entry name ../../escape.bin: it leads outside the session folder.");
    }
    std::vector<ZipEntry> list = entries;
    Json m = manifest();
    m["window"]["window_table_filename"] = "/etc/passwd";
    set_manifest(list, m);
    EXPECT_EQ(load_error(list), "Refused entry name /etc/passwd: it leads outside the session folder.");
    m = manifest();
    // A postcard's window path in the manifest is an entry name like the others and gets the same
    // check. An absolute path from a file system is refused, not opened.
    m["postcards"][0]["realtime_settings"]["window_table_path"] = "/old/path/card.wav";
    set_manifest(list, m);
    EXPECT_EQ(load_error(list), "Refused entry name /old/path/card.wav: it leads outside the session folder.");
}

TEST_F(SessionLoadErrors, ExtractFoldersArePrivateAndNumbered) {
    auto a = load(dir.file("base.zaz"));
    auto b = load(dir.file("base.zaz"));
    ASSERT_TRUE(a.ok() && b.ok());
    // An extracted file lies at session folder, "audio", file name, so two steps up lead to the
    // folder that belongs to this one load.
    const fs::path fa = fs::path(a->sources[0].path).parent_path().parent_path();
    const fs::path fb = fs::path(b->sources[0].path).parent_path().parent_path();
    EXPECT_EQ(fa.parent_path(), fs::path(sys_tmp + "/tarvix-sessions"));
    const auto number = [](const fs::path& p) {
        const std::string name = p.filename().string();
        EXPECT_EQ(name.rfind("session-", 0), 0u);
        // The number after the last dash grows by one with each load. Two loads of the same
        // archive therefore get separate folders and cannot overwrite each other's files.
        return std::stoull(name.substr(name.rfind('-') + 1));
    };
    EXPECT_EQ(number(fb), number(fa) + 1);
    struct stat st {};
    ASSERT_EQ(::stat(fa.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A symbolic link planted as the shared base folder is never followed.
    fs::remove_all(sys_tmp + "/tarvix-sessions");
    // The link leads to a real, writable folder, so following it would work and go unnoticed. The
    // load has to turn to the base with the user id in its name, and the folder behind the link
    // must stay empty.
    fs::create_directories(dir.file("elsewhere"));
    fs::create_directory_symlink(dir.file("elsewhere"), sys_tmp + "/tarvix-sessions");
    auto c = load(dir.file("base.zaz"));
    ASSERT_TRUE(c.ok()) << c.error();
    EXPECT_EQ(c->sources[0].path.rfind(sys_tmp + "/tarvix-sessions-" + std::to_string(::geteuid()) + "/", 0), 0u)
        << c->sources[0].path;
    EXPECT_TRUE(fs::is_empty(dir.file("elsewhere")));
}

// The shared base is passed over when another user made it, when others may
// write to it, or when it is no folder: the load goes to this user's own base
// (made private), then to one under XDG_RUNTIME_DIR; nothing is written into
// the refused one.
TEST_F(SessionLoadErrors, SharedBaseThatIsNotPrivatelyOursIsNotUsed) {
    const std::string shared = sys_tmp + "/tarvix-sessions";
    const std::string own = sys_tmp + "/tarvix-sessions-" + std::to_string(::geteuid());
    const std::string runtime = dir.file("run-user");
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    // Like TMPDIR this is process state that outlives the test, and the fixture does not restore
    // it, so the test keeps the old value itself.
    std::optional<std::string> old_runtime;
    if (const char* r = std::getenv("XDG_RUNTIME_DIR")) old_runtime = r;
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const bool root = ::geteuid() == 0;
    // The mode is set in a second step because the umask would take bits away from a mode given at
    // creation. Changing the owner takes root, so it is done only when another owner is asked for.
    // A failed ASSERT leaves only this lambda, not the test.
    const auto folder = [&](const std::string& path, mode_t mode, uid_t owner) {
        fs::create_directories(path);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        if (owner != ::geteuid()) {
            ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
        }
    };
    // Each case plants a state and names the base that must be chosen. The planting is stored as a
    // function because it may only run inside the loop, after the leftovers of the previous case
    // have been cleared away.
    struct Case {
        const char* what;
        bool needs_root; // to make a folder another user owns
        std::function<void()> plant;
        std::string expected_base;
    };
    const uid_t other = tests::support::kNobody;
    const Case cases[] = {
        {"another user's, open to all", true, [&] { folder(shared, 0777, other); }, own},
        {"another user's, sticky", true, [&] { folder(shared, 01777, other); }, own},
        {"another user's, closed", true, [&] { folder(shared, 0755, other); }, own},
        {"ours, open to all", false, [&] { folder(shared, 0777, ::geteuid()); }, own},
        {"ours, open to the group", false, [&] { folder(shared, 0770, ::geteuid()); }, own},
        {"a file", false, [&] { write_file(shared, "x"); }, own},
        {"both another user's", true,
         [&] {
             folder(shared, 0777, other);
             folder(own, 0777, other);
         },
         runtime + "/tarvix-sessions"},
        {"ours and closed to others: used", false, [&] { folder(shared, 0755, ::geteuid()); }, shared},
    };
    for (const Case& c : cases) {
        // Without root no folder can be given to another user, so these cases are passed over and
        // only those with folders of our own are checked.
        if (c.needs_root && !root) continue;
        SCOPED_TRACE(c.what);
        for (const std::string& p : {shared, own, runtime + "/tarvix-sessions"}) fs::remove_all(p);
        c.plant();
        auto r = load(dir.file("base.zaz"));
        ASSERT_TRUE(r.ok()) << r.error();
        // Three steps up from the audio file: past "audio", past the folder of this load, to the
        // base that was chosen.
        const fs::path base = fs::path(r->sources[0].path).parent_path().parent_path().parent_path();
        EXPECT_EQ(base, fs::path(c.expected_base));
        struct stat st {};
        // lstat looks at the item itself, so a base that was a symbolic link would be examined as
        // a link and not as what it points to.
        ASSERT_EQ(::lstat(base.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_mode & 022, 0u);
        // A refused shared folder must not have received anything. The condition leaves out the
        // case in which the shared name is a plain file, which cannot be listed.
        if (c.expected_base != shared && fs::is_directory(fs::symlink_status(shared))) {
            EXPECT_TRUE(fs::is_empty(shared));
        }
        if (c.expected_base == own) {
            EXPECT_EQ(st.st_mode & 0777, 0700u);
        }
    }

    // No usable candidate at all: the load says why for each.
    if (root) {
        for (const std::string& p : {shared, own, runtime + "/tarvix-sessions"}) fs::remove_all(p);
        folder(shared, 0777, other);
        folder(own, 0700, other);
        ::unsetenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(load(dir.file("base.zaz")).error(), "Failed to create session temp dir: " + shared +
                                                          " belongs to another user; " + own +
                                                          " belongs to another user");
    }
    for (const std::string& p : {shared, own}) fs::remove_all(p);
    if (old_runtime)
        ::setenv("XDG_RUNTIME_DIR", old_runtime->c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

// ---------------------------------------------------------------- size estimate

TEST_F(SessionArchive, EstimateExamples) {
    // Settings padded to 1500 bytes of compact JSON, nothing else.
    Json p = payload_json();
    SessionSavePayload empty = payload_from(p);
    normalize_settings(empty.settings);
    // Measured on normalised settings because the estimate counts them in that form. The
    // unnormalised text is shorter, as it lacks keys such as oversampling_2x, and would make the
    // padding too long.
    const std::size_t base = core::json::to_json(empty.settings).size();
    ASSERT_LT(base, 1500u);
    // Each added letter takes one byte in JSON, so lengthening this one string by 1500 minus the
    // measured size gives exactly 1500 bytes.
    p["settings"]["play_mode"] = std::string(p["settings"]["play_mode"]) + std::string(1500 - base, 'x');
    // (1500 + 8192) * 0.58 + 32768 = 5621.36 + 32768 = 38389.36, rounded up to 38390. The other
    // examples add their parts to this base.
    EXPECT_EQ(*estimate_archive_size(payload_from(p)), 38390u);

    Json t = p;
    t["thumbnails"] = {{{"name", "a.png"}, {"data_url", "data:;base64,YWJj"}}}; // 3 bytes: H = 1
    // The decoded size counts, not the length of the URL. The 3 bytes add 1 at each of the two
    // rates, so the sum is 5621.94 + 0.92 + 32768 = 38390.86 and the result 38391.
    EXPECT_EQ(*estimate_archive_size(payload_from(t)),
              static_cast<uint64_t>(std::ceil((1500 + 8192 + 1) * 0.58 + 1 * 0.92 + 32768)));

    Json s = p;
    s["sources"] = {{{"slot", 0},
                     {"path", dir.file("media/kick drum.wav")},
                     {"analysis", analysis_json(2)},
                     {"overview", {1, 2, 3}},
                     {"overview_bins", 1},
                     {"waveform_thumbnail", "data:nothing"}}};
    const double audio = static_cast<double>(fs::file_size(dir.file("media/kick drum.wav")));
    const double analysis = static_cast<double>(core::json::to_json(payload_from(s).sources[0].analysis).size());
    // Audio counts at the higher rate of 0.92 together with the overview, whose three floats take
    // 12 bytes, while the analysis JSON counts at 0.58. The source's bad waveform data URL neither
    // fails the estimate nor adds to it, unlike a bad window thumbnail or plot frame below.
    EXPECT_EQ(*estimate_archive_size(payload_from(s)),
              static_cast<uint64_t>(std::ceil((1500 + 8192 + analysis) * 0.58 + (audio + 12) * 0.92 + 32768)));

    Json missing = s;
    missing["sources"][0]["path"] = dir.file("media/none.wav");
    EXPECT_EQ(
        estimate_archive_size(payload_from(missing)).error(),
        "Unable to read source metadata '" + dir.file("media/none.wav") + "': No such file or directory (os error 2)");
    Json win = p;
    win["window"]["window_table_path"] = dir.file("media/none.wt");
    EXPECT_EQ(
        estimate_archive_size(payload_from(win)).error(),
        "Unable to read window metadata '" + dir.file("media/none.wt") + "': No such file or directory (os error 2)");
    win = p;
    win["window"]["window_thumbnail"] = "data:nothing";
    EXPECT_EQ(estimate_archive_size(payload_from(win)).error(), "Invalid data URL");
    win = p;
    win["window"]["window_plot_frames"] = {"data:;base64,@@@@"};
    EXPECT_EQ(estimate_archive_size(payload_from(win)).error(), "Base64 decode failed: Invalid symbol 64, offset 0.");
    Json card = p;
    card["postcards"] = {postcard_json("z")};
    card["postcards"][0]["realtime_settings"] = realtime_json();
    card["postcards"][0]["realtime_settings"]["window_table_path"] = dir.file("media/none.wt");
    // The postcard does not change the figure, and its missing window file is no error, in line
    // with a save, which leaves such a file out.
    EXPECT_EQ(*estimate_archive_size(payload_from(card)), 38390u);
}

TEST(ZipWriterOptions, DosTimeAndEntryNumbering) {
    // 2024-02-29 13:45:58 UTC.
    const DosTime t = dos_time_utc(1709214358);
    // The date packs the years since 1980, the month and the day into 7, 4 and 5 bits: 44 * 512 +
    // 2 * 32 + 29 = 22621. The time has only 5 bits for the seconds and stores them halved, so 58
    // becomes 29.
    EXPECT_EQ(t.date, ((2024 - 1980) << 9) | (2 << 5) | 29);
    EXPECT_EQ(t.time, (13 << 11) | (45 << 5) | 29);
    // Seven bits of year reach from 1980 to 2107. Times outside that range become midnight on 1
    // January 1980, the earliest date the format can hold, instead of wrapping round to a wrong
    // year.
    for (std::time_t outside : {std::time_t(0), std::time_t(4354819200)}) { // 1970 and 2108
        const DosTime d = dos_time_utc(outside);
        EXPECT_EQ(d.date, (0 << 9) | (1 << 5) | 1);
        EXPECT_EQ(d.time, 0);
    }
    EntryNames names;
    EXPECT_EQ(names.claim("thumbnails/a.png"), "thumbnails/a.png");
    EXPECT_EQ(names.claim("thumbnails/a.png"), "thumbnails/a-2.png");
    EXPECT_EQ(names.claim("thumbnails/a.png"), "thumbnails/a-3.png");
    // "a-2.png" was never claimed under that name, but numbering has already given it away, so it
    // must be numbered in turn. Names handed out count as taken just like names asked for.
    EXPECT_EQ(names.claim("thumbnails/a-2.png"), "thumbnails/a-2-2.png");
    // The dot belongs to the folder and not to the file, so it must not be taken for the start of
    // an extension: the number goes to the end of the name.
    EXPECT_EQ(names.claim("post.cards/item"), "post.cards/item");
    EXPECT_EQ(names.claim("post.cards/item"), "post.cards/item-2");
    // Numbered on the first claim, because this name is held back from the start for the manifest.
    EXPECT_EQ(names.claim("manifest.json"), "manifest-2.json");
}

// Entries are compressed in independent chunks joined into one stream: what
// Info-ZIP's own inflater and zlib (through libzip) read back must be every
// byte written, CRCs included, whatever the sizes around the chunk and batch
// seams and however the data arrives.
TEST(ZipWriterStreams, ChunkedEntriesReadBackWhole) {
    TempDir dir;
    constexpr std::size_t kChunk = 2 << 20;
    struct Case {
        std::string name;
        std::size_t size;
        bool noise;        // incompressible (stored blocks) or a tone (Huffman blocks)
        std::size_t piece; // bytes per write()
    };
    // The sizes lie on, just before and just after the seams, and the pieces are chosen so that
    // writes end on a seam, fall short of it or run across it. For "over", 2097153 bytes in pieces
    // of 777777 make two full writes and one of 541599. The last case must remain a tone, since
    // the compression check at the end uses it.
    const std::vector<Case> cases = {
        {"empty", 0, false, 1000},
        {"one", 1, true, 1000},
        {"under", kChunk - 1, false, 1 << 20},
        {"exact", kChunk, true, 1 << 20},
        {"over", kChunk + 1, false, 777777},
        // The writer's own chunk seams, reached by writes of every size around them.
        {"one-chunk", kZipChunkSize, false, kZipChunkSize},
        {"one-chunk-short-writes", kZipChunkSize, true, 65536},
        {"seam-in-last-byte", 3 * kZipChunkSize, false, 300000},
        {"seam-in-last-byte-noise", 2 * kZipChunkSize, true, kZipChunkSize / 2},
        {"one-past-a-seam", kZipChunkSize + 1, true, kZipChunkSize},
        {"one-short-of-a-seam", 2 * kZipChunkSize - 1, false, 777777},
        {"noise-several", 5 * kZipChunkSize + 12345, true, 999999},
        {"noise-batches", 17 * kChunk + 12345, true, 3 << 20},
        {"tone-batches", 17 * kChunk + 4321, false, 1 << 20},
    };
    uint32_t state = 12345;
    std::vector<std::string> data;
    for (const Case& c : cases) {
        std::string bytes(c.size, '\0');
        for (std::size_t k = 0; k < c.size; ++k) {
            // A fixed start value makes each run use the same bytes. The unsigned arithmetic wraps
            // round by definition, and the top bits are used because the low bits of such a
            // generator repeat after short periods.
            state = state * 1664525u + 1013904223u;
            bytes[k] = c.noise ? static_cast<char>(state >> 24)
                               : static_cast<char>(std::lround(100 * std::sin(k * 0.01)) + ((state >> 30) & 1));
        }
        data.push_back(std::move(bytes));
    }
    const std::string archive = dir.file("chunks.zip");
    {
        const int fd = ::open(archive.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ZipWriter zip(fd);
        for (std::size_t k = 0; k < cases.size(); ++k) {
            ASSERT_TRUE(zip.start_entry(cases[k].name).ok());
            // For the empty case the loop does not run at all, so the entry is started and never
            // written to and must still appear with zero bytes. The last piece may be short, as
            // substr stops at the end of the data.
            for (std::size_t at = 0; at < data[k].size(); at += cases[k].piece)
                ASSERT_TRUE(zip.write(std::string_view(data[k]).substr(at, cases[k].piece)).ok());
        }
        ASSERT_TRUE(zip.finish().ok());
        ::close(fd);
    }
    EXPECT_EQ(run("unzip -tq '" + archive + "'").rfind("No errors detected", 0), 0u);
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const std::string out = run("unzip -p '" + archive + "' '" + cases[k].name + "'");
        EXPECT_EQ(out.size(), data[k].size()) << cases[k].name;
        // Compared inside EXPECT_TRUE so that a mismatch does not print both strings, which run to
        // more than 35 million bytes in the largest cases.
        EXPECT_TRUE(out == data[k]) << cases[k].name;
    }
    // The tone is still compressed, not stored, seams included.
    const auto entries = read_zip(archive);
    ASSERT_EQ(entries.size(), cases.size());
    for (std::size_t k = 0; k < cases.size(); ++k) {
        EXPECT_EQ(entries[k].name, cases[k].name);
        EXPECT_EQ(entries[k].data.size(), data[k].size()) << cases[k].name;
        EXPECT_TRUE(entries[k].data == data[k]) << cases[k].name;
    }
    const std::string listing = run("zipinfo -v '" + archive + "' tone-batches");
    // The label is 16 characters long, hence the offset used below. The same text is also part of
    // "uncompressed size:", which zipinfo prints later, so the first match is the one wanted.
    const auto at = listing.find("compressed size:");
    ASSERT_NE(at, std::string::npos);
    const uint64_t compressed = std::stoull(listing.substr(at + 16));
    EXPECT_LT(compressed, data.back().size() / 2) << listing;
}

// A write that fails while chunks are being compressed ends the save with
// the system's text; nothing is left running on the chunks.
TEST(ZipWriterStreams, FailedWriteStopsTheEntry) {
    TempDir dir;
    const std::string path = dir.file("read-only.zip");
    write_file(path, "");
    // Opened for reading only, so the first real write to it fails with EBADF whatever the user's
    // rights are. A root user could write to a file that is merely marked read-only.
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    {
        ZipWriter zip(fd);
        ASSERT_TRUE(zip.start_entry("big").ok());
        const std::string piece(1 << 20, 'x');
        core::Result<void> r;
        // A write may only take in data and fail later, when compressed chunks reach the file. The
        // loop therefore offers up to 64 MiB and stops at the first error, and finish has to
        // report one that has not shown up by then.
        for (int k = 0; k < 64 && r.ok(); ++k) r = zip.write(piece);
        if (r.ok()) r = zip.finish();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), os_error_text(EBADF));
    }
    ::close(fd);
}
