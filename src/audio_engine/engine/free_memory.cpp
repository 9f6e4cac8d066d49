#include "audio_engine/engine/free_memory.hpp"

#include <cstdlib> // tells which C library this is

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace audio_engine {

void return_free_memory() {
#if defined(__GLIBC__)
    (void)malloc_trim(0);
#endif
}

} // namespace audio_engine
