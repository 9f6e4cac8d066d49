#pragma once
// Command argument records. Each command with arguments has one record that
// lists its wire keys in the order they are read:
//
//   struct SetLayerRateArgs {
//       uint8_t slot = 0;
//       float rate = 0.0f;
//       static auto args() {
//           return std::tuple{lib::arg("slot", &SetLayerRateArgs::slot),
//                             lib::arg("rate", &SetLayerRateArgs::rate)};
//       }
//   };
//
// A std::optional member is optional: absent or null means not given. A
// member with `.or_default(v)` is optional too and takes v when absent or
// null. Any other member is required; null is then a type error. Values are
// read with the record layer's codecs (1.0 is not an integer, 300 is out of
// range for u8, 1e39 as f32 is +inf). The first failure in key order is the
// one reported:
//   "invalid args `{key}` for command `{cmd}`: {reason}".
#include "core/json/record.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace lib {

template <class C, class M>
core::json::Field<C, M> arg(std::string_view key, M C::*member) {
    return core::json::field(key, member);
}

// The record of every command that reads no argument.
struct NoArgs {
    static auto args() { return std::tuple<>{}; }
};

// ------------------------------------------------------------ placeholders

template <std::size_t N>
struct FixedName {
    char text[N]{};
    constexpr FixedName(const char (&s)[N]) { std::copy_n(s, N, text); }
    constexpr std::string_view view() const { return {text, N - 1}; }
};

// A record whose reader has not been written yet: accepts any JSON value and
// keeps it as parsed (keys sorted), under the record's final name.
template <FixedName Name>
struct Placeholder {
    static constexpr std::string_view name = Name.view();
    core::json::Value value;
};

// ------------------------------------------------------------ input

// The argument object as a reader sees it.
struct ArgsInput {
    // Parsed arguments with sorted keys; anything but an object reads as an
    // object without keys. nullptr: no keys.
    const core::json::Node* object = nullptr;
    // The request carried raw bytes instead of JSON: every read fails.
    bool raw_bytes = false;
    // Non-empty when the argument text is not JSON: every read fails with it,
    // under the key of the member where the text broke when there is one
    // (`parse_error_key`), else under the key being read.
    std::string parse_error;
    std::string parse_error_key;
};

// The reader's view of argument text (`raw_bytes`: the request carried
// bytes, not JSON). Blank text reads as an object without keys. `storage`
// holds the parsed value the result points into.
ArgsInput make_args_input(std::string_view text, bool raw_bytes, core::json::Value& storage);

