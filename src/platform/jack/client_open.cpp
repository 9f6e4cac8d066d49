// libjack's jack_client_open, replaced for the whole program as the calls in
// active_clients.cpp are: RtAudio's and RtMidi's clients, and ours, are
// opened patiently (open_patiently.hpp).
#include "platform/jack/open_patiently.hpp"
#include "platform/jack/server.hpp"

#include <jack/jack.h>

#include <cstdarg>
#include <thread>

#include <dlfcn.h>

namespace {

using Open = jack_client_t* (*)(const char*, jack_options_t, jack_status_t*, ...);

Open real_open() {
    static const auto real = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "jack_client_open"));
    return real;
}

} // namespace

extern "C" jack_client_t* jack_client_open(const char* client_name, jack_options_t options, jack_status_t* status,
                                           ...) {
    const Open real = real_open();
    if (!real) return nullptr;
    // The one optional argument a client open takes.
    const char* server = nullptr;
    if (options & JackServerName) {
        va_list args;
        va_start(args, status);
        server = va_arg(args, const char*);
        va_end(args);
    }
    return platform::jack::open_patiently(
        [&] { return server ? real(client_name, options, status, server) : real(client_name, options, status); },
        [] { return platform::jack::server_socket_present(); },
        [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
}
