#pragma once
// Typed reading and writing of records.
//
// A record declares its fields once:
//
//   template <> struct core::json::Record<Segment> {
//       static constexpr std::string_view name = "Segment";
//       static auto fields() {
//           return std::tuple{field("start", &Segment::start), field("end", &Segment::end)};
//       }
//   };
//
// and is then read from JSON text (with line and column in errors) or from a
// parsed value, in object form ({"start":0,"end":4}) or array form ([0,4]),
// and written compact or indented, in declaration order. Field options:
// `.alias("other_key")`, `.or_default(v)` (absent key or short array takes v),
// `.skip_none()` (an empty optional is left out when writing, and reads as
// empty when its place in a short array is missing). std::optional
// members are optional: an absent key or null reads as empty.
//
// Error texts follow the record format's reader: "missing field `end`",
// "duplicate field `x`", "invalid type: string \"a\", expected u64",
// "invalid value: integer `-1`, expected u64", "invalid length 1, expected
// struct Segment with 2 elements".
#include "core/json/node.hpp"
#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/result.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace core::json {

// ---------------------------------------------------------------- errors

struct ReadError {
    std::string message;
    std::size_t at = kNoPos; // byte offset for " at line L column C", when known
    bool after = false;      // the place is just after the value that begins at `at`
};
using ReadStatus = std::optional<ReadError>; // empty = success

// "integer `5`", "string \"a\"", "null", "sequence", "map", ...
std::string describe(const Node& n);
ReadError invalid_type(const Node& n, std::string_view expected);
ReadError invalid_value(const Node& n, std::string_view expected);
ReadError invalid_length(const Node& seq, std::size_t len, std::string_view expected);
// An array with more elements than the reader takes.
ReadError too_many_elements(const Node& seq, std::size_t taken);
ReadError missing_field(const Node& obj, std::string_view field);
// `key`: the second key node of that name.
ReadError duplicate_field(const Node& key, std::string_view field);
ReadError custom_error(const Node& n, std::string message);

// Turns a read error into its final text for a reader over `source` (empty
// source: no position is added).
std::string error_text(const ReadError& e, std::string_view source);

// ---------------------------------------------------------------- codecs

template <class T, class = void>
struct Codec; // static ReadStatus read(const Node&, T&); static void write(Writer&, const T&);

template <class T>
struct Record; // name, fields()

template <class C, class M>
struct Field {
    std::string_view key;
    M C::*member;
    std::string_view alias_key{};
    std::optional<M> default_value{};
    bool skip_if_none = false;

    Field alias(std::string_view a) const {
        Field f = *this;
        f.alias_key = a;
        return f;
    }
    Field or_default(M v) const {
        Field f = *this;
        f.default_value = std::move(v);
        return f;
    }
    Field skip_none() const {
        Field f = *this;
        f.skip_if_none = true;
        return f;
    }
};

template <class C, class M>
Field<C, M> field(std::string_view key, M C::*member) {
    return Field<C, M>{key, member};
}

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
ReadStatus read_value(const Node& n, T& out) {
    return Codec<T>::read(n, out);
}
template <class T>
void write_value(Writer& w, const T& v) {
    Codec<T>::write(w, v);
}

// ---------------------------------------------------------------- scalars

namespace detail {
template <class T>
constexpr const char* int_name();
template <>
constexpr const char* int_name<uint8_t>() {
    return "u8";
}
template <>
constexpr const char* int_name<uint16_t>() {
    return "u16";
}
template <>
constexpr const char* int_name<uint32_t>() {
    return "u32";
}
template <>
constexpr const char* int_name<uint64_t>() {
    return "u64";
}
template <>
constexpr const char* int_name<int8_t>() {
    return "i8";
}
template <>
constexpr const char* int_name<int16_t>() {
    return "i16";
}
template <>
constexpr const char* int_name<int32_t>() {
    return "i32";
}
template <>
constexpr const char* int_name<int64_t>() {
    return "i64";
}

// Nearest float with overflow to the infinity of that sign.
float to_f32(double d);
} // namespace detail

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static ReadStatus read(const Node& n, T& out) {
        constexpr auto lo = std::numeric_limits<T>::min();
        constexpr auto hi = std::numeric_limits<T>::max();
        if (n.kind == Kind::Unsigned) {
            if (n.u > static_cast<uint64_t>(hi)) return invalid_value(n, detail::int_name<T>());
            out = static_cast<T>(n.u);
            return std::nullopt;
        }
        if (n.kind == Kind::Signed) {
            if constexpr (std::is_unsigned_v<T>) {
                return invalid_value(n, detail::int_name<T>());
            } else {
                if (n.i < static_cast<int64_t>(lo)) return invalid_value(n, detail::int_name<T>());
                out = static_cast<T>(n.i);
                return std::nullopt;
            }
        }
        return invalid_type(n, detail::int_name<T>());
    }
    static void write(Writer& w, const T& v) {
        if constexpr (std::is_unsigned_v<T>)
            w.u64(v);
        else
            w.i64(v);
    }
};

