/*
 * Defines the plain records that carry a session from the interface into the archive and back,
 * with a table for each that ties JSON keys to members. Those tables drive the generic code:
 * core::json reads and writes through them, and the float checks in records.cpp walk the same
 * entries, so a member without an entry takes part in neither. A save arrives through
 * payload_from_value and can be tested with first_non_finite, while a load turns archive text into
 * records with manifest_from_text and analysis_from_text. The readers leave settings as they were
 * sent, and normalize_settings is the separate step that brings the mode fields into a known form.
 */
#pragma once
// The session contract between the interface and the archive: the settings
// and postcard records, the save payload, the manifest stored in the archive
// and the load result. Keys are snake_case; every record reads from JSON
// text or a parsed value, in object or array form, and writes in key order.
#include "core/json/analysis_records.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sessions {

using Pair = std::array<float, 2>;

// Used both as an optional part of the settings and as a fixed part of each postcard. Nothing here
// orders or clamps the zoom values, and a default-built viewport has all five members at zero,
// limits included.
struct SessionViewport {
    float offset_x = 0.0f;
    float offset_y = 0.0f;
    float zoom = 0.0f;
    float min_zoom = 0.0f;
    float max_zoom = 0.0f;
};

// Values of three settings keys when they are absent (inline: the command
// table reads payloads without linking this library).
inline std::vector<float> default_layer_rates() { return {1.0f, 1.0f, 1.0f, 1.0f}; }
// Must stay one of the texts that normalize_oversampling_mode accepts. With other text, the
// oversampling_2x flag would start to decide the mode of records that lack the key.
inline std::string default_oversampling_mode() { return "1x"; }
// normalize_contour_follow_rate_mode has the same text as a literal for unknown modes. Change both
// together, or an absent key and an unknown value will give different modes.
inline std::string default_contour_follow_rate_mode() { return "adapt"; }

// The same type sits in the save payload, the manifest and the load result, so a change here
// alters all three. The initialisers serve a record built in C++, and the or_default values in the
// field table serve one read from JSON; where both exist they agree and must be kept so.
struct SessionSettings {
    analysis_types::AnalysisParams analysis_params;
    bool pre_normalize = false;
    std::string play_mode;
    bool looping = false;
    std::string loop_mode;
    bool loop_overlap = true;
    float cloud_density = 0.0f;
    uint8_t cloud_cost = 0;
    float cloud_iris = 0.0f;
    float output_atten_db = 0.0f;
    bool limiter_enabled = true;
    float stereo_width = 1.0f;
    std::string spatialisation;
    std::vector<float> random_pans;
    bool snap_to_grid = false;
    float grid_bpm = 0.0f;
    bool contour_follow = false;
    float contour_follow_bpm = 0.0f;
    std::string contour_follow_bounds_mode;
    std::string contour_follow_rate_mode = default_contour_follow_rate_mode();
    float plasma_seed = 0.6f;
    uint32_t contour_regeneration_nonce = 0;
    std::string oversampling_mode = default_oversampling_mode();
    // Follows oversampling_mode after normalization: "2x" gives true, "1x" gives false and "auto"
    // leaves it empty. It is consulted only when the trimmed mode is none of these: an empty mode
    // with true becomes "2x", but "1x" with true ends as "1x" and false. To change the mode, set
    // the text and not this flag.
    std::optional<bool> oversampling_2x;
    float window_morph = 0.0f;
    float window_duration = 0.0f;
    float window_duration_deviation = 0.0f;
    bool use_segment_duration = false;
    bool segment_burn_fades = true;
    bool waveform_auto_select = true;
    std::optional<std::string> window_preset_active_id;
    bool window_table_is_morphable = false;
    std::optional<Pair> pin_position;
    std::optional<SessionViewport> viewport;
    std::optional<uint64_t> selected_idx;
    std::optional<uint8_t> active_source_slot;
    std::optional<uint8_t> selected_layer_slot;
    std::optional<uint8_t> analysis_target_slot;
    // Both float walks in records.cpp single out std::vector<bool> and skip it, as it can hold no
    // float.
    std::vector<bool> muted_slots;
    std::vector<float> slot_attenuations;
    // Normalization does not look at the length, so code that indexes by layer must not count on
    // four entries.
    std::vector<float> layer_rates = default_layer_rates();
    std::optional<uint8_t> map_anchor_slot;
    // Shows how first_non_finite builds a path through nested types: the optional adds nothing,
    // and the list and the pair add an index each. A NaN in the second number of the fourth pair
    // is reported as "settings.map_anchor_snapshot[3][1]".
    std::optional<std::vector<Pair>> map_anchor_snapshot;
};

