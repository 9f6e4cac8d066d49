#pragma once
// The result type and progress callback shared by every decoder of this module.
#include <cstdint>
#include <functional>

#include "core/result.hpp"

namespace core::audio_io {

using core::Error;
using core::Result;

// Receives a percentage in [1, 100]; an empty function means "no progress wanted".
using ProgressFn = std::function<void(std::uint8_t)>;

} // namespace core::audio_io
