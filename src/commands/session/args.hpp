#pragma once
// Wire arguments of the session commands.
#include "lib/args.hpp"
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
