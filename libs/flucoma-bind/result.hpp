#pragma once
// Errors are values: every checked operation of the binding returns a
// Result<T>, holding either the value or the error text; the type is the
// program's own (libs/result), so a failure passes up unchanged.
#include "result/result.hpp"

namespace flucoma_bind {

using result::err;
using result::Error;
using result::Result;

} // namespace flucoma_bind
