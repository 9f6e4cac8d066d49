// RtAudio answers a JACK server's shutdown by closing the stream from a
// thread of its own, racing whoever closes the stream or opens another
// client meanwhile (libjack1 can then wait for ever in jack_client_open).
// Its shutdown handler is replaced by a report to the server's owner; the
// stream is closed by its owner, on the serialised thread.
#include "platform/jack/server.hpp"
#include "platform/jack/uncancelled.hpp"

#include <jack/jack.h>

#include <cstring>

#include <dlfcn.h>

namespace {

using ShutdownSetter = void (*)(jack_client_t*, JackShutdownCallback, void*);

ShutdownSetter real_setter() {
    static const auto real = reinterpret_cast<ShutdownSetter>(::dlsym(RTLD_NEXT, "jack_on_shutdown"));
    return real;
}

bool from_rtaudio(JackShutdownCallback callback) {
    Dl_info info{};
    if (!callback || ::dladdr(reinterpret_cast<void*>(callback), &info) == 0 || !info.dli_fname) return false;
    return std::strstr(info.dli_fname, "librtaudio") != nullptr;
}

void stream_shut_down(void*) { platform::jack::uncancelled(&platform::jack::report_lost); }

} // namespace

// Binds in place of libjack's: the linker exports it from every program
// that uses this layer (see CMakeLists.txt).
extern "C" void jack_on_shutdown(jack_client_t* client, JackShutdownCallback callback, void* arg) {
    const ShutdownSetter real = real_setter();
    if (!real) return;
    if (from_rtaudio(callback))
        real(client, &stream_shut_down, nullptr);
    else
        real(client, callback, arg);
}
