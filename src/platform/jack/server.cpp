#include "platform/jack/server.hpp"

#include "platform/jack/owner.hpp"
#include "platform/jack/uncancelled.hpp"

#include <jack/jack.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace platform::jack {

namespace {

void silent(const char*) {}

void quiet_libjack() {
    jack_set_error_function(&silent);
    jack_set_info_function(&silent);
}

class LibjackBackend final : public Backend {
public:
    bool socket_present() override { return server_socket_present(); }

    bool probe() override {
        // A refused open is tried again while the socket is there (client_open.cpp).
        if (!server_socket_present()) return false;
        quiet_libjack();
        jack_status_t status{};
        jack_client_t* client = jack_client_open("tarvix-probe", JackNoStartServer, &status);
        if (!client) return false;
        jack_client_close(client);
        return true;
    }

    bool open_watch(std::function<void()> lost) override {
        close_watch();
        quiet_libjack();
        jack_status_t status{};
        client_ = jack_client_open("tarvix-watch", JackNoStartServer, &status);
        if (!client_) return false;
        // Kept for the life of the process: a notice racing with a close
        // may still come.
        notices_.push_back(std::make_unique<std::function<void()>>(std::move(lost)));
        jack_on_info_shutdown(client_, &LibjackBackend::on_shutdown, notices_.back().get());
        // Never activated: an active client would take part in every cycle
        // and, on a real-time server, ask to lock the process's memory.
        // jackd2 tells an inactive client of the server's end; with jackd1
        // the process's active clients (streams, MIDI ports) report it.
        return true;
    }

    void close_watch() override {
        if (!client_) return;
        jack_client_close(client_);
        client_ = nullptr;
    }

private:
    static void on_shutdown(jack_status_t, const char*, void* notice) {
        uncancelled(*static_cast<std::function<void()>*>(notice));
    }

    jack_client_t* client_ = nullptr;
    std::vector<std::unique_ptr<std::function<void()>>> notices_;
};

} // namespace

ServerOwner& process_owner() {
    // Never destroyed: its threads may still be in libjack when the process ends.
    static ServerOwner* owner = new ServerOwner(std::make_unique<LibjackBackend>());
    return *owner;
}

bool server_running(std::chrono::milliseconds budget) { return process_owner().server_running(budget); }

Subscription subscribe(Listener listener) { return process_owner().subscribe(std::move(listener)); }

Interest want_server() { return process_owner().want_server(); }

void report_lost() { process_owner().report_lost(); }

LossClose close_on_loss(std::function<void()> close) { return process_owner().close_on_loss(std::move(close)); }

std::uint64_t generation() { return process_owner().generation(); }

bool run_serialised(std::function<void()> job, std::chrono::milliseconds budget) {
    return process_owner().run_serialised(std::move(job), budget);
}

void run_serialised_later(std::function<void()> job) { process_owner().run_serialised_later(std::move(job)); }

bool server_socket_present() {
    // The folder libjack itself defaults to; `jackd -l` would only confirm
    // it for the servers of this system's JACK package.
    const std::string tmp = "/dev/shm";
    const char* name = std::getenv("JACK_DEFAULT_SERVER");
    const std::string server = name && *name ? name : "default";
    const std::string uid = std::to_string(::getuid());
    const std::string dir = std::getenv("JACK_PROMISCUOUS_SERVER") ? tmp + "/jack" : tmp + "/jack-" + uid;
    for (const std::string& path : {dir + "/" + server + "/jack_0", tmp + "/jack_" + server + "_" + uid + "_0"}) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
    }
    return false;
}

std::recursive_mutex& client_lock() {
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

} // namespace platform::jack
