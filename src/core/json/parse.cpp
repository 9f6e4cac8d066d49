#include "core/json/parse.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <numeric>

namespace core::json {

const Node* Node::find(std::string_view key) const {
    if (kind != Kind::Object) return nullptr;
    for (std::size_t n = keys.size(); n-- > 0;)
        if (keys[n] == key) return &items[n];
    return nullptr;
}

Node Node::number_i(int64_t v) {
    if (v >= 0) return number_u(static_cast<uint64_t>(v));
    Node n;
    n.kind = Kind::Signed;
    n.i = v;
    return n;
}

Node& Node::set(std::string key, Node v) {
    keys.push_back(std::move(key));
    key_ends.push_back(kNoPos);
    items.push_back(std::move(v));
    return items.back();
}

std::string position_suffix(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    std::size_t line = 1, line_start = 0;
    for (std::size_t k = 0; k < offset; ++k)
        if (text[k] == '\n') { ++line; line_start = k + 1; }
    return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
}

namespace {

constexpr int kMaxDepth = 128;

class Parser {
public:
    explicit Parser(std::string_view t) : text_(t) {}

    Result<Document> run() {
        Document doc;
        if (!value(doc.root)) return fail();
        skip_ws();
        if (pos_ < text_.size()) doc.trailing = pos_ + 1;
        return doc;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    int remaining_depth_ = kMaxDepth;
    std::string msg_;
    std::size_t err_at_ = 0;

    Error fail() { return Error{msg_ + position_suffix(text_, err_at_)}; }
    // An error at the character about to be read.
    bool peek_error(const char* m) {
        msg_ = m;
        err_at_ = std::min(text_.size(), pos_ + 1);
        return false;
    }
    // An error after the characters consumed so far.
    bool error(const char* m) {
        msg_ = m;
        err_at_ = pos_;
        return false;
    }
    bool eof() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }

    void skip_ws() {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++pos_;
        }
    }

    bool value(Node& out) {
        skip_ws();
        if (eof()) return peek_error("EOF while parsing a value");
        out.begin = pos_;
        char c = peek();
        bool ok;
        switch (c) {
        case 'n': ok = ident("null"); out.kind = Kind::Null; break;
        case 't': ok = ident("true"); out.kind = Kind::Bool; out.b = true; break;
        case 'f': ok = ident("false"); out.kind = Kind::Bool; out.b = false; break;
        case '"': ++pos_; out.kind = Kind::String; ok = string(out.s); break;
        case '[': ok = array(out); break;
        case '{': ok = object(out); break;
        default:
            if (c == '-' || (c >= '0' && c <= '9')) ok = number(out);
            else return peek_error("expected value");
        }
        if (!ok) return false;
        out.end = pos_;
        return true;
    }

    bool ident(const char* word) {
        ++pos_;
        for (const char* p = word + 1; *p; ++p) {
            if (eof()) return error("EOF while parsing a value");
            if (text_[pos_++] != *p) return error("expected ident");
        }
        return true;
    }

    bool number(Node& out) {
        std::size_t start = pos_;
        bool negative = false;
        if (peek() == '-') { negative = true; ++pos_; }
        if (eof()) return error("EOF while parsing a value");
        char c = peek();
        if (c < '0' || c > '9') return peek_error("invalid number");
        if (c == '0') {
            ++pos_;
            if (!eof() && peek() >= '0' && peek() <= '9') return peek_error("invalid number");
        } else {
            while (!eof() && peek() >= '0' && peek() <= '9') ++pos_;
        }
        bool is_float = false;
        if (!eof() && peek() == '.') {
            is_float = true;
            ++pos_;
            if (eof()) return error("EOF while parsing a value");
            if (peek() < '0' || peek() > '9') return peek_error("invalid number");
            while (!eof() && peek() >= '0' && peek() <= '9') ++pos_;
        }
        if (!eof() && (peek() == 'e' || peek() == 'E')) {
            is_float = true;
            ++pos_;
            if (!eof() && (peek() == '+' || peek() == '-')) ++pos_;
            if (eof()) return error("EOF while parsing a value");
            if (peek() < '0' || peek() > '9') return peek_error("invalid number");
            while (!eof() && peek() >= '0' && peek() <= '9') ++pos_;
        }
        const char* b = text_.data() + start;
        const char* e = text_.data() + pos_;
        if (!is_float) {
            if (negative) {
                int64_t v = 0;
                auto r = std::from_chars(b, e, v);
                if (r.ec == std::errc()) {
                    if (v == 0) { out.kind = Kind::Float; out.f = -0.0; }
                    else { out.kind = Kind::Signed; out.i = v; }
                    return true;
                }
            } else {
                uint64_t v = 0;
                auto r = std::from_chars(b, e, v);
                if (r.ec == std::errc()) { out.kind = Kind::Unsigned; out.u = v; return true; }
            }
        }
        double d = 0;
        auto r = std::from_chars(b, e, d);
        if (r.ec == std::errc::result_out_of_range) {
            // Underflow reads as zero (or the nearest subnormal); overflow is an error.
            d = std::strtod(std::string(b, e).c_str(), nullptr);
            if (std::isinf(d)) return error("number out of range");
            out.kind = Kind::Float;
            out.f = d;
            return true;
        }
        if (r.ec != std::errc() || std::isinf(d)) return error("number out of range");
        out.kind = Kind::Float;
        out.f = d;
        return true;
    }

