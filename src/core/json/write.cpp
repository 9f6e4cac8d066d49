#include "core/json/write.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace core::json {
namespace {

// Lays out shortest digits the way the record format writes numbers: plain
// decimal while the decimal point is within 16 places of the digits, "0.000ddd"
// down to 1e-5, scientific otherwise ("1e21", "1.5e-7").
std::string layout(const char* sci, std::size_t n) {
    // sci holds "[-]d[.ddd]e[+-]xx" from to_chars(scientific).
    std::string_view s(sci, n);
    std::string out;
    std::size_t p = 0;
    if (s[0] == '-') { out += '-'; p = 1; }
    std::size_t epos = s.find('e');
    std::string digits;
    for (std::size_t k = p; k < epos; ++k)
        if (s[k] != '.') digits += s[k];
    int exp10 = 0;
    std::from_chars(s.data() + epos + 1 + (s[epos + 1] == '+' ? 1 : 0), s.data() + s.size(), exp10);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    int length = static_cast<int>(digits.size());
    int kk = exp10 + 1;  // position of the decimal point relative to the digits
    if (length <= kk && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(kk - length), '0');
        out += ".0";
    } else if (0 < kk && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (-5 < kk && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

template <class F>
std::string format_float(F v) {
    if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    return layout(buf, static_cast<std::size_t>(r.ptr - buf));
}

} // namespace

std::string format_f32(float v) { return format_float(v); }
std::string format_f64(double v) { return format_float(v); }

void append_quoted(std::string& out, std::string_view s) {
    static const char* hex = "0123456789abcdef";
    out += '"';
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
    stack_.push_back({true});
}

void Writer::begin_array() {
    before_value();
    out_ += '[';
    stack_.push_back({false});
}

void Writer::end_object() {
    bool empty = stack_.back().empty;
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
    top.empty = false;
    if (pretty_) newline_indent();
    append_quoted(out_, k);
    out_ += pretty_ ? ": " : ":";
    after_key_ = true;
}

void Writer::null() { before_value(); out_ += "null"; }
void Writer::boolean(bool v) { before_value(); out_ += v ? "true" : "false"; }
void Writer::u64(uint64_t v) { before_value(); out_ += std::to_string(v); }
void Writer::i64(int64_t v) { before_value(); out_ += std::to_string(v); }
void Writer::f32(float v) {
    before_value();
    if (std::isfinite(v)) out_ += format_f32(v);
    else out_ += "null";
}
void Writer::f64(double v) {
    before_value();
    if (std::isfinite(v)) out_ += format_f64(v);
    else out_ += "null";
}
void Writer::string(std::string_view v) { before_value(); append_quoted(out_, v); }
void Writer::raw(std::string_view json) { before_value(); out_ += json; }

} // namespace core::json
