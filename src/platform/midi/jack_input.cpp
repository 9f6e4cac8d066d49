#include "platform/midi/jack_input.hpp"

#include "lib/support/log.hpp"
#include "platform/jack/server.hpp"
#include "platform/midi/jack_sources.hpp"
#include "platform/midi/jack_thread.hpp"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <pthread.h>
#include <semaphore.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace platform::midi {

bool jack_event_deliverable(const void* buffer, std::size_t buffer_size, const uint8_t* bytes, std::size_t size) {
    if (size == 0 || !buffer || !bytes) return false;
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer);
    const auto at = reinterpret_cast<std::uintptr_t>(bytes);
    if (at < begin || at - begin >= buffer_size || size > buffer_size - (at - begin)) return false;
    return bytes[0] != 0xF0 && bytes[0] != 0xFE;
}

namespace {

// One client, closed once: by its holder, on the client thread, or by the
// server's owner when its server is lost. `used` is what its callbacks use
// until the close returns.
class SharedClient {
public:
    static std::shared_ptr<SharedClient> adopt(jack_client_t* client) {
        auto shared = std::make_shared<SharedClient>(client);
        shared->on_loss_ = jack::close_on_loss([weak = std::weak_ptr<SharedClient>(shared)] {
            if (auto c = weak.lock()) c->close();
        });
        return shared;
    }
    explicit SharedClient(jack_client_t* client) : client_(client) {}
    SharedClient(const SharedClient&) = delete;
    SharedClient& operator=(const SharedClient&) = delete;

    void keep_for_callbacks(std::shared_ptr<void> used) {
        std::lock_guard lock(mutex_);
        used_ = std::move(used);
    }

    // Runs `f` with the client, or with nullptr once it is closed.
    template <class F>
    auto with(F&& f) {
        std::lock_guard lock(mutex_);
        return f(client_);
    }

    // On the client thread.
    void close() {
        jack_client_t* client = nullptr;
        std::shared_ptr<void> used;
        {
            std::lock_guard lock(mutex_);
            client = std::exchange(client_, nullptr);
            used = std::move(used_);
        }
        if (!client) return;
        jack_deactivate(client);
        jack_client_close(client);
    }

private:
    std::mutex mutex_;
    jack_client_t* client_;
    std::shared_ptr<void> used_;
    jack::LossClose on_loss_;
};

// Closed on the client thread, once no one else holds it.
void close_client(std::shared_ptr<SharedClient> client) {
    if (!client) return;
    struct Closing {
        std::shared_ptr<SharedClient> client;
        ~Closing() { client->close(); }
    };
    dispose_on_client_thread(std::make_unique<Closing>(Closing{std::move(client)}));
}

using Sources = ConnectedSources<jack_port_t>;

// What the connection notices and the shutdown leave for a thread of its
// own, which logs and tells the server's owner: neither may happen on
// libjack's threads (jackd1 runs them in the process thread, and the
// shutdown callback must be as safe as a signal handler).
class Notices {
public:
    Notices() {
        ::sem_init(&posted_, 0, 0);
        thread_ = std::thread([this] { run(); });
    }
    ~Notices() {
        quit_.store(true);
        ::sem_post(&posted_);
        if (thread_.joinable()) thread_.join();
        ::sem_destroy(&posted_);
    }
    Notices(const Notices&) = delete;
    Notices& operator=(const Notices&) = delete;

    void set_port(std::string name) {
        std::lock_guard lock(mutex_);
        port_ = std::move(name);
    }
    void waiting_changed(std::size_t waiting) {
        waiting_.store(waiting);
        ::sem_post(&posted_);
    }
    void server_lost() {
        lost_.store(true);
        ::sem_post(&posted_);
    }

private:
    void run() {
        pthread_setname_np(pthread_self(), "tv-midi-notice");
        std::size_t logged = 0;
        bool reported = false;
        for (;;) {
            while (::sem_wait(&posted_) != 0 && errno == EINTR) {
            }
            if (lost_.load() && !reported) {
                reported = true;
                jack::report_lost();
            }
            const std::size_t waiting = waiting_.load();
            if (waiting != logged) {
                std::string port;
                {
                    std::lock_guard lock(mutex_);
                    port = port_;
                }
                if (waiting > logged)
                    lib::log::get(lib::log::kTargetMidi)
                        ->warn(
                            "[midi] {} senders connected to '{}': {} are read at a time, {} wait until a place frees",
                            Sources::kRead + waiting, port, Sources::kRead, waiting);
                else
                    lib::log::get(lib::log::kTargetMidi)
                        ->info("[midi] a waiting sender to '{}' is read now; {} still wait", port, waiting);
                logged = waiting;
            }
            if (quit_.load()) return;
        }
    }

