/*
 * Turns JSON text into a flat run of nodes in one recursive-descent pass, and offers scans that
 * walk raw text without building anything. A parse starts in run(), which calls value(); value()
 * picks a reader by the first byte, and arrays and objects call value() again for their contents.
 * The readers share one cursor and one Builder, and each returns false at the first failure after
 * recording a message and an offset, which run() turns into the final error. Parser objects serve
 * one text and are then dropped, so a failed read leaves its depth and cursor as they were. Text
 * after the value is only noted by the parser; the strict entry points turn it into an error.
 */
#include "core/json/parse.hpp"

#include "core/json/builder.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace core::json {

// The column is the number of bytes between the line start and `offset`, so callers wanting a
// column counted from 1 pass the offset just past the offending byte. In `[1,]` the bracket is at
// offset 3, the reader passes 4, and the result is column 4. An offset just past a newline gives
// the next line with column 0.
std::string position_suffix(std::string_view text, std::size_t offset) {
    // An offset past the end, kNoPos included, is pulled back to the end so the scan stays inside
    // the text.
    offset = std::min(offset, text.size());
    std::size_t line = 1, line_start = 0;
    for (std::size_t k = 0; k < offset; ++k)
        if (text[k] == '\n') {
            ++line;
            line_start = k + 1;
        }
    return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
}

namespace {

// Shared by Parser and nesting_overflow(), which must agree on where nesting becomes too deep.
// Both accept 127 open containers and refuse the 128th.
constexpr int kMaxDepth = 128;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// First offset from `k` whose byte ends a plain run of string text: a quote,
// a backslash, a control character or a byte of a multi-byte sequence.
std::size_t plain_run_end(std::string_view text, std::size_t k) {
    const char* p = text.data();
    const std::size_t n = text.size();
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    // A block is loaded only while 16 bytes remain, so no load runs past the end of the text; the
    // shorter tail goes to the byte loop below.
    for (; k + 16 <= n; k += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        // Signed: bytes from 0x80 up are negative, so below 0x20 too.
        const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                          _mm_cmplt_epi8(v, space));
        // Bit i of the mask stands for byte i, so the lowest set bit is the first stopping byte: a
        // quote at byte 5 gives a count of 5 trailing zeros and the result k + 5.
        if (const int mask = _mm_movemask_epi8(stop)) return k + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#endif
    // Handles the tail, or the whole text without SSE2. Its tests must stop at the same bytes as
    // the block test, or results would depend on where a byte falls.
    for (; k < n; ++k) {
        const auto c = static_cast<unsigned char>(p[k]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return k;
    }
    // Reaching the end is not an error here; string() and decode() notice that no closing quote
    // was found.
    return n;
}

class Parser {
public:
    // Both figures given to the Builder grow with the text: 1000 bytes give 66 and 1008. The
    // second stays between 64 and 1048576 whatever the text size.
    Parser(std::string_view t, bool arguments)
        : text_(t),
          arguments_(arguments),
          b_(t.size() / 16 + 4, std::clamp<std::size_t>(t.size() + 8, 64, std::size_t{1} << 20)) {}

    // The key of the root object's member that the text failed inside (from
    // its key to the end of its value), or empty.
    std::string failed_member() { return member_key_ == kNone ? std::string() : std::string(b_.at(member_key_).str()); }

    Result<Document> run() {
        // Node positions are 32-bit, so a longer text is refused before a single value is read.
        if (text_.size() > kMaxTextBytes)
            return Error{"text of " + std::to_string(text_.size()) + " bytes is larger than the " +
                         std::to_string(kMaxTextBytes) + " the reader takes"};
        Document doc;
        if (!value()) return fail();
        skip_ws();
        // Stores one past the first leftover byte, which makes the reported column count from 1:
        // in `1 x` the `x` is at offset 2, 3 is stored, and the error says column 3.
        if (pos_ < text_.size()) doc.trailing = pos_ + 1;
        doc.root = b_.finish();
        return doc;
    }

private:
    std::string_view text_;
    // When set, nodes are pushed without positions and objects are marked for sorted reading.
    bool arguments_;
    Builder b_;
    std::size_t pos_ = 0;
    // Counts down on entering a container and back up on leaving it normally.
    int remaining_depth_ = kMaxDepth;
    static constexpr std::size_t kNone = SIZE_MAX;
    // The key node of the root object's member being read, once its key is read.
    std::size_t member_key_ = kNone;
    const char* msg_ = "";
    std::size_t err_at_ = 0;
    // Holds the decoded bytes of strings that need decoding, and is reused so that its capacity
    // carries over from one string to the next.
    std::string scratch_;

    Error fail() { return Error{msg_ + position_suffix(text_, err_at_)}; }
    // An error at the character about to be read.
    bool peek_error(const char* m) {
        msg_ = m;
        // The byte at the cursor has not been consumed, so one is added to point past it. At the
        // end of the text there is no such byte and the offset stays at the size: `[1` fails at
        // column 2.
        err_at_ = std::min(text_.size(), pos_ + 1);
        return false;
    }
    // An error after the characters consumed so far.
    bool error(const char* m) {
        msg_ = m;
        // The offending byte has already been consumed, so the cursor is one past it: `nux` fails
        // at column 3.
        err_at_ = pos_;
        return false;
    }
    bool eof() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }

    // Returns an index for later use with b_.at(), b_.string() and b_.close(). Scalars, strings
    // and containers all go through here, so the choice to drop positions is made in one place.
    std::size_t push(Kind kind, std::size_t begin) { return b_.push(kind, arguments_ ? kNoPos : begin); }

    void skip_ws() {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++pos_;
        }
    }