    static int hexval(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool hex4(unsigned& v) {
        v = 0;
        for (int k = 0; k < 4; ++k) {
            if (eof()) return error("EOF while parsing a string");
            int h = hexval(text_[pos_++]);
            if (h < 0) return error("invalid escape");
            v = v * 16 + static_cast<unsigned>(h);
        }
        return true;
    }

    static void put_utf8(std::string& s, unsigned cp) {
        if (cp < 0x80) s += static_cast<char>(cp);
        else if (cp < 0x800) { s += static_cast<char>(0xC0 | (cp >> 6)); s += static_cast<char>(0x80 | (cp & 0x3F)); }
        else if (cp < 0x10000) {
            s += static_cast<char>(0xE0 | (cp >> 12));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | (cp >> 18));
            s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Length of a valid UTF-8 sequence starting at pos_, or 0.
    std::size_t utf8_len() const {
        auto u = [&](std::size_t k) { return static_cast<unsigned char>(text_[k]); };
        unsigned char c = u(pos_);
        std::size_t n = c < 0xC2 ? 0 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF5 ? 4 : 0;
        if (n == 0 || pos_ + n > text_.size()) return 0;
        for (std::size_t k = 1; k < n; ++k)
            if ((u(pos_ + k) & 0xC0) != 0x80) return 0;
        if (c == 0xE0 && u(pos_ + 1) < 0xA0) return 0;
        if (c == 0xED && u(pos_ + 1) >= 0xA0) return 0;
        if (c == 0xF0 && u(pos_ + 1) < 0x90) return 0;
        if (c == 0xF4 && u(pos_ + 1) >= 0x90) return 0;
        return n;
    }

    bool string(std::string& s) {
        for (;;) {
            if (eof()) return error("EOF while parsing a string");
            unsigned char c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') { ++pos_; return true; }
            if (c < 0x20) { ++pos_; return error("control character (\\u0000-\\u001F) found while parsing a string"); }
            if (c == '\\') {
                ++pos_;
                if (eof()) return error("EOF while parsing a string");
                char e = text_[pos_++];
                switch (e) {
                case '"': s += '"'; break;
                case '\\': s += '\\'; break;
                case '/': s += '/'; break;
                case 'b': s += '\b'; break;
                case 'f': s += '\f'; break;
                case 'n': s += '\n'; break;
                case 'r': s += '\r'; break;
                case 't': s += '\t'; break;
                case 'u': {
                    unsigned cp;
                    if (!hex4(cp)) return false;
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return error("lone leading surrogate in hex escape");
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
                            if (eof()) return error("EOF while parsing a string");
                            return error("unexpected end of hex escape");
                        }
                        pos_ += 2;
                        unsigned lo;
                        if (!hex4(lo)) return false;
                        if (lo < 0xDC00 || lo > 0xDFFF) return error("lone leading surrogate in hex escape");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    }
                    put_utf8(s, cp);
                    break;
                }
                default: return error("invalid escape");
                }
                continue;
            }
            if (c < 0x80) { s += static_cast<char>(c); ++pos_; continue; }
            std::size_t n = utf8_len();
            if (n == 0) { ++pos_; return error("invalid unicode code point"); }
            s.append(text_.substr(pos_, n));
            pos_ += n;
        }
    }

    bool enter() {
        if (--remaining_depth_ == 0) return peek_error("recursion limit exceeded");
        return true;
    }

    // Children are parsed onto one scratch stack and moved into an exactly
    // sized vector when their container closes: one allocation per container.
    std::vector<Node> stack_;
    std::vector<std::string> key_stack_;
    std::vector<std::size_t> key_end_stack_;

    void take_items(Node& out, std::size_t mark) {
        out.items.reserve(stack_.size() - mark);
        for (std::size_t k = mark; k < stack_.size(); ++k) out.items.push_back(std::move(stack_[k]));
        stack_.resize(mark);
    }

