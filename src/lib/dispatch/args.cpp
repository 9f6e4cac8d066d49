/*
 * Prepares argument input and does the part of reading an argument that doesn't depend on its
 * type. make_args_input records a bytes payload or a parse failure without reporting it; find_arg
 * turns it into an error when the first argument is read. A record without arguments never calls
 * find_arg, so such input raises no error for it.
 */
#include "lib/dispatch/args.hpp"

namespace lib {

namespace {

bool blank(std::string_view s) {
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    return true;
}

} // namespace

ArgsInput make_args_input(std::string_view text, bool raw_bytes, core::json::Value& storage) {
    ArgsInput input;
    if (raw_bytes) {
        input.raw_bytes = true;
        return input;
    }
    if (blank(text)) return input;
    auto parsed = core::json::parse_arguments(text, &input.parse_error_key);
    if (!parsed.ok()) {
        input.parse_error = parsed.error();
        return input;
    }
    storage = std::move(parsed.value());
    // Points into the caller's storage, which must outlive the returned input.
    input.object = &storage.root();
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
    out.append(command)
        .append(" expected a value for key ")
        .append(key)
        .append(" but the call carried a bytes payload");
    return out;
}

namespace detail {

// True means the input could be read, not that the key exists: an absent key gives true with a
// null node, and read_member then picks the default, an empty optional or the missing-key error.
bool find_arg(std::string_view command, const ArgsInput& in, std::string_view key, const core::json::Node*& node,
              std::string& error) {
    if (in.raw_bytes) {
        error = args_error(key, command, bytes_payload_reason(command, key));
        return false;
    }
    if (!in.parse_error.empty()) {
        // With parse_error_key "rate", the error names `rate` even while "slot" is being read.
        error = args_error(in.parse_error_key.empty() ? key : std::string_view(in.parse_error_key), command,
                           in.parse_error);
        return false;
    }
    node = in.object ? in.object->find(key) : nullptr;
    return true;
}

// For key "slot" of set_layer_rate this gives "invalid args `slot` for command `set_layer_rate`:
// command set_layer_rate missing required key slot".
void set_missing(std::string_view command, std::string_view key, std::string& error) {
    error = args_error(key, command, missing_key_reason(command, key));
}

void set_read_error(std::string_view command, std::string_view key, const core::json::ReadError& e,
                    std::string& error) {
    error = args_error(key, command, core::json::error_text(e, {}));
}

} // namespace detail

} // namespace lib
