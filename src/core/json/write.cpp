/*
 * Produces JSON text by appending to a string the caller owns. Values pass through before_value(),
 * which places the comma and line break from two pieces of state: the stack of open containers and
 * a flag saying that a key was just written. Calls must nest properly: key() and the end calls
 * need an open container, and a key is followed by its value. Floats are laid out by format_into()
 * from the shortest digits that std::to_chars finds.
 */
#include "core/json/write.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace core::json {
namespace {

// Lays out shortest digits the way the record format writes numbers: plain
// decimal while the decimal point is within 16 places of the digits, "0.000ddd"
// down to 1e-5, scientific otherwise ("1e21", "1.5e-7"). Returns the length
// written to `out` (at most 40 characters).
template <class F>
std::size_t format_into(char* out, F v) {
    char* o = out;
    if (v == 0) {
        // Negative zero also compares equal to 0, so the sign bit is what tells "-0.0" from "0.0".
        if (std::signbit(v)) *o++ = '-';
        *o++ = '0';
        *o++ = '.';
        *o++ = '0';
        return static_cast<std::size_t>(o - out);
    }
    char sci[48];
    // Without a precision argument to_chars gives the shortest text that reads back exactly.
    // 1234.5 becomes "1.2345e+03", which the loops below split into digits 12345 and exponent 3.
    auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
    const char* p = sci;
    const char* stop = r.ptr;
    if (*p == '-') {
        *o++ = '-';
        ++p;
    }
    char digits[24];
    int length = 0;
    while (p < stop && *p != 'e') {
        if (*p != '.') digits[length++] = *p;
        ++p;
    }
    int exp10 = 0;
    ++p; // 'e'
    bool neg_exp = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    while (p < stop) exp10 = exp10 * 10 + (*p++ - '0');
    if (neg_exp) exp10 = -exp10;
    while (length > 1 && digits[length - 1] == '0') --length;
    // For 1234.5 this is 4: four digits stand before the point.
    const int kk = exp10 + 1; // position of the decimal point relative to the digits
    if (length <= kk && kk <= 16) {
        // Whole numbers: 100 has the single digit 1 and kk 3, so two zeros are filled in and ".0"
        // is added, giving "100.0".
        for (int k = 0; k < length; ++k) *o++ = digits[k];
        for (int k = length; k < kk; ++k) *o++ = '0';
        *o++ = '.';
        *o++ = '0';
    } else if (0 < kk && kk <= 16) {
        for (int k = 0; k < kk; ++k) *o++ = digits[k];
        *o++ = '.';
        for (int k = kk; k < length; ++k) *o++ = digits[k];
    } else if (-5 < kk && kk <= 0) {
        *o++ = '0';
        *o++ = '.';
        // For 0.00012 the digits are 12 and kk is -3, so three zeros follow the point.
        for (int k = kk; k < 0; ++k) *o++ = '0';
        for (int k = 0; k < length; ++k) *o++ = digits[k];
    } else {
        *o++ = digits[0];
        if (length > 1) {
            *o++ = '.';
            for (int k = 1; k < length; ++k) *o++ = digits[k];
        }
        *o++ = 'e';
        // The exponent counts from the first digit, one less than kk. 1e16 has kk 17, just past
        // the plain range, and comes out as "1e16" with no plus sign.
        auto e = std::to_chars(o, o + 8, kk - 1);
        o = e.ptr;
    }
    return static_cast<std::size_t>(o - out);
}

template <class F>
std::string format_float(F v) {
    char buf[48];
    return std::string(buf, format_into(buf, v));
}

template <class F>
void append_float(std::string& out, F v) {
    char buf[48];
    out.append(buf, format_into(buf, v));
}

} // namespace

// The float is not widened to double first: 0.1f gives "0.1", whereas its double value would need
// many more digits.
std::string format_f32(float v) { return format_float(v); }
std::string format_f64(double v) { return format_float(v); }

void append_quoted(std::string& out, std::string_view s) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    // Read as unsigned so that bytes of 0x80 and above do not compare below 0x20; UTF-8 sequences
    // pass through unchanged.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

void Writer::newline_indent() {
    out_ += '\n';
    out_.append(stack_.size() * 2, ' ');
}

// A value after a key needs nothing, as key() already wrote the comma and indentation. A top-level
// value gets no separator either.
void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (stack_.empty()) return;
    Level& top = stack_.back();
    if (!top.empty) out_ += ',';
    top.empty = false;
    if (pretty_) newline_indent();
}

void Writer::begin_object() {
    before_value();
    out_ += '{';
    // Pushed after before_value(), so the comma is decided by the parent container and not by this
    // one.
    stack_.push_back({true});
}

void Writer::begin_array() {
    before_value();
    out_ += '[';
    stack_.push_back({false});
}

void Writer::end_object() {
    bool empty = stack_.back().empty;
    // Popped before indenting, so the closing brace lines up with the level that holds the object.
    // An empty object stays "{}" even when indented.
    stack_.pop_back();
    if (pretty_ && !empty) newline_indent();
    out_ += '}';
}

void Writer::end_array() {
    bool empty = stack_.back().empty;
    stack_.pop_back();
    if (pretty_ && !empty) newline_indent();
    out_ += ']';
}

void Writer::key(std::string_view k) {
    Level& top = stack_.back();
    if (!top.empty) out_ += ',';
    // Marks the object as used here, because before_value() returns early for the value that
    // follows.
    top.empty = false;
    if (pretty_) newline_indent();
    append_quoted(out_, k);
    out_ += pretty_ ? ": " : ":";
    after_key_ = true;
}

void Writer::null() {
    before_value();
    out_ += "null";
}
void Writer::boolean(bool v) {
    before_value();
    out_ += v ? "true" : "false";
}
void Writer::u64(uint64_t v) {
    before_value();
    char buf[24];
    out_.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
}
void Writer::i64(int64_t v) {
    before_value();
    char buf[24];
    out_.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
}
void Writer::f32(float v) {
    before_value();
    if (std::isfinite(v))
        append_float(out_, v);
    else
        out_ += "null";
}
void Writer::f64(double v) {
    before_value();
    if (std::isfinite(v))
        append_float(out_, v);
    else
        out_ += "null";
}
void Writer::string(std::string_view v) {
    before_value();
    append_quoted(out_, v);
}
void Writer::raw(std::string_view json) {
    // The text goes in unchanged, so it keeps its own layout even when the writer indents.
    before_value();
    out_ += json;
}

} // namespace core::json