    // Skips blanks before the value but not after it; whoever called looks for what may follow.
    // Recursion through array() and object() is bounded by enter().
    bool value() {
        skip_ws();
        if (eof()) return peek_error("EOF while parsing a value");
        const std::size_t begin = pos_;
        const char c = peek();
        switch (c) {
            case 'n':
                if (!ident("null")) return false;
                push(Kind::Null, begin);
                return true;
            case 't':
                if (!ident("true")) return false;
                b_.at(push(Kind::Bool, begin)).b = true;
                return true;
            case 'f':
                if (!ident("false")) return false;
                b_.at(push(Kind::Bool, begin)).b = false;
                return true;
            case '"': ++pos_; return string(begin);
            case '[': return array(begin);
            case '{': return object(begin);
            default:
                if (c == '-' || is_digit(c)) return number(begin);
                return peek_error("expected value");
        }
    }

    // The caller has matched the first letter, so comparing starts at the second. What follows the
    // word is not examined: `nullx` reads as null here, and the `x` is then rejected by the
    // enclosing container or counted as trailing text.
    bool ident(const char* word) {
        ++pos_;
        for (const char* p = word + 1; *p; ++p) {
            if (eof()) return error("EOF while parsing a value");
            if (text_[pos_++] != *p) return error("expected ident");
        }
        return true;
    }