// Both run on every settings record that is saved, estimated or loaded, the
// oversampling one first. They never fail.
void normalize_oversampling_mode(SessionSettings& s);
// Trims the text, then keeps it only if it is exactly "constant" or "adapt"; all else becomes
// "adapt". So " constant " is stored as "constant", but "Constant" turns into "adapt" because the
// comparison respects case.
void normalize_contour_follow_rate_mode(SessionSettings& s);
// The two calls write different fields, so neither relies on the other's result. Running this
// again on normalized settings changes nothing, since each accepted text maps to itself.
inline void normalize_settings(SessionSettings& s) {
    normalize_oversampling_mode(s);
    normalize_contour_follow_rate_mode(s);
}

// A postcard may come without this record, and the float checks pass an empty one. Of its members
// only grid_blend can fail them.
struct SessionPostcardLayoutSettings {
    std::string grid_layout_mode;
    uint8_t grid_oversample = 0;
    uint8_t grid_extent = 0;
    uint8_t grid_axis = 0;
    float grid_blend = 0.0f;
    std::string grid_motion_mode;
};

// Repeats many members of SessionSettings but is a separate type, so normalize_settings cannot be
// applied to it and its mode strings carry no such guarantee. The starting values differ too: here
// the modes are empty, the limiter is off, and stereo_width and plasma_seed are 0, against 1.0 and
// 0.6 in the settings. Copy values across member by member, and do not take a default-built record
// as neutral settings.
struct SessionPostcardRealtimeSettings {
    std::string play_mode;
    bool looping = false;
    std::string loop_mode;
    bool loop_overlap = true;
    float cloud_density = 0.0f;
    uint8_t cloud_cost = 0;
    float cloud_iris = 0.0f;
    std::string spatialisation;
    std::vector<float> random_pans;
    bool snap_to_grid = false;
    float grid_bpm = 0.0f;
    bool contour_follow = false;
    float contour_follow_bpm = 0.0f;
    std::string contour_follow_bounds_mode;
    std::string contour_follow_rate_mode;
    float plasma_seed = 0.0f;
    std::string oversampling_mode;
    bool limiter_enabled = false;
    float window_morph = 0.0f;
    float window_duration = 0.0f;
    bool use_segment_duration = false;
    float window_duration_deviation = 0.0f;
    bool segment_burn_fades = true;
    std::optional<std::string> window_preset_active_id;
    std::optional<std::string> window_table_path;
    bool window_table_is_morphable = false;
    float output_atten_db = 0.0f;
    float stereo_width = 0.0f;
    std::vector<bool> muted_slots;
    std::vector<float> slot_attenuations;
    // Starts empty, unlike the settings member of the same name, which starts with four rates of
    // 1.0.
    std::vector<float> layer_rates;
};

// One type serves both directions, so a member added for saving also appears in the load result.
struct SessionSourcePayload {
    uint8_t slot = 0;
    std::string path;
    // The manifest holds only an entry name for this, and the entry's text is read by
    // analysis_from_text, separately from the manifest.
    analysis_types::AnalysisResult analysis;
    // Checked by first_non_finite although the archive stores it raw, because the load result
    // writes it as JSON. A NaN at index 5 of the second source is reported as
    // "sources[1].overview[5]".
    std::vector<float> overview;
    // Travels as its own number; nothing in these records compares it with overview.size().
    uint64_t overview_bins = 0;
    std::optional<std::string> waveform_thumbnail;
    // The name the archive recorded for the file; a loaded source's `path`
    // names the extracted copy, so a re-save takes its name from here.
    std::optional<std::string> audio_original_name;
};
// The load result's source: the payload's keys, with `path` the extracted file.
using SessionLoadSource = SessionSourcePayload;

// Has no floats, which is why first_non_finite passes over it. A float added here would need its
// own check there.
struct SessionWindowPayload {
    std::optional<std::string> window_table_path;
    std::optional<std::string> window_thumbnail;
    std::vector<std::string> window_plot_frames;
};

struct SessionThumbnailPayload {
    std::string name;
    std::string data_url;
};

