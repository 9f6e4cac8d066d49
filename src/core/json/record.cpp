/*
 * Converts parsed nodes to plain C++ scalars and back to JSON, and builds the errors that arise
 * when a node does not fit. A failed read returns a ReadError holding a message and a byte offset,
 * with a flag telling whether the place is the value's start or its end. error_text() later joins
 * that with the source text, scanning for the end of the value only when an error is really shown.
 * Offsets have meaning only for the text the nodes were read from.
 */
#include "core/json/record.hpp"

#include <cfloat>
#include <cmath>

namespace core::json {
namespace {

// Text of a string the way error messages quote it.
std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    // Iterates as unsigned char so that bytes from 0x80 up do not compare below 0x20; they are
    // copied unchanged, which keeps multi-byte characters whole.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    static const char* hex = "0123456789abcdef";
                    out += "\\u{";
                    if (c >= 0x10) out += hex[c >> 4];
                    out += hex[c & 0xF];
                    out += '}';
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// Where an error about this value is reported: after a scalar, at the start
// of a container.
ReadError at_value(std::string message, const Node& n) { return {std::move(message), n.begin(), !n.is_container()}; }

} // namespace

// Gives the middle part of the type and value errors. Containers are named without their contents,
// while strings are quoted in full.
std::string describe(const Node& n) {
    switch (n.kind) {
        case Kind::Null: return "null";
        case Kind::Bool: return n.b ? "boolean `true`" : "boolean `false`";
        case Kind::Unsigned: return "integer `" + std::to_string(n.u) + "`";
        case Kind::Signed: return "integer `" + std::to_string(n.i) + "`";
        case Kind::Float: return "floating point `" + format_f64(n.f) + "`";
        case Kind::String: return "string " + debug_quoted(n.str());
        case Kind::Array: return "sequence";
        case Kind::Object: return "map";
    }
    return "value";
}

ReadError invalid_type(const Node& n, std::string_view expected) {
    return at_value("invalid type: " + describe(n) + ", expected " + std::string(expected), n);
}

ReadError invalid_value(const Node& n, std::string_view expected) {
    return at_value("invalid value: " + describe(n) + ", expected " + std::string(expected), n);
}

ReadError invalid_length(const Node& seq, std::size_t len, std::string_view expected) {
    // Points past the closing bracket, where the missing element would have been noticed: `[0]`
    // read as two elements reports column 3.
    return {"invalid length " + std::to_string(len) + ", expected " + std::string(expected), seq.begin(), true};
}

ReadError too_many_elements(const Node& seq, std::size_t taken) {
    // Expects more than `taken` elements. With positions the error points at the first surplus
    // one: in `[0,4,9]` with two taken, `9` is at offset 5 and column 6 is reported. Without
    // positions the total length is given instead.
    if (const Node* extra = seq.has_positions() ? seq.item(taken) : nullptr)
        return {"trailing characters", extra->begin() + 1};
    return {"invalid length " + std::to_string(seq.size()) + ", expected fewer elements in array", kNoPos};
}

ReadError missing_field(const Node& obj, std::string_view field) {
    // A field is known to be missing only once the object has ended, so `{\"start\":0}` without
    // `end` reports column 11, just past the brace.
    return {"missing field `" + std::string(field) + "`", obj.begin(), true};
}

ReadError duplicate_field(const Node& key, std::string_view field) {
    // The place is just after the repeated key's closing quote, before its value.
    return {"duplicate field `" + std::string(field) + "`", key.begin(), true};
}

ReadError custom_error(const Node& n, std::string message) { return at_value(std::move(message), n); }

std::string error_text(const ReadError& e, std::string_view source) {
    // Nodes read without positions carry kNoPos, so their errors stay bare even when a source is
    // given.
    if (e.at == kNoPos || source.empty()) return e.message;
    return e.message + position_suffix(source, e.after ? value_end(source, e.at) : e.at);
}

namespace detail {
// Settles the infinite results itself, because a plain cast of a double outside float's range is
// not defined by the language.
float to_f32(double d) {
    if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
    // Beyond FLT_MAX plus half an ulp, round-to-nearest gives infinity.
    constexpr double limit = 3.4028235677973366e38; // 0x1.ffffffp127
    // The limit itself is a tie between FLT_MAX and the next step up, and ties go to the even
    // side, here infinity; hence >= and not >. Values just under it round down to FLT_MAX.
    if (d >= limit) return std::numeric_limits<float>::infinity();
    if (d <= -limit) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}
} // namespace detail

// Integers are accepted and rounded once, straight to float: 16777217 becomes 16777216. A number
// too large for float, such as 1e300, reads as infinity and is not an error.
ReadStatus Codec<float>::read(const Node& n, float& out) {
    switch (n.kind) {
        case Kind::Unsigned: out = static_cast<float>(n.u); return std::nullopt;
        case Kind::Signed: out = static_cast<float>(n.i); return std::nullopt;
        case Kind::Float: out = detail::to_f32(n.f); return std::nullopt;
        default: return invalid_type(n, "f32");
    }
}

// Integers above 2^53 may lose their last digits: 9007199254740993 becomes 9007199254740992.
ReadStatus Codec<double>::read(const Node& n, double& out) {
    switch (n.kind) {
        case Kind::Unsigned: out = static_cast<double>(n.u); return std::nullopt;
        case Kind::Signed: out = static_cast<double>(n.i); return std::nullopt;
        case Kind::Float: out = n.f; return std::nullopt;
        default: return invalid_type(n, "f64");
    }
}

ReadStatus Codec<bool>::read(const Node& n, bool& out) {
    // Nothing is converted: 0, 1 and the string \"true\" are all refused, and `out` keeps its
    // former value.
    if (n.kind != Kind::Bool) return invalid_type(n, "a boolean");
    out = n.b;
    return std::nullopt;
}

ReadStatus Codec<std::string>::read(const Node& n, std::string& out) {
    if (n.kind != Kind::String) return invalid_type(n, "a string");
    out.assign(n.str());
    return std::nullopt;
}

void Codec<Value>::write(Writer& w, const Value& v) { Codec<Node>::write(w, v.root()); }

// Calls itself for nested values, so its stack use follows the nesting of the tree.
void Codec<Node>::write(Writer& w, const Node& v) {
    switch (v.kind) {
        case Kind::Null: w.null(); break;
        case Kind::Bool: w.boolean(v.b); break;
        case Kind::Unsigned: w.u64(v.u); break;
        case Kind::Signed: w.i64(v.i); break;
        case Kind::Float: w.f64(v.f); break;
        case Kind::String: w.string(v.str()); break;
        case Kind::Array:
            w.begin_array();
            for (const Node& item : v.items()) write(w, item);
            w.end_array();
            break;
        case Kind::Object:
            w.begin_object();
            for_each_member(v, [&](const Node& key, const Node& value) {
                w.key(key.str());
                write(w, value);
                // Returning true would end the walk early, so false is needed for every member to
                // be written.
                return false;
            });
            w.end_object();
            break;
    }
}

} // namespace core::json