    sem_t posted_;
    std::thread thread_;
    std::atomic<bool> quit_{false};
    std::atomic<bool> lost_{false};
    std::atomic<std::size_t> waiting_{0};
    std::mutex mutex_;
    std::string port_;
};

// What the process thread reads; fixed from before activation until after
// deactivation.
//
// The input's own buffer is never asked for: with two or more connections
// libjack1 builds it by copying every event of every connected buffer
// through those same offsets. The connected outputs' buffers are read
// instead and merged in time order, as that mix would be.
struct Reader {
    jack_client_t* client = nullptr; // for the callbacks, which end with its close
    InputCallback callback;
    Sources sources;
    Notices notices;

    static void on_connect(jack_port_id_t a, jack_port_id_t b, int connected, void* arg) {
        auto* self = static_cast<Reader*>(arg);
        // The client's one port, also before its registration has returned:
        // a peer may connect the moment the port shows.
        auto mine = [self](jack_port_t* p) { return p && jack_port_is_mine(self->client, p); };
        jack_port_t* pa = jack_port_by_id(self->client, a);
        jack_port_t* pb = jack_port_by_id(self->client, b);
        jack_port_t* other = nullptr;
        if (mine(pb) && pa && !mine(pa))
            other = pa;
        else if (mine(pa) && pb && !mine(pb))
            other = pb;
        if (!other) return;
        const std::size_t before = self->sources.waiting();
        const std::size_t waiting = self->sources.change(other, connected != 0);
        if (waiting != before) self->notices.waiting_changed(waiting);
    }

    static void on_shutdown(jack_status_t, const char*, void* arg) { static_cast<Reader*>(arg)->notices.server_lost(); }

    struct Cursor {
        void* buffer = nullptr;
        uint32_t count = 0;
        uint32_t next = 0;
        bool has = false;
        jack_midi_event_t event{};
        void advance() {
            has = false;
            while (!has && next < count) has = jack_midi_event_get(&event, buffer, next++) == 0;
        }
    };

    static int on_cycle(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<Reader*>(arg);
        std::array<jack_port_t*, Sources::kRead> ports{};
        const std::size_t n = self->sources.read(ports);
        std::array<Cursor, Sources::kRead> cursors{};
        for (std::size_t k = 0; k < n; ++k) {
            Cursor& c = cursors[k];
            c.buffer = jack_port_get_buffer(ports[k], frames);
            if (!c.buffer) continue;
            c.count = jack_midi_get_event_count(c.buffer);
            c.advance();
        }
        // The size follows the server's period, which may change.
        const std::size_t size = jack_port_type_get_buffer_size(self->client, JACK_DEFAULT_MIDI_TYPE);
        for (;;) {
            Cursor* first = nullptr;
            for (std::size_t k = 0; k < n; ++k)
                if (cursors[k].has && (!first || cursors[k].event.time < first->event.time)) first = &cursors[k];
            if (!first) break;
            const jack_midi_event_t& e = first->event;
            if (jack_event_deliverable(first->buffer, size, e.buffer, e.size)) self->callback(e.buffer, e.size);
            first->advance();
        }
        return 0;
    }
};

class JackInputConnection final : public InputConnection {
public:
    JackInputConnection(std::shared_ptr<SharedClient> client, std::shared_ptr<Reader> reader)
        : client_(std::move(client)) {
        client_->keep_for_callbacks(std::move(reader));
    }
    // The callback is released only once the server no longer calls it.
    ~JackInputConnection() override { close_client(std::move(client_)); }
    bool on_jack() const override { return true; }

private:
    std::shared_ptr<SharedClient> client_;
};

class JackInputClient final : public InputClient {
public:
    explicit JackInputClient(std::shared_ptr<SharedClient> client) : client_(std::move(client)) {}
    ~JackInputClient() override { close_client(std::move(client_)); }

    PortNames ports() override {
        PortNames out;
        for (const auto& name : full_names()) out.emplace_back(bare_port_name(name));
        return out;
    }

