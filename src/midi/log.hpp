#pragma once
// The MIDI service's logger, shared by its files.
#include "lib/support/log.hpp"

#include <memory>

namespace midi::detail {

inline const std::shared_ptr<spdlog::logger>& logger() {
    static const auto log = lib::log::get(lib::log::kTargetMidi);
    return log;
}

} // namespace midi::detail
