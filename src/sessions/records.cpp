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

core::Result<SessionManifest> manifest_from_text(std::string_view text) {
    return core::json::from_text<SessionManifest>(text);
}

// ---------------------------------------------------------------- finite check

namespace {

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
    // Overviews are stored as raw floats and round-trip whatever they hold.
    if (!check(p.settings, "settings", found)) return found;
    for (std::size_t k = 0; k < p.sources.size(); ++k)
        if (!check(p.sources[k].analysis, "sources[" + std::to_string(k) + "].analysis", found)) return found;
    for (std::size_t k = 0; k < p.postcards.size(); ++k)
        if (!check(p.postcards[k], "postcards[" + std::to_string(k) + "]", found)) return found;
    return found;
}

} // namespace sessions