    core::Result<std::unique_ptr<InputConnection>> connect(std::size_t index, const std::string& name,
                                                           const std::string& connection_name,
                                                           InputCallback callback) override {
        if (!client_) return core::err("MIDI input client already used");
        // Other clients' ports coming and going may have moved it since it
        // was listed, or it may have gone.
        const auto names = full_names();
        std::size_t at = index;
        if (at >= names.size() || bare_port_name(names[at]) != name) {
            at = std::find_if(names.begin(), names.end(),
                              [&](const std::string& n) { return bare_port_name(n) == name; }) -
                 names.begin();
            if (at == names.size()) return core::err("MIDI port '" + name + "' is no longer available");
        }
        return open(connection_name, std::move(callback), names[at]);
    }

    core::Result<std::unique_ptr<InputConnection>> create_virtual(const std::string& port_name,
                                                                  InputCallback callback) override {
        if (!client_) return core::err("MIDI input client already used");
        return open(port_name, std::move(callback), {});
    }

private:
    // Every MIDI output of the server, in the server's order.
    std::vector<std::string> full_names() const {
        std::vector<std::string> out;
        if (!client_) return out;
        client_->with([&](jack_client_t* client) {
            if (!client) return;
            if (const char** names = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput)) {
                for (const char** n = names; *n; ++n) out.emplace_back(*n);
                jack_free(names);
            }
        });
        return out;
    }

    // Starts the client, then registers `port_name` (a port shows on the
    // server only once its client runs, so a peer can connect at once) and,
    // for a system port, connects `source` to it.
    core::Result<std::unique_ptr<InputConnection>> open(const std::string& port_name, InputCallback callback,
                                                        std::string source) {
        std::shared_ptr<SharedClient> shared = std::move(client_);
        auto reader = std::make_shared<Reader>();
        reader->client = shared->with([](jack_client_t* client) { return client; });
        reader->callback = std::move(callback);
        auto error = std::make_shared<std::string>();
        const bool answered = run_bounded(
            [shared, reader, error, port_name, source] {
                // Its server went meanwhile.
                jack_client_t* client = shared->with([](jack_client_t* c) { return c; });
                if (!client) {
                    *error = "the JACK server is gone";
                    return;
                }
                reader->notices.set_port(port_name);
                jack_set_process_callback(client, &Reader::on_cycle, reader.get());
                jack_set_port_connect_callback(client, &Reader::on_connect, reader.get());
                jack_on_info_shutdown(client, &Reader::on_shutdown, reader.get());
                if (jack_activate(client) != 0) {
                    *error = "the JACK MIDI input client cannot be activated";
                    return;
                }
                jack_port_t* own =
                    jack_port_register(client, port_name.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
                if (!own) {
                    *error = "JACK error creating the MIDI input port '" + port_name + "'";
                    return;
                }
                if (!source.empty()) {
                    const int r = jack_connect(client, source.c_str(), jack_port_name(own));
                    if (r != 0 && r != EEXIST) *error = "cannot connect the JACK MIDI port '" + source + "'";
                }
            },
            [shared, reader] {
                shared->keep_for_callbacks(reader);
                shared->close();
            });
        if (!answered) return core::err(kJackNoAnswer);
        // Closed, with its callbacks, before the error goes back.
        auto connection = std::make_unique<JackInputConnection>(std::move(shared), std::move(reader));
        if (!error->empty()) return core::err(*error);
        return std::unique_ptr<InputConnection>(std::move(connection));
    }

    std::shared_ptr<SharedClient> client_;
};

} // namespace

core::Result<std::unique_ptr<InputClient>> open_jack_input_client(const std::string& client_name) {
    struct Opened {
        jack_status_t status{};
        std::shared_ptr<SharedClient> client;
    };
    auto opened = std::make_shared<Opened>();
    const bool answered = run_bounded(
        [opened, client_name] {
            // Taken in hand where it opens: a loss noticed from then on closes it.
            if (jack_client_t* client = jack_client_open(client_name.c_str(), JackNoStartServer, &opened->status))
                opened->client = SharedClient::adopt(client);
        },
        [opened] {
            if (opened->client) opened->client->close();
        });
    if (!answered) return core::err(kJackNoAnswer);
    if (!opened->client)
        return core::err("cannot open the JACK MIDI input client (status " +
                         std::to_string(static_cast<int>(opened->status)) + ")");
    return std::unique_ptr<InputClient>(std::make_unique<JackInputClient>(std::move(opened->client)));
}

} // namespace platform::midi
