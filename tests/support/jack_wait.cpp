// tarvix-jack-wait SECONDS [PID]: waits until the JACK server named by
// JACK_DEFAULT_SERVER answers a client and runs a cycle for it. Exits 0 then,
// 1 when SECONDS pass or the server process PID ends first. Nothing is started.
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <signal.h>

namespace {

void silent(const char*) {}

int count_cycle(jack_nframes_t, void* cycles) {
    static_cast<std::atomic<int>*>(cycles)->fetch_add(1);
    return 0;
}

// One attempt: a client that sees at least one cycle within `wait`.
bool answers(std::chrono::milliseconds wait) {
    jack_status_t status{};
    jack_client_t* client = jack_client_open("tarvix-wait", JackNoStartServer, &status);
    if (!client) return false;
    std::atomic<int> cycles{0};
    bool ok = jack_set_process_callback(client, &count_cycle, &cycles) == 0 && jack_activate(client) == 0;
    const auto until = std::chrono::steady_clock::now() + wait;
    while (ok && cycles.load() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ok = ok && cycles.load() > 0;
    jack_deactivate(client);
    jack_client_close(client);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: tarvix-jack-wait SECONDS [PID]\n");
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    const pid_t server = argc == 3 ? static_cast<pid_t>(std::atol(argv[2])) : 0;
    jack_set_error_function(&silent);
    jack_set_info_function(&silent);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    do {
        if (server > 0 && ::kill(server, 0) != 0) return 1;
        if (answers(std::chrono::milliseconds(1000))) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    return 1;
}
