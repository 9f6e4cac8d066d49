/*
 * Prints the message and a newline to standard error, flushes, then aborts.
 */
#include "flucoma-bind/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace flucoma_bind {

void programming_error(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

} // namespace flucoma_bind
