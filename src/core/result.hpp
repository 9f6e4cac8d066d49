#pragma once
// Errors are values: a command, a reader or a decoder returns Result<T>,
// holding either the value or the error text the user will see. The type
// itself lives in libs/result, shared with the stand-alone libraries.
#include "result/result.hpp"

namespace core {

using result::err;
using result::Error;
using result::Result;

} // namespace core
