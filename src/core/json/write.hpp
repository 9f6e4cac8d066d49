#pragma once
// JSON text writer: compact (no whitespace) or indented two spaces per level.
// Floats are written as the shortest text that reads back to the same value,
// always with a decimal point or an exponent ("1.0", "1e-7"); a float that is
// not finite is written as null.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace core::json {

// Shortest round-trip text of a float / double in the program's format.
std::string format_f32(float v);
std::string format_f64(double v);

class Writer {
public:
    explicit Writer(std::string& out, bool pretty = false) : out_(out), pretty_(pretty) {}

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view k);

    void null();
    void boolean(bool v);
    void u64(uint64_t v);
    void i64(int64_t v);
    void f32(float v);
    void f64(double v);
    void string(std::string_view v);
    // Inserts already-formed JSON text as one value.
    void raw(std::string_view json);

private:
    struct Level {
        bool object;
        bool empty = true;
    };
    void before_value();
    void newline_indent();

    std::string& out_;
    bool pretty_;
    bool after_key_ = false;
    std::vector<Level> stack_;
};

void append_quoted(std::string& out, std::string_view s);

} // namespace core::json