// Also the base of SessionManifestPostcard, so a new member reaches both types, but it is read and
// written only once postcard_fields lists it.
struct SessionPostcardPayload {
    std::string id;
    std::string label;
    uint64_t timestamp = 0;
    // The braces matter: without them a std::array of floats in a default-built postcard would
    // hold indeterminate values instead of zeros. Unlike the settings' pin, this one cannot be
    // absent.
    Pair pin_position{};
    SessionViewport viewport;
    std::optional<SessionPostcardLayoutSettings> layout_settings;
    std::optional<SessionPostcardRealtimeSettings> realtime_settings;
    std::optional<uint64_t> selected_idx;
    // Plain text: nothing here checks that a thumbnail with this name is in the payload.
    std::string thumbnail_name;
};

// first_non_finite names settings, sources and postcards by hand instead of walking this record's
// table. A new member that can hold floats must be added there too, or a value that is not finite
// goes unreported.
struct SessionSavePayload {
    SessionSettings settings;
    std::vector<SessionSourcePayload> sources;
    SessionWindowPayload window;
    std::vector<SessionThumbnailPayload> thumbnails;
    std::vector<SessionPostcardPayload> postcards;
};

// Mirrors SessionSourcePayload with entry names in place of the audio path, the analysis, the
// overview values and the thumbnail. The original audio name is a plain string here but optional
// in the payload, so code that fills a manifest must supply one.
struct SessionManifestSource {
    uint8_t slot = 0;
    std::string audio_filename;
    std::string audio_original_name;
    std::string analysis_filename;
    std::string overview_filename;
    uint64_t overview_bins = 0;
    std::optional<std::string> waveform_thumbnail_filename;
};

// Counterpart of SessionWindowPayload: the table and the thumbnail become entry names, while
// window_plot_frames stays a list of strings under the same key.
struct SessionManifestWindow {
    std::optional<std::string> window_table_filename;
    std::optional<std::string> window_thumbnail_filename;
    std::vector<std::string> window_plot_frames;
};

// Keeps the payload thumbnail's name and replaces its data_url with an entry name.
struct SessionManifestThumbnail {
    std::string name;
    std::string filename;
};

// The payload postcard with entry names in place of file paths.
struct SessionManifestPostcard : SessionPostcardPayload {};

// Settings and postcards bring floats into this record, so manifest_from_text can refuse a
// manifest for a single number that is too large.
struct SessionManifest {
    // manifest_from_text returns this as read and does not compare it with 1.
    uint32_t version = 1;
    uint64_t created_at_ms = 0;
    SessionSettings settings;
    std::vector<SessionManifestSource> sources;
    SessionManifestWindow window;
    std::vector<SessionManifestThumbnail> thumbnails;
    std::vector<SessionManifestPostcard> postcards;
};

// The window values lie directly in this record, while SessionSavePayload nests them under
// `window`. Its JSON therefore cannot be passed back as a save payload without being rearranged.
struct SessionLoadResult {
    SessionSettings settings;
    std::vector<SessionLoadSource> sources;
    std::optional<std::string> window_table_path;
    std::optional<std::string> window_thumbnail;
    std::vector<std::string> window_plot_frames;
    std::vector<SessionThumbnailPayload> thumbnails;
    std::vector<SessionPostcardPayload> postcards;
    // The folder the files were extracted into; not part of the record's JSON.
    std::string extract_folder;
};

} // namespace sessions

// ---------------------------------------------------------------- field tables

template <>
struct core::json::Record<sessions::SessionViewport> {
    using T = sessions::SessionViewport;
    // Besides naming the record, this member is what makes the type a SharedRecord in records.cpp.
    // Without it both float walks would take their last branch and pass over every float inside
    // the record.
    static constexpr std::string_view name = "SessionViewport";
    static auto fields() {
        return std::tuple{field("offset_x", &T::offset_x), field("offset_y", &T::offset_y), field("zoom", &T::zoom),
                          field("min_zoom", &T::min_zoom), field("max_zoom", &T::max_zoom)};
    }
};

