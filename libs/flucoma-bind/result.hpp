#pragma once
// Errors are values: every checked operation of the binding returns the
// system's Result<T>, holding either the value or the error text.
#include "core/result.hpp"

namespace flucoma_bind {

using core::err;
using core::Error;
using core::Result;

} // namespace flucoma_bind
