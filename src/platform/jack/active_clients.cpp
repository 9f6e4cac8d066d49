// The clients of this process that are active on a JACK server, whoever
// activated them (RtAudio, RtMidi, our own), so they can leave the server's
// graph before the process ends without closing them. A client that vanishes
// while active holds up the server's other clients: a synchronous jackd2
// waits up to ten client timeouts (5 s) for each of its cycles to end,
// jackd1 one client timeout. libjack's jack_activate, jack_deactivate and
// jack_client_close are replaced, as jack_on_shutdown is in shutdown_hook.cpp.
#include "platform/jack/server.hpp"

#include <jack/jack.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include <dlfcn.h>

namespace {

using ClientCall = int (*)(jack_client_t*);

ClientCall real_call(const char* name) { return reinterpret_cast<ClientCall>(::dlsym(RTLD_NEXT, name)); }

ClientCall real_activate() {
    static const ClientCall real = real_call("jack_activate");
    return real;
}
ClientCall real_deactivate() {
    static const ClientCall real = real_call("jack_deactivate");
    return real;
}
ClientCall real_close() {
    static const ClientCall real = real_call("jack_client_close");
    return real;
}

struct Active {
    std::mutex mutex;
    std::vector<jack_client_t*> clients;
};

Active& active() {
    static auto* a = new Active; // used until the process ends
    return *a;
}

void forget(jack_client_t* client) {
    Active& a = active();
    std::lock_guard lock(a.mutex);
    a.clients.erase(std::remove(a.clients.begin(), a.clients.end(), client), a.clients.end());
}

} // namespace

extern "C" int jack_activate(jack_client_t* client) {
    const ClientCall real = real_activate();
    if (!real) return -1;
    const int result = real(client);
    if (result == 0) {
        Active& a = active();
        std::lock_guard lock(a.mutex);
        if (std::find(a.clients.begin(), a.clients.end(), client) == a.clients.end()) a.clients.push_back(client);
    }
    return result;
}

extern "C" int jack_deactivate(jack_client_t* client) {
    forget(client);
    const ClientCall real = real_deactivate();
    return real ? real(client) : -1;
}

extern "C" int jack_client_close(jack_client_t* client) {
    forget(client);
    const ClientCall real = real_close();
    return real ? real(client) : -1;
}

namespace platform::jack {

bool has_active_clients() {
    Active& a = active();
    std::lock_guard lock(a.mutex);
    return !a.clients.empty();
}

void leave_server(std::chrono::milliseconds budget) {
    if (!has_active_clients()) return;
    // On the client thread: no client of the process is opened or closed
    // meanwhile (those opened elsewhere hold client_lock(), as the job does).
    (void)run_serialised(
        [] {
            std::vector<jack_client_t*> clients;
            {
                Active& a = active();
                std::lock_guard lock(a.mutex);
                clients.swap(a.clients);
            }
            const ClientCall deactivate = real_deactivate();
            if (!deactivate) return;
            for (jack_client_t* client : clients) deactivate(client);
        },
        budget);
}

} // namespace platform::jack
