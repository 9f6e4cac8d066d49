#pragma once
// Every fallible GPU call returns the project's value-or-error-text result.
#include "core/result.hpp"

namespace platform::gpu {

using core::Error;
using core::Result;

} // namespace platform::gpu
