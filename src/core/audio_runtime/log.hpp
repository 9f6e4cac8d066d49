#pragma once
// The audio runtime's logger, shared by its files.
#include "lib/support/log.hpp"

#include <memory>

namespace core::audio_runtime::detail {

inline const std::shared_ptr<spdlog::logger>& logger() {
    static const auto log = lib::log::get(lib::log::kTargetAudioRuntime);
    return log;
}

} // namespace core::audio_runtime::detail