std::string args_error(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_key_reason(std::string_view command, std::string_view key);
std::string bytes_payload_reason(std::string_view command, std::string_view key);

// ------------------------------------------------------------ type names
// How the command table describes each argument. A record with a
// core::json::Record is named by it; a type with a hand-written Codec names
// itself by specializing lib::ArgType.

template <class M, class = void>
struct ArgType;
template <>
struct ArgType<std::string> {
    static std::string name() { return "text"; }
};
template <>
struct ArgType<float> {
    static std::string name() { return "f32"; }
};
template <>
struct ArgType<double> {
    static std::string name() { return "f64"; }
};
template <>
struct ArgType<bool> {
    static std::string name() { return "boolean"; }
};
template <>
struct ArgType<uint8_t> {
    static std::string name() { return "u8"; }
};
template <>
struct ArgType<uint16_t> {
    static std::string name() { return "u16"; }
};
template <>
struct ArgType<uint32_t> {
    static std::string name() { return "u32"; }
};
template <>
struct ArgType<uint64_t> {
    static std::string name() { return "u64"; }
};
template <>
struct ArgType<int64_t> {
    static std::string name() { return "i64"; }
};
template <>
struct ArgType<core::json::Value> {
    static std::string name() { return "json"; }
};
template <>
struct ArgType<std::array<float, 2>> {
    static std::string name() { return "point"; }
};
template <>
struct ArgType<std::vector<std::array<float, 2>>> {
    static std::string name() { return "point list"; }
};
template <class T>
struct ArgType<std::vector<T>> {
    static std::string name() { return "list of " + ArgType<T>::name(); }
};
template <class T>
struct ArgType<std::optional<T>> {
    static std::string name() { return ArgType<T>::name(); }
};
template <class T>
struct ArgType<T, std::void_t<decltype(core::json::Record<T>::name)>> {
    static std::string name() { return std::string(core::json::Record<T>::name); }
};
template <FixedName N>
struct ArgType<Placeholder<N>> {
    static std::string name() { return std::string(N.view()); }
};

// ------------------------------------------------------------ out-of-line readers
// An argument type whose reader is large can name a reader compiled once in
// its own library, so each unit that reads the argument does not instantiate
// it again. Specialize next to the argument record:
//   template <> struct lib::ArgReader<Payload> {
//       static core::Result<Payload> read(const core::json::Node& n);
//   };
// The error text must be the record layer's (core::json::error_text).
template <class M>
struct ArgReader;

template <class M, class = void>
struct has_arg_reader : std::false_type {};
template <class M>
struct has_arg_reader<M, std::void_t<decltype(ArgReader<M>::read(std::declval<const core::json::Node&>()))>>
    : std::true_type {};

struct ArgInfo {
    std::string key;
    std::string type; // "text", "f32", "u8", "list of Segment", "point list", ...
    bool optional = false;
    std::string default_json; // the reader's default, when it applies one
};

// ------------------------------------------------------------ reading

namespace detail {

// The parts of reading one argument that do not depend on its type, out of
// line: the node under `key` (nullptr when absent), or false with `error` set
// when the input holds no readable arguments at all.
bool find_arg(std::string_view command, const ArgsInput& in, std::string_view key, const core::json::Node*& node,
              std::string& error);
void set_missing(std::string_view command, std::string_view key, std::string& error);
void set_read_error(std::string_view command, std::string_view key, const core::json::ReadError& e, std::string& error);

// One instantiation per member type, shared by every record of a unit.
// True when reading stops here.
template <class M>
bool read_member(std::string_view command, const ArgsInput& in, std::string_view key,
                 const std::optional<M>& default_value, M& member, std::string& error) {
    const core::json::Node* n = nullptr;
    if (!find_arg(command, in, key, n, error)) return true;
    constexpr bool is_opt = core::json::is_optional<M>::value;
    // Absent, or null for an optional argument: not given. (Null for a
    // required one falls through to the reader's type error.)
    if (!n || (n->is_null() && (is_opt || default_value))) {
        if (default_value) {
            member = *default_value;
            return false;
        }
        if constexpr (is_opt) {
            member.reset();
            return false;
        } else {
            set_missing(command, key, error);
            return true;
        }
    }
    if constexpr (has_arg_reader<M>::value) {
        auto r = ArgReader<M>::read(*n);
        if (!r.ok()) {
            error = args_error(key, command, r.error());
            return true;
        }
        member = std::move(r.value());
    } else if (auto e = core::json::read_value(*n, member)) {
        set_read_error(command, key, *e, error);
        return true;
    }
    return false;
}

template <class A, class F>
bool read_arg(std::string_view command, const ArgsInput& in, A& out, const F& f, std::string& error) {
    return read_member(command, in, f.key, f.default_value, out.*(f.member), error);
}

template <class M>
ArgInfo member_info(std::string_view key, const std::optional<M>& default_value) {
    ArgInfo info;
    info.key = std::string(key);
    info.type = ArgType<M>::name();
    info.optional = core::json::is_optional<M>::value || default_value.has_value();
    if (default_value) info.default_json = core::json::to_json(*default_value);
    return info;
}

template <class C, class M>
ArgInfo arg_info(const core::json::Field<C, M>& f) {
    return member_info(f.key, f.default_value);
}

} // namespace detail

template <class A>
core::Result<A> read_args(std::string_view command, const ArgsInput& in) {
    A out{};
    std::string error;
    std::apply([&](const auto&... f) { (void)(detail::read_arg(command, in, out, f, error) || ...); }, A::args());
    if (!error.empty()) return core::err(std::move(error));
    return out;
}

template <class A>
std::vector<ArgInfo> describe_args() {
    std::vector<ArgInfo> out;
    std::apply([&](const auto&... f) { (out.push_back(detail::arg_info(f)), ...); }, A::args());
    return out;
}

} // namespace lib

template <lib::FixedName N>
struct core::json::Codec<lib::Placeholder<N>> {
    static ReadStatus read(const Node& n, lib::Placeholder<N>& out) {
        out.value = sorted(n);
        return std::nullopt;
    }
    static void write(Writer& w, const lib::Placeholder<N>& v) { Codec<Value>::write(w, v.value); }
};