// Entry order is part of the format: in array form an item belongs to the entry at the same
// position, so item 11 is stereo_width. An entry inserted in the middle shifts the meaning of all
// later items.
template <>
struct core::json::Record<sessions::SessionSettings> {
    using T = sessions::SessionSettings;
    static constexpr std::string_view name = "SessionSettings";
    static auto fields() {
        // Each or_default value must match the member's initialiser. Of the optionals here only
        // oversampling_2x is marked skip_none, so the empty flag that goes with "auto" gets no
        // key.
        return std::tuple{
            field("analysis_params", &T::analysis_params),
            field("pre_normalize", &T::pre_normalize),
            field("play_mode", &T::play_mode),
            field("looping", &T::looping),
            field("loop_mode", &T::loop_mode),
            field("loop_overlap", &T::loop_overlap).or_default(true),
            field("cloud_density", &T::cloud_density),
            field("cloud_cost", &T::cloud_cost),
            field("cloud_iris", &T::cloud_iris),
            field("output_atten_db", &T::output_atten_db),
            field("limiter_enabled", &T::limiter_enabled).or_default(true),
            field("stereo_width", &T::stereo_width).or_default(1.0f),
            field("spatialisation", &T::spatialisation),
            field("random_pans", &T::random_pans),
            field("snap_to_grid", &T::snap_to_grid),
            field("grid_bpm", &T::grid_bpm),
            field("contour_follow", &T::contour_follow),
            field("contour_follow_bpm", &T::contour_follow_bpm),
            field("contour_follow_bounds_mode", &T::contour_follow_bounds_mode),
            field("contour_follow_rate_mode", &T::contour_follow_rate_mode)
                .or_default(sessions::default_contour_follow_rate_mode()),
            field("plasma_seed", &T::plasma_seed).or_default(0.6f),
            field("contour_regeneration_nonce", &T::contour_regeneration_nonce).or_default(0u),
            field("oversampling_mode", &T::oversampling_mode).or_default(sessions::default_oversampling_mode()),
            field("oversampling_2x", &T::oversampling_2x).skip_none(),
            field("window_morph", &T::window_morph),
            field("window_duration", &T::window_duration),
            field("window_duration_deviation", &T::window_duration_deviation),
            field("use_segment_duration", &T::use_segment_duration),
            field("segment_burn_fades", &T::segment_burn_fades).or_default(true),
            field("waveform_auto_select", &T::waveform_auto_select).or_default(true),
            field("window_preset_active_id", &T::window_preset_active_id),
            field("window_table_is_morphable", &T::window_table_is_morphable),
            field("pin_position", &T::pin_position),
            field("viewport", &T::viewport),
            field("selected_idx", &T::selected_idx),
            field("active_source_slot", &T::active_source_slot),
            field("selected_layer_slot", &T::selected_layer_slot),
            field("analysis_target_slot", &T::analysis_target_slot),
            field("muted_slots", &T::muted_slots),
            field("slot_attenuations", &T::slot_attenuations),
            field("layer_rates", &T::layer_rates).or_default(sessions::default_layer_rates()),
            field("map_anchor_slot", &T::map_anchor_slot),
            field("map_anchor_snapshot", &T::map_anchor_snapshot),
        };
    }
};

// Only grid_blend is a float, so it is the only key from this table that a float error can name.
template <>
struct core::json::Record<sessions::SessionPostcardLayoutSettings> {
    using T = sessions::SessionPostcardLayoutSettings;
    static constexpr std::string_view name = "SessionPostcardLayoutSettings";
    static auto fields() {
        return std::tuple{field("grid_layout_mode", &T::grid_layout_mode),
                          field("grid_oversample", &T::grid_oversample),
                          field("grid_extent", &T::grid_extent),
                          field("grid_axis", &T::grid_axis),
                          field("grid_blend", &T::grid_blend),
                          field("grid_motion_mode", &T::grid_motion_mode)};
    }
};

