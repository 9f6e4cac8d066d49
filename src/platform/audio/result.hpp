#pragma once
// Value-or-error-text returned across the device layer: the program's own.
#include "core/result.hpp"

namespace platform::audio {

using core::Error;
using core::Result;

} // namespace platform::audio