template <>
struct Codec<float> {
    static ReadStatus read(const Node& n, float& out);
    static void write(Writer& w, const float& v) { w.f32(v); }
};
template <>
struct Codec<double> {
    static ReadStatus read(const Node& n, double& out);
    static void write(Writer& w, const double& v) { w.f64(v); }
};
template <>
struct Codec<bool> {
    static ReadStatus read(const Node& n, bool& out);
    static void write(Writer& w, const bool& v) { w.boolean(v); }
};
template <>
struct Codec<std::string> {
    static ReadStatus read(const Node& n, std::string& out);
    static void write(Writer& w, const std::string& v) { w.string(v); }
};
// Any JSON value, kept as parsed (keys sorted).
template <>
struct Codec<Value> {
    static ReadStatus read(const Node& n, Value& out) {
        out = sorted(n);
        return std::nullopt;
    }
    static void write(Writer& w, const Value& v);
};
// A parsed value written back as JSON (an argument object in its reading
// order); not read.
template <>
struct Codec<Node> {
    static void write(Writer& w, const Node& v);
};

template <class T>
struct Codec<std::optional<T>> {
    static ReadStatus read(const Node& n, std::optional<T>& out) {
        if (n.is_null()) {
            out.reset();
            return std::nullopt;
        }
        T v{};
        if (auto e = Codec<T>::read(n, v)) return e;
        out = std::move(v);
        return std::nullopt;
    }
    static void write(Writer& w, const std::optional<T>& v) {
        if (v)
            Codec<T>::write(w, *v);
        else
            w.null();
    }
};

template <class T>
struct Codec<std::vector<T>> {
    static ReadStatus read(const Node& n, std::vector<T>& out) {
        if (n.kind != Kind::Array) return invalid_type(n, "a sequence");
        out.clear();
        out.reserve(n.size());
        for (const Node& item : n.items()) {
            T v{};
            if (auto e = Codec<T>::read(item, v)) return e;
            out.push_back(std::move(v));
        }
        return std::nullopt;
    }
    static void write(Writer& w, const std::vector<T>& v) {
        w.begin_array();
        for (const auto& item : v) Codec<T>::write(w, item);
        w.end_array();
    }
};

template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
    static std::string expected() { return "an array of length " + std::to_string(N); }
    static ReadStatus read(const Node& n, std::array<T, N>& out) {
        if (n.kind != Kind::Array) return invalid_type(n, expected());
        auto item = n.items().begin();
        for (std::size_t k = 0; k < N; ++k, ++item) {
            if (k >= n.size()) return invalid_length(n, n.size(), expected());
            if (auto e = Codec<T>::read(*item, out[k])) return e;
        }
        if (n.size() > N) return too_many_elements(n, N);
        return std::nullopt;
    }
    static void write(Writer& w, const std::array<T, N>& v) {
        w.begin_array();
        for (const auto& item : v) Codec<T>::write(w, item);
        w.end_array();
    }
};

// ---------------------------------------------------------------- records

template <class T>
struct Codec<T, std::void_t<decltype(Record<T>::name)>> {
    static std::string expected() { return "struct " + std::string(Record<T>::name); }

    static ReadStatus read(const Node& n, T& out) {
        auto fields = Record<T>::fields();
        constexpr std::size_t count = std::tuple_size_v<decltype(fields)>;
        if (n.kind == Kind::Object) return read_object(n, out, fields, std::make_index_sequence<count>{});
        if (n.kind == Kind::Array) return read_array(n, out, fields, std::make_index_sequence<count>{});
        return invalid_type(n, expected());
    }

