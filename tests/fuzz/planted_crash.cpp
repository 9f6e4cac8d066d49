// A target for testing the replay: an input starting "crash" dereferences a
// null pointer, one starting "throw" throws; anything else is fine.
#include <cstdint>
#include <cstring>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= 5 && std::memcmp(data, "crash", 5) == 0) {
        volatile int* p = nullptr;
        *p = 1;
    }
    if (size >= 5 && std::memcmp(data, "throw", 5) == 0) throw std::runtime_error("planted");
    return 0;
}