    bool array(Node& out) {
        if (!enter()) return false;
        ++pos_;
        out.kind = Kind::Array;
        skip_ws();
        if (eof()) return peek_error("EOF while parsing a list");
        if (peek() == ']') { ++pos_; ++remaining_depth_; return true; }
        const std::size_t mark = stack_.size();
        for (;;) {
            Node item;
            if (!value(item)) return false;
            stack_.push_back(std::move(item));
            skip_ws();
            if (eof()) return peek_error("EOF while parsing a list");
            char c = peek();
            if (c == ']') {
                ++pos_;
                ++remaining_depth_;
                take_items(out, mark);
                return true;
            }
            if (c != ',') return peek_error("expected `,` or `]`");
            ++pos_;
            skip_ws();
            if (!eof() && peek() == ']') return peek_error("trailing comma");
        }
    }

    bool object(Node& out) {
        if (!enter()) return false;
        ++pos_;
        out.kind = Kind::Object;
        skip_ws();
        if (eof()) return peek_error("EOF while parsing an object");
        if (peek() == '}') { ++pos_; ++remaining_depth_; return true; }
        const std::size_t mark = stack_.size();
        const std::size_t key_mark = key_stack_.size();
        for (;;) {
            if (eof()) return peek_error("EOF while parsing an object");
            if (peek() != '"') return peek_error("key must be a string");
            ++pos_;
            std::string key;
            if (!string(key)) return false;
            std::size_t key_end = pos_;
            skip_ws();
            if (eof()) return peek_error("EOF while parsing an object");
            if (peek() != ':') return peek_error("expected `:`");
            ++pos_;
            Node item;
            if (!value(item)) return false;
            key_stack_.push_back(std::move(key));
            key_end_stack_.push_back(key_end);
            stack_.push_back(std::move(item));
            skip_ws();
            if (eof()) return peek_error("EOF while parsing an object");
            char c = peek();
            if (c == '}') {
                ++pos_;
                ++remaining_depth_;
                const std::size_t n = key_stack_.size() - key_mark;
                out.keys.reserve(n);
                out.key_ends.reserve(n);
                for (std::size_t k = key_mark; k < key_stack_.size(); ++k) {
                    out.keys.push_back(std::move(key_stack_[k]));
                    out.key_ends.push_back(key_end_stack_[k]);
                }
                key_stack_.resize(key_mark);
                key_end_stack_.resize(key_mark);
                take_items(out, mark);
                return true;
            }
            if (c != ',') return peek_error("expected `,` or `}`");
            ++pos_;
            skip_ws();
            if (!eof() && peek() == '}') return peek_error("trailing comma");
        }
    }
};

} // namespace

Result<Document> parse_document(std::string_view text) { return Parser(text).run(); }

Result<Node> parse(std::string_view text) {
    auto doc = parse_document(text);
    if (!doc) return std::move(doc).take_error();
    if (doc->trailing != kNoPos) return Error{"trailing characters" + position_suffix(text, doc->trailing)};
    return std::move(doc->root);
}

Node sorted(const Node& node) {
    Node out;
    out.kind = node.kind;
    out.b = node.b;
    out.u = node.u;
    out.i = node.i;
    out.f = node.f;
    out.s = node.s;
    if (node.kind == Kind::Array) {
        out.items.reserve(node.items.size());
        for (const auto& item : node.items) out.items.push_back(sorted(item));
    } else if (node.kind == Kind::Object) {
        std::vector<std::size_t> order(node.keys.size());
        std::iota(order.begin(), order.end(), 0);
        // Byte-wise order; among equal keys the later one wins.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return std::string_view(node.keys[a]).compare(node.keys[b]) < 0;
        });
        for (std::size_t k = 0; k < order.size(); ++k) {
            std::size_t idx = order[k];
            if (k + 1 < order.size() && node.keys[order[k + 1]] == node.keys[idx]) continue;
            out.set(node.keys[idx], sorted(node.items[idx]));
        }
    }
    return out;
}

namespace {

// In place: objects sorted by key, the last duplicate kept, positions dropped.
void sort_in_place(Node& node) {
    node.begin = node.end = kNoPos;
    for (auto& item : node.items) sort_in_place(item);
    if (node.kind != Kind::Object) return;
    const std::size_t n = node.keys.size();
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::string_view(node.keys[a]).compare(node.keys[b]) < 0;
    });
    std::vector<std::string> keys;
    std::vector<Node> items;
    keys.reserve(n);
    items.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t idx = order[k];
        if (k + 1 < n && node.keys[order[k + 1]] == node.keys[idx]) continue;
        keys.push_back(std::move(node.keys[idx]));
        items.push_back(std::move(node.items[idx]));
    }
    node.keys = std::move(keys);
    node.items = std::move(items);
    node.key_ends.assign(node.keys.size(), kNoPos);
}

} // namespace

std::size_t nesting_overflow(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        if (in_string) {
            if (c == '\\') ++k;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth >= kMaxDepth) return k;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return kNoPos;
}

Result<Node> parse_arguments(std::string_view text) {
    auto node = parse(text);
    if (!node) return std::move(node).take_error();
    sort_in_place(*node);
    return std::move(*node);
}

} // namespace core::json
