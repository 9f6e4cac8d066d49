#include "core/json/record.hpp"

#include <cfloat>
#include <cmath>

namespace core::json {
namespace {

// Text of a string the way error messages quote it.
std::string debug_quoted(const std::string& s) {
    std::string out = "\"";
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
std::size_t value_pos(const Node& n) {
    if (!n.has_positions()) return kNoPos;
    if (n.kind == Kind::Array || n.kind == Kind::Object) return n.begin;
    return n.end;
}

} // namespace

std::string describe(const Node& n) {
    switch (n.kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return n.b ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned: return "integer `" + std::to_string(n.u) + "`";
    case Kind::Signed: return "integer `" + std::to_string(n.i) + "`";
    case Kind::Float: return "floating point `" + format_f64(n.f) + "`";
    case Kind::String: return "string " + debug_quoted(n.s);
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
    }
    return "value";
}

ReadError invalid_type(const Node& n, std::string_view expected) {
    return {"invalid type: " + describe(n) + ", expected " + std::string(expected), value_pos(n)};
}

ReadError invalid_value(const Node& n, std::string_view expected) {
    return {"invalid value: " + describe(n) + ", expected " + std::string(expected), value_pos(n)};
}

ReadError invalid_length(const Node& seq, std::size_t len, std::string_view expected) {
    return {"invalid length " + std::to_string(len) + ", expected " + std::string(expected),
            seq.has_positions() ? seq.end : kNoPos};
}

ReadError too_many_elements(const Node& seq, std::size_t taken) {
    if (seq.has_positions() && taken < seq.items.size())
        return {"trailing characters", seq.items[taken].begin + 1};
    return {"invalid length " + std::to_string(seq.items.size()) + ", expected fewer elements in array", kNoPos};
}

ReadError missing_field(const Node& obj, std::string_view field) {
    return {"missing field `" + std::string(field) + "`", obj.has_positions() ? obj.end : kNoPos};
}

ReadError duplicate_field(const Node& obj, std::size_t member, std::string_view field) {
    std::size_t at = kNoPos;
    if (obj.has_positions() && member < obj.key_ends.size()) at = obj.key_ends[member];
    return {"duplicate field `" + std::string(field) + "`", at};
}

ReadError custom_error(const Node& n, std::string message) { return {std::move(message), value_pos(n)}; }

std::string error_text(const ReadError& e, std::string_view source) {
    if (e.at == kNoPos || source.empty()) return e.message;
    return e.message + position_suffix(source, e.at);
}

namespace detail {
float to_f32(double d) {
    if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
    // Beyond FLT_MAX plus half an ulp, round-to-nearest gives infinity.
    constexpr double limit = 3.4028235677973366e38;  // 0x1.ffffffp127
    if (d >= limit) return std::numeric_limits<float>::infinity();
    if (d <= -limit) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}
} // namespace detail

ReadStatus Codec<float>::read(const Node& n, float& out) {
    switch (n.kind) {
    case Kind::Unsigned: out = static_cast<float>(n.u); return std::nullopt;
    case Kind::Signed: out = static_cast<float>(n.i); return std::nullopt;
    case Kind::Float: out = detail::to_f32(n.f); return std::nullopt;
    default: return invalid_type(n, "f32");
    }
}

ReadStatus Codec<double>::read(const Node& n, double& out) {
    switch (n.kind) {
    case Kind::Unsigned: out = static_cast<double>(n.u); return std::nullopt;
    case Kind::Signed: out = static_cast<double>(n.i); return std::nullopt;
    case Kind::Float: out = n.f; return std::nullopt;
    default: return invalid_type(n, "f64");
    }
}

ReadStatus Codec<bool>::read(const Node& n, bool& out) {
    if (n.kind != Kind::Bool) return invalid_type(n, "a boolean");
    out = n.b;
    return std::nullopt;
}

ReadStatus Codec<std::string>::read(const Node& n, std::string& out) {
    if (n.kind != Kind::String) return invalid_type(n, "a string");
    out = n.s;
    return std::nullopt;
}

void Codec<Node>::write(Writer& w, const Node& v) {
    switch (v.kind) {
    case Kind::Null: w.null(); break;
    case Kind::Bool: w.boolean(v.b); break;
    case Kind::Unsigned: w.u64(v.u); break;
    case Kind::Signed: w.i64(v.i); break;
    case Kind::Float: w.f64(v.f); break;
    case Kind::String: w.string(v.s); break;
    case Kind::Array:
        w.begin_array();
        for (const auto& item : v.items) write(w, item);
        w.end_array();
        break;
    case Kind::Object:
        w.begin_object();
        for (std::size_t k = 0; k < v.keys.size(); ++k) {
            w.key(v.keys[k]);
            write(w, v.items[k]);
        }
        w.end_object();
        break;
    }
}

} // namespace core::json