    // Checks the grammar by hand first, then converts the bytes it passed over. Whole numbers that
    // fit are stored as Unsigned, or as Signed when below zero; everything else becomes Float.
    bool number(std::size_t begin) {
        bool negative = false;
        if (peek() == '-') {
            negative = true;
            ++pos_;
        }
        if (eof()) return error("EOF while parsing a value");
        char c = peek();
        if (!is_digit(c)) return peek_error("invalid number");
        const std::size_t digits_at = pos_;
        if (c == '0') {
            ++pos_;
            // A leading zero must stand alone, so `01` fails at the `1` instead of reading as 0
            // followed by stray text.
            if (!eof() && is_digit(peek())) return peek_error("invalid number");
        } else {
            while (!eof() && is_digit(peek())) ++pos_;
        }
        const std::size_t digits = pos_ - digits_at;
        bool is_float = false;
        if (!eof() && peek() == '.') {
            is_float = true;
            ++pos_;
            if (eof()) return error("EOF while parsing a value");
            if (!is_digit(peek())) return peek_error("invalid number");
            while (!eof() && is_digit(peek())) ++pos_;
        }
        if (!eof() && (peek() == 'e' || peek() == 'E')) {
            is_float = true;
            ++pos_;
            if (!eof() && (peek() == '+' || peek() == '-')) ++pos_;
            if (eof()) return error("EOF while parsing a value");
            if (!is_digit(peek())) return peek_error("invalid number");
            while (!eof() && is_digit(peek())) ++pos_;
        }
        if (!is_float && digits <= 19) {
            // Nineteen digits never overflow 64 bits.
            uint64_t v = 0;
            for (std::size_t k = digits_at; k < digits_at + digits; ++k)
                v = v * 10 + static_cast<uint64_t>(text_[k] - '0');
            if (!negative) {
                b_.at(push(Kind::Unsigned, begin)).u = v;
                return true;
            }
            // An integer cannot hold negative zero, so `-0` becomes the float -0.0 and keeps its
            // sign.
            if (v == 0) {
                b_.at(push(Kind::Float, begin)).f = -0.0;
                return true;
            }
            constexpr uint64_t kMostNegative = uint64_t{1} << 63;
            if (v <= kMostNegative) {
                // The magnitude 2^63 has no positive int64_t counterpart to negate, so
                // `-9223372036854775808` is given directly as INT64_MIN. One further below,
                // `-9223372036854775809`, fails the test above and falls through to the float
                // path.
                b_.at(push(Kind::Signed, begin)).i = v == kMostNegative ? INT64_MIN : -static_cast<int64_t>(v);
                return true;
            }
        } else if (!is_float && !negative) {
            uint64_t v = 0;
            // Twenty digits may or may not fit: 18446744073709551615 stays Unsigned, while
            // 18446744073709551616 is out of range and falls through to Float.
            const auto r = std::from_chars(text_.data() + digits_at, text_.data() + pos_, v);
            if (r.ec == std::errc()) {
                b_.at(push(Kind::Unsigned, begin)).u = v;
                return true;
            }
        }
        // Beyond 64-bit integers, or written with a fraction or exponent.
        const char* b = text_.data() + begin;
        const char* e = text_.data() + pos_;
        double d = 0;
        // Starts at `begin`, not at the first digit, so the minus sign is part of the conversion.
        const auto r = std::from_chars(b, e, d);
        if (r.ec == std::errc::result_out_of_range) {
            // Underflow reads as zero (or the nearest subnormal); overflow is an error.
            d = std::strtod(std::string(b, e).c_str(), nullptr);
            if (std::isinf(d)) return error("number out of range");
        } else if (r.ec != std::errc() || std::isinf(d)) {
            return error("number out of range");
        }
        b_.at(push(Kind::Float, begin)).f = d;
        return true;
    }