// The order is not that of the settings table: spatialisation is item 7 here and item 12 there.
// Items in array form cannot be carried from one to the other by position.
template <>
struct core::json::Record<sessions::SessionPostcardRealtimeSettings> {
    using T = sessions::SessionPostcardRealtimeSettings;
    static constexpr std::string_view name = "SessionPostcardRealtimeSettings";
    static auto fields() {
        // Only loop_overlap, segment_burn_fades and window_table_is_morphable have a default here;
        // plasma_seed, layer_rates and the mode strings have one in the settings table but not in
        // this one. window_preset_active_id is marked skip_none here and not there, so an empty
        // preset is written differently in the two records.
        return std::tuple{
            field("play_mode", &T::play_mode),
            field("looping", &T::looping),
            field("loop_mode", &T::loop_mode),
            field("loop_overlap", &T::loop_overlap).or_default(true),
            field("cloud_density", &T::cloud_density),
            field("cloud_cost", &T::cloud_cost),
            field("cloud_iris", &T::cloud_iris),
            field("spatialisation", &T::spatialisation),
            field("random_pans", &T::random_pans),
            field("snap_to_grid", &T::snap_to_grid),
            field("grid_bpm", &T::grid_bpm),
            field("contour_follow", &T::contour_follow),
            field("contour_follow_bpm", &T::contour_follow_bpm),
            field("contour_follow_bounds_mode", &T::contour_follow_bounds_mode),
            field("contour_follow_rate_mode", &T::contour_follow_rate_mode),
            field("plasma_seed", &T::plasma_seed),
            field("oversampling_mode", &T::oversampling_mode),
            field("limiter_enabled", &T::limiter_enabled),
            field("window_morph", &T::window_morph),
            field("window_duration", &T::window_duration),
            field("use_segment_duration", &T::use_segment_duration),
            field("window_duration_deviation", &T::window_duration_deviation),
            field("segment_burn_fades", &T::segment_burn_fades).or_default(true),
            field("window_preset_active_id", &T::window_preset_active_id).skip_none(),
            field("window_table_path", &T::window_table_path).skip_none(),
            field("window_table_is_morphable", &T::window_table_is_morphable).or_default(false),
            field("output_atten_db", &T::output_atten_db),
            field("stereo_width", &T::stereo_width),
            field("muted_slots", &T::muted_slots),
            field("slot_attenuations", &T::slot_attenuations),
            field("layer_rates", &T::layer_rates),
        };
    }
};

// Also serves SessionLoadSource, which is an alias of the payload type and can have no table of
// its own.
template <>
struct core::json::Record<sessions::SessionSourcePayload> {
    using T = sessions::SessionSourcePayload;
    static constexpr std::string_view name = "SessionSourcePayload";
    static auto fields() {
        return std::tuple{field("slot", &T::slot),
                          field("path", &T::path),
                          field("analysis", &T::analysis),
                          field("overview", &T::overview),
                          field("overview_bins", &T::overview_bins),
                          field("waveform_thumbnail", &T::waveform_thumbnail),
                          field("audio_original_name", &T::audio_original_name).skip_none()};
    }
};

template <>
struct core::json::Record<sessions::SessionWindowPayload> {
    using T = sessions::SessionWindowPayload;
    static constexpr std::string_view name = "SessionWindowPayload";
    static auto fields() {
        return std::tuple{field("window_table_path", &T::window_table_path),
                          field("window_thumbnail", &T::window_thumbnail),
                          field("window_plot_frames", &T::window_plot_frames)};
    }
};

template <>
struct core::json::Record<sessions::SessionThumbnailPayload> {
    using T = sessions::SessionThumbnailPayload;
    static constexpr std::string_view name = "SessionThumbnailPayload";
    static auto fields() { return std::tuple{field("name", &T::name), field("data_url", &T::data_url)}; }
};

namespace sessions::detail {
// One table for both postcard types, so their keys and order cannot drift apart. The member
// pointers belong to the base and work on the derived manifest postcard as well. The return type
// is deduced, so the body must stay above the two specialisations that call it.
inline auto postcard_fields() {
    using core::json::field;
    using T = SessionPostcardPayload;
    return std::tuple{field("id", &T::id),
                      field("label", &T::label),
                      field("timestamp", &T::timestamp),
                      field("pin_position", &T::pin_position),
                      field("viewport", &T::viewport),
                      field("layout_settings", &T::layout_settings).skip_none(),
                      field("realtime_settings", &T::realtime_settings).skip_none(),
                      field("selected_idx", &T::selected_idx),
                      field("thumbnail_name", &T::thumbnail_name)};
}
} // namespace sessions::detail

template <>
struct core::json::Record<sessions::SessionPostcardPayload> {
    static constexpr std::string_view name = "SessionPostcardPayload";
    static auto fields() { return sessions::detail::postcard_fields(); }
};

// Needed although the type adds no members: a template specialisation for a base class is not
// picked for a class derived from it.
template <>
struct core::json::Record<sessions::SessionManifestPostcard> {
    static constexpr std::string_view name = "SessionManifestPostcard";
    static auto fields() { return sessions::detail::postcard_fields(); }
};

