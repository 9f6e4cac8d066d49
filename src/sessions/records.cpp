#include "sessions/records.hpp"

#include "sessions/text.hpp"

#include <cmath>
#include <type_traits>

namespace sessions {

void normalize_oversampling_mode(SessionSettings& s) {
    const std::string_view trimmed = trim_white_space(s.oversampling_mode);
    if (trimmed == "auto" || trimmed == "1x" || trimmed == "2x") {
        s.oversampling_mode = std::string(trimmed);
    } else {
        s.oversampling_mode = s.oversampling_2x.value_or(false) ? "2x" : "1x";
    }
    if (s.oversampling_mode == "2x")
        s.oversampling_2x = true;
    else if (s.oversampling_mode == "1x")
        s.oversampling_2x = false;
    else
        s.oversampling_2x.reset();
}

void normalize_contour_follow_rate_mode(SessionSettings& s) {
    const std::string_view trimmed = trim_white_space(s.contour_follow_rate_mode);
    s.contour_follow_rate_mode = (trimmed == "constant" || trimmed == "adapt") ? std::string(trimmed) : "adapt";
}

core::Result<SessionSavePayload> payload_from_value(const core::json::Node& v) {
    return core::json::from_node<SessionSavePayload>(v);
}

namespace {

using core::json::Kind;
using core::json::Node;

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_std_array : std::false_type {};
template <class T, std::size_t N>
struct is_std_array<std::array<T, N>> : std::true_type {};

template <class T>
concept SharedRecord = requires {
    core::json::Record<T>::name;
};

// A number that its 32-bit float could not hold, under the key of the
// record field it was read for.
struct Unheld {
    const Node* number = nullptr;
    std::string_view key;
};

// Walks a value that has been read as T: true, with `found` set, at the
// first number read into a float that became infinite. JSON numbers are
// finite doubles, so a float is the only place where one stops being a
// number; such a float would be written as null, which its reader refuses.
template <class T>
bool unheld(const Node& n, std::string_view key, Unheld& found) {
    if constexpr (std::is_same_v<T, float>) {
        if (n.kind != Kind::Float || std::isfinite(core::json::detail::to_f32(n.f))) return false;
        found = {&n, key};
        return true;
    } else if constexpr (core::json::is_optional<T>::value) {
        return !n.is_null() && unheld<typename T::value_type>(n, key, found);
    } else if constexpr ((is_vector<T>::value || is_std_array<T>::value) && !std::is_same_v<T, std::vector<bool>>) {
        for (const Node& item : n.items())
            if (unheld<typename T::value_type>(item, key, found)) return true;
        return false;
    } else if constexpr (SharedRecord<T>) {
        // The walk of value `v` for the field of key `k` (object form) or at
        // position `index` (array form).
        const auto walk = [&](const Node& v, std::string_view k, std::optional<std::size_t> index) {
            std::size_t at = 0;
            const auto one = [&](const auto& f) {
                const bool here = index ? at++ == *index : (k == f.key || (!f.alias_key.empty() && k == f.alias_key));
                using M = std::remove_cvref_t<decltype(std::declval<const T&>().*(f.member))>;
                return here && unheld<M>(v, f.key, found);
            };
            return std::apply([&](const auto&... f) { return (one(f) || ...); }, core::json::Record<T>::fields());
        };
        bool stop = false;
        if (n.kind == Kind::Object) {
            core::json::for_each_member(n, [&](const Node& k, const Node& v) { return stop = walk(v, k.str(), {}); });
        } else {
            std::size_t index = 0;
            for (const Node& item : n.items())
                if ((stop = walk(item, {}, index++))) break;
        }
        return stop;
    } else {
        return false;
    }
}

// Reads T from JSON text like core::json::from_text, and refuses a number
// that one of its 32-bit floats cannot hold: what a load accepts must write
// back as a number, or a save of it would not read.
template <class T>
core::Result<T> read_held(std::string_view text) {
    auto doc = core::json::parse_document(text);
    if (!doc) return std::move(doc).take_error();
    T out{};
    if (auto e = core::json::read_value(doc->root.root(), out)) return core::err(core::json::error_text(*e, text));
    Unheld found;
    if (unheld<T>(doc->root.root(), {}, found))
        return core::err(core::json::error_text(
            core::json::invalid_value(*found.number, "a finite f32 for `" + std::string(found.key) + "`"), text));
    if (doc->trailing != core::json::kNoPos)
        return core::err("trailing characters" + core::json::position_suffix(text, doc->trailing));
    return out;
}

} // namespace

core::Result<SessionManifest> manifest_from_text(std::string_view text) { return read_held<SessionManifest>(text); }

core::Result<analysis_types::AnalysisResult> analysis_from_text(std::string_view text) {
    return read_held<analysis_types::AnalysisResult>(text);
}

// ---------------------------------------------------------------- finite check

namespace {

// True when every float inside `v` is finite; otherwise `path` names the first one.
template <class T>
bool all_finite(const T& v, std::string& path) {
    if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
        return std::isfinite(v);
    } else if constexpr (core::json::is_optional<T>::value) {
        return !v || all_finite(*v, path);
    } else if constexpr (is_vector<T>::value || is_std_array<T>::value) {
        if constexpr (std::is_same_v<T, std::vector<bool>>) {
            return true;
        } else {
            for (std::size_t k = 0; k < v.size(); ++k) {
                std::string inner;
                if (!all_finite(v[k], inner)) {
                    path = "[" + std::to_string(k) + "]" + inner;
                    return false;
                }
            }
            return true;
        }
    } else if constexpr (SharedRecord<T>) {
        auto fields = core::json::Record<T>::fields();
        bool ok = true;
        std::apply(
            [&](const auto&... f) {
                (void)((ok =
                            [&] {
                                std::string inner;
                                if (all_finite(v.*(f.member), inner)) return true;
                                path = "." + std::string(f.key) + inner;
                                return false;
                            }()) &&
                       ...);
            },
            fields);
        return ok;
    } else {
        return true;
    }
}

template <class T>
bool check(const T& v, std::string prefix, std::optional<std::string>& found) {
    std::string inner;
    if (all_finite(v, inner)) return true;
    found = std::move(prefix) + inner;
    return false;
}

} // namespace

std::optional<std::string> first_non_finite(const SessionSavePayload& p) {
    std::optional<std::string> found;
    if (!check(p.settings, "settings", found)) return found;
    for (std::size_t k = 0; k < p.sources.size(); ++k) {
        const std::string source = "sources[" + std::to_string(k) + "]";
        if (!check(p.sources[k].analysis, source + ".analysis", found)) return found;
        // Stored raw, but the load result carries the overview as JSON numbers.
        if (!check(p.sources[k].overview, source + ".overview", found)) return found;
    }
    for (std::size_t k = 0; k < p.postcards.size(); ++k)
        if (!check(p.postcards[k], "postcards[" + std::to_string(k) + "]", found)) return found;
    return found;
}

} // namespace sessions
