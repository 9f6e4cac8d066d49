#pragma once
// A parsed JSON value. Objects keep their members in document order
// (duplicates included) when parsed from text, and in byte-wise ascending key
// order with the last duplicate kept when made into an argument object.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace core::json {

enum class Kind : uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

inline constexpr std::size_t kNoPos = static_cast<std::size_t>(-1);

struct Node {
    Kind kind = Kind::Null;
    bool b = false;
    uint64_t u = 0;   // Unsigned: any non-negative integer written without fraction/exponent
    int64_t i = 0;    // Signed: a negative integer
    double f = 0.0;   // Float
    std::string s;    // String
    std::vector<Node> items;        // Array elements, or Object values
    std::vector<std::string> keys;  // Object keys, parallel to items
    std::vector<std::size_t> key_ends;  // offset just after each key's closing quote
    std::size_t begin = kNoPos;     // offset of the first character in the source
    std::size_t end = kNoPos;       // offset just after the last character

    bool is_null() const { return kind == Kind::Null; }
    bool is_number() const { return kind == Kind::Unsigned || kind == Kind::Signed || kind == Kind::Float; }
    bool has_positions() const { return begin != kNoPos; }

    // Object member lookup (last match); nullptr when absent or not an object.
    const Node* find(std::string_view key) const;

    static Node null_value() { return Node{}; }
    static Node boolean(bool v) { Node n; n.kind = Kind::Bool; n.b = v; return n; }
    static Node number_u(uint64_t v) { Node n; n.kind = Kind::Unsigned; n.u = v; return n; }
    static Node number_i(int64_t v);
    static Node number_f(double v) { Node n; n.kind = Kind::Float; n.f = v; return n; }
    static Node string(std::string v) { Node n; n.kind = Kind::String; n.s = std::move(v); return n; }
    static Node array() { Node n; n.kind = Kind::Array; return n; }
    static Node object() { Node n; n.kind = Kind::Object; return n; }
    Node& push(Node v) { items.push_back(std::move(v)); return items.back(); }
    Node& set(std::string key, Node v);  // appends a member (no duplicate check)
};

} // namespace core::json
