/*
 * Ties each argument's wire name to the member it fills: args() gives the dispatcher pairs of name
 * and member pointer, and the two specialisations below teach it to name and read a whole session
 * payload. The quoted names are what callers send, so a member may be renamed freely, but a
 * changed string breaks its callers.
 */
#pragma once
// Wire arguments of the session commands.
#include "lib/dispatch/args.hpp"
#include "sessions/records.hpp"

#include <string>

namespace commands::session {

using SessionSavePayload = sessions::SessionSavePayload;

struct EstimateSessionArchiveSizeArgs {
    SessionSavePayload payload;
    static auto args() { return std::tuple{lib::arg("payload", &EstimateSessionArchiveSizeArgs::payload)}; }
};

struct LoadSessionArgs {
    std::string path;
    static auto args() { return std::tuple{lib::arg("path", &LoadSessionArgs::path)}; }
};

struct SaveSessionArgs {
    std::string path;
    SessionSavePayload payload;
    static auto args() {
        using A = SaveSessionArgs;
        return std::tuple{lib::arg("path", &A::path), lib::arg("payload", &A::payload)};
    }
};

} // namespace commands::session

template <>
struct lib::ArgType<sessions::SessionSavePayload> {
    static std::string name() { return "SessionSavePayload"; }
};

// The payload's reader is compiled once, in the sessions library.
template <>
struct lib::ArgReader<sessions::SessionSavePayload> {
    static core::Result<sessions::SessionSavePayload> read(const core::json::Node& n) {
        return sessions::payload_from_value(n);
    }
};