    static int hexval(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Consumes each character before judging it, so an error lands just past the bad digit. On
    // success `v` is at most 0xFFFF, and characters beyond this range need a second escape.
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

    // Expects a code point that is not a surrogate and is at most 0x10FFFF, which decode()
    // ensures. For 0xE9 the two-byte branch appends 0xC3 and 0xA9.
    static void put_utf8(std::string& s, unsigned cp) {
        if (cp < 0x80)
            s += static_cast<char>(cp);
        else if (cp < 0x800) {
            s += static_cast<char>(0xC0 | (cp >> 6));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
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
        // The lead byte sets the length. Bytes below 0xC2 are continuation bytes or could only
        // start an overlong form, and bytes from 0xF5 up would exceed 0x10FFFF.
        std::size_t n = c < 0xC2 ? 0 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF5 ? 4 : 0;
        // The length is checked against the text before any following byte is read.
        if (n == 0 || pos_ + n > text_.size()) return 0;
        for (std::size_t k = 1; k < n; ++k)
            if ((u(pos_ + k) & 0xC0) != 0x80) return 0;
        // These four leads allow only part of the usual second-byte range: 0xE0 and 0xF0 could
        // otherwise encode overlong forms, 0xED surrogates, and 0xF4 values above 0x10FFFF.
        if (c == 0xE0 && u(pos_ + 1) < 0xA0) return 0;
        if (c == 0xED && u(pos_ + 1) >= 0xA0) return 0;
        if (c == 0xF0 && u(pos_ + 1) < 0x90) return 0;
        if (c == 0xF4 && u(pos_ + 1) >= 0x90) return 0;
        return n;
    }

    // pos_ is just after the opening quote at `begin`.
    bool string(std::size_t begin) {
        // The node is pushed before its bytes are read, which object() relies on to know the index
        // of a key in advance.
        const std::size_t index = push(Kind::String, begin);
        const std::size_t start = pos_;
        const std::size_t stop = plain_run_end(text_, start);
        if (stop < text_.size() && text_[stop] == '"') {
            // The common case: nothing to decode.
            const std::size_t n = stop - start;
            std::memcpy(b_.string(index, n), text_.data() + start, n);
            pos_ = stop + 1;
            return true;
        }
        // Reached when the run stopped at something other than a quote, including the end of the
        // text. The plain bytes found so far are kept and decode() continues from the stop; assign
        // also clears what an earlier string left.
        scratch_.assign(text_.data() + start, stop - start);
        pos_ = stop;
        if (!decode(scratch_)) return false;
        std::memcpy(b_.string(index, scratch_.size()), scratch_.data(), scratch_.size());
        return true;
    }

    // Appends to `s` until the closing quote, which it consumes. Plain runs are copied whole, and
    // only escapes and multi-byte sequences are handled one at a time.
    bool decode(std::string& s) {
        for (;;) {
            if (eof()) return error("EOF while parsing a string");
            unsigned char c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c < 0x20) {
                ++pos_;
                return error("control character (\\u0000-\\u001F) found while parsing a string");
            }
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
                        // A low half cannot come first; it counts only right after a high half.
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
            if (c < 0x80) {
                // The byte here is already known to be plain, so the run is at least one byte long
                // and the loop moves forward.
                const std::size_t stop = plain_run_end(text_, pos_);
                s.append(text_.data() + pos_, stop - pos_);
                pos_ = stop;
                continue;
            }
            std::size_t n = utf8_len();
            if (n == 0) {
                ++pos_;
                return error("invalid unicode code point");
            }
            s.append(text_.substr(pos_, n));
            pos_ += n;
        }
    }

    // Called while the cursor is still on the opening bracket, so the error points at it. The
    // paths that close a container must add the level back; failing paths need not, since the
    // whole parse ends.
    bool enter() {
        if (--remaining_depth_ == 0) return peek_error("recursion limit exceeded");
        return true;
    }

    bool array(std::size_t begin) {
        if (!enter()) return false;
        ++pos_;
        const std::size_t index = push(Kind::Array, begin);
        skip_ws();
        if (eof()) return peek_error("EOF while parsing a list");
        // The empty array is settled before the loop because inside it a `]` after a comma is an
        // error.
        if (peek() == ']') {
            ++pos_;
            ++remaining_depth_;
            b_.close(index, 0);
            return true;
        }
        std::size_t count = 0;
        for (;;) {
            if (!value()) return false;
            ++count;
            skip_ws();
            if (eof()) return peek_error("EOF while parsing a list");
            char c = peek();
            if (c == ']') {
                ++pos_;
                ++remaining_depth_;
                b_.close(index, count);
                return true;
            }
            if (c != ',') return peek_error("expected `,` or `]`");
            ++pos_;
            skip_ws();
            // Checked here so that `[1,]` says \"trailing comma\" where value() would say
            // \"expected value\". If the text ends after the comma, value() reports that.
            if (!eof() && peek() == ']') return peek_error("trailing comma");
        }
    }

    bool object(std::size_t begin) {
        if (!enter()) return false;
        // enter() has just taken one level, so this holds only for the outermost container. An
        // object inside a top-level array is not the root, and its keys are not tracked.
        const bool root = remaining_depth_ == kMaxDepth - 1;
        ++pos_;
        const std::size_t index = push(Kind::Object, begin);
        // Duplicate keys are all still pushed and counted below; this loop does not look for them.
        if (arguments_) b_.read_sorted(index);
        skip_ws();
        if (eof()) return peek_error("EOF while parsing an object");
        if (peek() == '}') {
            ++pos_;
            ++remaining_depth_;
            b_.close(index, 0);
            return true;
        }
        std::size_t count = 0;
        for (;;) {
            if (eof()) return peek_error("EOF while parsing an object");
            if (peek() != '"') return peek_error("key must be a string");
            const std::size_t key_begin = pos_;
            // Taken before string() runs, so it is the index of the key node that string() is
            // about to push.
            const std::size_t key_index = b_.size();
            ++pos_;
            if (!string(key_begin)) return false;
            // Set only once the key has been read whole, so a broken key is never reported as a
            // member. From here a missing colon or a bad value leaves it set for failed_member().
            if (root) member_key_ = key_index;
            skip_ws();
            if (eof()) return peek_error("EOF while parsing an object");
            if (peek() != ':') return peek_error("expected `:`");
            ++pos_;
            if (!value()) return false;
            // Cleared as soon as the value is complete, so an error between members, such as a
            // missing comma, names none. In `{\"slot\":1,\"rate\":1e999}` `slot` is cleared and
            // `rate` remains.
            if (root) member_key_ = kNone;
            ++count;
            skip_ws();
            if (eof()) return peek_error("EOF while parsing an object");
            char c = peek();
            if (c == '}') {
                ++pos_;
                ++remaining_depth_;
                // The count is of members, each a key and a value, not of nodes.
                b_.close(index, count);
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

Result<Document> parse_document(std::string_view text) { return Parser(text, false).run(); }

namespace {

// The parser is a named object so that it outlives run() and can still be asked for the failed
// key. `failed_member` is written only when the parse itself fails; trailing text leaves it
// untouched.
Result<Value> strict(std::string_view text, bool arguments, std::string* failed_member = nullptr) {
    Parser parser(text, arguments);
    auto doc = parser.run();
    if (!doc) {
        if (failed_member) *failed_member = parser.failed_member();
        return std::move(doc).take_error();
    }
    if (doc->trailing != kNoPos) return Error{"trailing characters" + position_suffix(text, doc->trailing)};
    return std::move(doc->root);
}

} // namespace

Result<Value> parse(std::string_view text) { return strict(text, false); }

Result<Value> parse_arguments(std::string_view text, std::string* failed_member) {
    return strict(text, true, failed_member);
}

Value sorted(const Node& node) { return Value::copy_of(node, true); }

// Looks only at brackets and quotes and checks no grammar, so a result of kNoPos does not mean
// that the text parses. Opening and closing brackets are not matched by kind.
std::size_t nesting_overflow(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        if (in_string) {
            // The byte after a backslash is skipped, so an escaped quote does not end the string.
            if (c == '\\')
                ++k;
            else if (c == '"')
                in_string = false;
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

// Finds the end by shape alone and relies on the reader having accepted the value. `begin` must be
// on the value's first byte, not on a blank before it.
std::size_t value_end(std::string_view text, std::size_t begin) {
    const std::size_t n = text.size();
    if (begin >= n) return n;
    std::size_t k = begin;
    // Moves the shared `k` past the closing quote and also returns it. The container case below
    // uses only the moved `k`, the string case only the returned value.
    const auto skip_string = [&] { // k at the opening quote
        for (++k; k < n; ++k) {
            if (text[k] == '\\')
                ++k;
            else if (text[k] == '"')
                return ++k;
        }
        return n;
    };
    switch (text[begin]) {
        case '"': return skip_string();
        case 'n':
        case 't': return std::min(n, begin + 4);
        case 'f': return std::min(n, begin + 5);
        case '[':
        case '{': {
            int depth = 0;
            while (k < n) {
                const char c = text[k];
                // Strings are passed over whole, so brackets inside them do not change the depth.
                if (c == '"') {
                    skip_string();
                    continue;
                }
                ++k;
                if (c == '[' || c == '{')
                    ++depth;
                else if ((c == ']' || c == '}') && --depth == 0)
                    return k;
            }
            return n;
        }
        // Follows the grammar of number(), so in `-1.5e3,` it stops at the comma.
        default: {
            if (k < n && text[k] == '-') ++k;
            while (k < n && is_digit(text[k])) ++k;
            if (k < n && text[k] == '.') {
                ++k;
                while (k < n && is_digit(text[k])) ++k;
            }
            if (k < n && (text[k] == 'e' || text[k] == 'E')) {
                ++k;
                if (k < n && (text[k] == '+' || text[k] == '-')) ++k;
                while (k < n && is_digit(text[k])) ++k;
            }
            return k;
        }
    }
}

} // namespace core::json