    static void write(Writer& w, const T& v) {
        auto fields = Record<T>::fields();
        w.begin_object();
        std::apply([&](const auto&... f) { (write_field(w, v, f), ...); }, fields);
        w.end_object();
    }

private:
    template <class F>
    static void write_field(Writer& w, const T& v, const F& f) {
        const auto& value = v.*(f.member);
        using M = std::remove_cvref_t<decltype(value)>;
        if constexpr (is_optional<M>::value) {
            if (f.skip_if_none && !value) return;
        }
        w.key(f.key);
        Codec<M>::write(w, value);
    }

    template <class Fields, std::size_t... I>
    static ReadStatus read_object(const Node& n, T& out, const Fields& fields, std::index_sequence<I...>) {
        std::array<bool, sizeof...(I)> seen{};
        ReadStatus status;
        for_each_member(n, [&](const Node& key_node, const Node& value) {
            const std::string_view key = key_node.str();
            (void)((try_member<I>(key_node, key, value, out, std::get<I>(fields), seen[I], status) || ...));
            return status.has_value();
        });
        if (status) return status;
        (void)((finish_member(n, out, std::get<I>(fields), seen[I], status) || ...));
        return status;
    }

    // Returns true to stop the fold (member handled or failed).
    template <std::size_t Idx, class F>
    static bool try_member(const Node& key_node, std::string_view key, const Node& value, T& out, const F& f,
                           bool& seen, ReadStatus& status) {
        if (key != f.key && (f.alias_key.empty() || key != f.alias_key)) return false;
        if (seen) {
            status = duplicate_field(key_node, f.key);
            return true;
        }
        seen = true;
        status = read_value(value, out.*(f.member));
        return true;
    }

    template <class F>
    static bool finish_member(const Node& n, T& out, const F& f, bool seen, ReadStatus& status) {
        if (seen) return false;
        auto& member = out.*(f.member);
        using M = std::remove_cvref_t<decltype(member)>;
        if (f.default_value) {
            member = *f.default_value;
            return false;
        }
        if constexpr (is_optional<M>::value) {
            member.reset();
            return false;
        } else {
            status = missing_field(n, f.key);
            return true;
        }
    }

    template <class Fields, std::size_t... I>
    static ReadStatus read_array(const Node& n, T& out, const Fields& fields, std::index_sequence<I...>) {
        ReadStatus status;
        Node::Iterator item = n.items().begin();
        (void)((read_element<I>(n, item, out, std::get<I>(fields), status) || ...));
        if (status) return status;
        if (n.size() > sizeof...(I)) return too_many_elements(n, sizeof...(I));
        return std::nullopt;
    }

    // `item`: element Idx when there is one.
    template <std::size_t Idx, class F>
    static bool read_element(const Node& n, Node::Iterator& item, T& out, const F& f, ReadStatus& status) {
        constexpr std::size_t total = std::tuple_size_v<decltype(Record<T>::fields())>;
        auto& member = out.*(f.member);
        if (Idx < n.size()) {
            status = read_value(*item, member);
            ++item;
            return status.has_value();
        }
        if (f.default_value) {
            member = *f.default_value;
            return false;
        }
        using M = std::remove_cvref_t<decltype(member)>;
        if constexpr (is_optional<M>::value) {
            // A field left out when empty is also empty when its place is missing.
            if (f.skip_if_none) {
                member.reset();
                return false;
            }
        }
        // Reports the place of the first missing value that has no default.
        status = invalid_length(n, Idx, expected() + " with " + std::to_string(total) + " elements");
        return true;
    }
};

// ---------------------------------------------------------------- entry points

// Reads a record or value from a parsed value (no positions in errors).
template <class T>
Result<T> from_node(const Node& n) {
    T out{};
    if (auto e = Codec<T>::read(n, out)) return Error{error_text(*e, {})};
    return out;
}

// Reads from JSON text: syntax errors, then the record's own errors, then
// trailing characters; every error with " at line L column C".
template <class T>
Result<T> from_text(std::string_view text) {
    auto doc = parse_document(text);
    if (!doc) return std::move(doc).take_error();
    T out{};
    if (auto e = Codec<T>::read(doc->root, out)) return Error{error_text(*e, text)};
    if (doc->trailing != kNoPos) return Error{"trailing characters" + position_suffix(text, doc->trailing)};
    return out;
}

template <class T>
std::string to_json(const T& v) {
    std::string out;
    Writer w(out);
    Codec<T>::write(w, v);
    return out;
}

template <class T>
std::string to_json_pretty(const T& v) {
    std::string out;
    Writer w(out, true);
    Codec<T>::write(w, v);
    return out;
}

} // namespace core::json
