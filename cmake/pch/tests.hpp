// GoogleTest and the common standard headers, precompiled once for every
// GoogleTest executable.
#pragma once

#include <gtest/gtest.h>

#include "std.hpp"
