/*
 * Turns a call's argument text into the ArgsInput that readers take, and builds the error texts
 * for arguments that can't be read.
 */
#include "lib/args.hpp"

namespace lib {

namespace {

bool blank(std::string_view s) {
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    return true;
}

} // namespace

ArgsInput make_args_input(std::string_view text, bool raw_bytes, core::json::Node& storage) {
    ArgsInput input;
    if (raw_bytes) {
        input.raw_bytes = true;
        return input;
    }
    // Returns before the parser, so empty text or only spaces, tabs and line breaks gives neither
    // an object nor a parse error.
    if (blank(text)) return input;
    auto parsed = core::json::parse_arguments(text);
    if (!parsed.ok()) {
        input.parse_error = parsed.error();
        return input;
    }
    storage = std::move(parsed.value());
    // The result points into the caller's storage, which must stay alive and unchanged while the
    // input is read.
    input.object = &storage;
    return input;
}

std::string args_error(std::string_view key, std::string_view command, std::string_view reason) {
    std::string out = "invalid args `";
    out.append(key).append("` for command `").append(command).append("`: ").append(reason);
    return out;
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
    std::string out = "command ";
    out.append(command).append(" missing required key ").append(key);
    return out;
}

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
    std::string out = "command ";
    out.append(command).append(" expected a value for key ").append(key).append(
        " but the call carried a bytes payload");
    return out;
}

} // namespace lib