template <>
struct core::json::Record<sessions::SessionSavePayload> {
    using T = sessions::SessionSavePayload;
    static constexpr std::string_view name = "SessionSavePayload";
    static auto fields() {
        // A payload without the postcards key reads as one with no postcards; the other four keys
        // have no such default. The vector type is spelled out because bare braces would give
        // or_default nothing to deduce from.
        return std::tuple{
            field("settings", &T::settings), field("sources", &T::sources), field("window", &T::window),
            field("thumbnails", &T::thumbnails),
            field("postcards", &T::postcards).or_default(std::vector<sessions::SessionPostcardPayload>{})};
    }
};

// Holds only integers and text, so the float check after reading has nothing to refuse in a
// manifest's sources.
template <>
struct core::json::Record<sessions::SessionManifestSource> {
    using T = sessions::SessionManifestSource;
    static constexpr std::string_view name = "SessionManifestSource";
    static auto fields() {
        return std::tuple{field("slot", &T::slot),
                          field("audio_filename", &T::audio_filename),
                          field("audio_original_name", &T::audio_original_name),
                          field("analysis_filename", &T::analysis_filename),
                          field("overview_filename", &T::overview_filename),
                          field("overview_bins", &T::overview_bins),
                          field("waveform_thumbnail_filename", &T::waveform_thumbnail_filename)};
    }
};

template <>
struct core::json::Record<sessions::SessionManifestWindow> {
    using T = sessions::SessionManifestWindow;
    static constexpr std::string_view name = "SessionManifestWindow";
    static auto fields() {
        return std::tuple{field("window_table_filename", &T::window_table_filename),
                          field("window_thumbnail_filename", &T::window_thumbnail_filename),
                          field("window_plot_frames", &T::window_plot_frames)};
    }
};

template <>
struct core::json::Record<sessions::SessionManifestThumbnail> {
    using T = sessions::SessionManifestThumbnail;
    static constexpr std::string_view name = "SessionManifestThumbnail";
    static auto fields() { return std::tuple{field("name", &T::name), field("filename", &T::filename)}; }
};

template <>
struct core::json::Record<sessions::SessionManifest> {
    using T = sessions::SessionManifest;
    static constexpr std::string_view name = "SessionManifest";
    static auto fields() {
        // The default list must use SessionManifestPostcard, the element type of the member, and
        // not the payload's postcard type.
        return std::tuple{
            field("version", &T::version),
            field("created_at_ms", &T::created_at_ms),
            field("settings", &T::settings),
            field("sources", &T::sources),
            field("window", &T::window),
            field("thumbnails", &T::thumbnails),
            field("postcards", &T::postcards).or_default(std::vector<sessions::SessionManifestPostcard>{})};
    }
};

template <>
struct core::json::Record<sessions::SessionLoadResult> {
    using T = sessions::SessionLoadResult;
    static constexpr std::string_view name = "SessionLoadResult";
    static auto fields() {
        // Unlike in the payload and manifest tables, postcards has no default here. extract_folder
        // is left out on purpose of this list, and adding it would put a local folder into the
        // JSON.
        return std::tuple{field("settings", &T::settings),
                          field("sources", &T::sources),
                          field("window_table_path", &T::window_table_path),
                          field("window_thumbnail", &T::window_thumbnail),
                          field("window_plot_frames", &T::window_plot_frames),
                          field("thumbnails", &T::thumbnails),
                          field("postcards", &T::postcards)};
    }
};

namespace sessions {

// Readers of the payload (parsed argument value) and of what a load reads
// from the archive's entries (text). The entry readers also refuse a number
// that a 32-bit float cannot hold: "invalid value: floating point `1e308`,
// expected a finite f32 for `zoom` at line 40 column 20".
core::Result<SessionSavePayload> payload_from_value(const core::json::Node& v);
// Parses the text, fills the record, then walks the parsed nodes again alongside the record's
// types. The second walk uses the nodes because the record would hold only infinity, without the
// number's text or position. 1e308 is a finite double but overflows a float, so it is refused.
// Trailing characters are tested last, so a text with both faults reports the number. The settings
// come back without normalization.
core::Result<SessionManifest> manifest_from_text(std::string_view text);
// Takes the same steps as manifest_from_text. Only members typed as 32-bit floats get the extra
// check; a double keeps its value and passes.
core::Result<analysis_types::AnalysisResult> analysis_from_text(std::string_view text);

// Path of the first value that would be written as null although its reader
// refuses null (a float that is not finite), e.g. "settings.grid_bpm".
std::optional<std::string> first_non_finite(const SessionSavePayload& p);

} // namespace sessions
