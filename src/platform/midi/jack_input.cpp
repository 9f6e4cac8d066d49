#include "platform/midi/jack_input.hpp"

#include "platform/audio/rtaudio_host.hpp"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

namespace platform::midi {

bool jack_event_deliverable(const void* buffer, std::size_t buffer_size, const uint8_t* bytes, std::size_t size) {
    if (size == 0 || !buffer || !bytes) return false;
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer);
    const auto at = reinterpret_cast<std::uintptr_t>(bytes);
    if (at < begin || at - begin >= buffer_size || size > buffer_size - (at - begin)) return false;
    return bytes[0] != 0xF0 && bytes[0] != 0xFE;
}

namespace {

using JackLock = std::lock_guard<std::recursive_mutex>;

void close_client(jack_client_t* client) {
    JackLock lock(audio::jack_client_lock());
    jack_deactivate(client);
    jack_client_close(client);
}

// The output ports connected to the input, kept by the notification thread
// and read by the process thread without a lock: a sequence count, odd while
// the list changes, tells the reader to take the list again.
class Sources {
public:
    static constexpr std::size_t kMax = 16; // further connections are not read

    void change(jack_port_t* port, bool connected) {
        std::lock_guard lock(writer_);
        auto end = list_.begin() + static_cast<std::ptrdiff_t>(count_);
        auto at = std::find(list_.begin(), end, port);
        if (connected && at == end && count_ < kMax) list_[count_++] = port;
        if (!connected && at != end) {
            *at = list_[count_ - 1];
            --count_;
        }
        const uint32_t seq = seq_.load(std::memory_order_relaxed);
        seq_.store(seq + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        for (std::size_t i = 0; i < kMax; ++i) shared_[i].store(list_[i], std::memory_order_relaxed);
        shared_count_.store(count_, std::memory_order_relaxed);
        seq_.store(seq + 2, std::memory_order_release);
    }

    // Copies the list into `out`; 0 while a change is under way.
    std::size_t read(std::array<jack_port_t*, kMax>& out) const {
        const uint32_t before = seq_.load(std::memory_order_acquire);
        if (before & 1) return 0;
        const std::size_t n = shared_count_.load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < kMax; ++i) out[i] = shared_[i].load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        return seq_.load(std::memory_order_relaxed) == before ? std::min(n, kMax) : 0;
    }

private:
    std::mutex writer_;
    std::array<jack_port_t*, kMax> list_{};
    std::size_t count_ = 0;
    std::atomic<uint32_t> seq_{0};
    std::array<std::atomic<jack_port_t*>, kMax> shared_{};
    std::atomic<std::size_t> shared_count_{0};
};

// What the process thread reads; fixed from before activation until after
// deactivation.
//
// The input's own buffer is never asked for: with two or more connections
// libjack1 builds it by copying every event of every connected buffer
// through those same offsets. The connected outputs' buffers are read
// instead and merged in time order, as that mix would be.
struct Reader {
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    InputCallback callback;
    Sources sources;

    static void on_connect(jack_port_id_t a, jack_port_id_t b, int connected, void* arg) {
        auto* self = static_cast<Reader*>(arg);
        jack_port_t* pa = jack_port_by_id(self->client, a);
        jack_port_t* pb = jack_port_by_id(self->client, b);
        if (pb == self->port && pa && pa != self->port)
            self->sources.change(pa, connected != 0);
        else if (pa == self->port && pb)
            self->sources.change(pb, connected != 0);
    }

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
        std::array<jack_port_t*, Sources::kMax> ports{};
        const std::size_t n = self->sources.read(ports);
        std::array<Cursor, Sources::kMax> cursors{};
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
    explicit JackInputConnection(std::unique_ptr<Reader> reader) : reader_(std::move(reader)) {}
    // The callback is released only once the server no longer calls it.
    ~JackInputConnection() override { close_client(reader_->client); }

private:
    std::unique_ptr<Reader> reader_;
};

class JackInputClient final : public InputClient {
public:
    explicit JackInputClient(jack_client_t* client) : client_(client) {}
    ~JackInputClient() override {
        if (client_) close_client(client_);
    }

    PortNames ports() override {
        PortNames out;
        for (const auto& name : full_names()) out.emplace_back(bare_port_name(name));
        return out;
    }

    core::Result<std::unique_ptr<InputConnection>> connect(std::size_t index, const std::string& name,
                                                           const std::string& connection_name,
                                                           InputCallback callback) override {
        if (!client_) return core::err("MIDI input client already used");
        // The port may have gone or another taken its place since it was listed.
        const auto names = full_names();
        if (index >= names.size() || bare_port_name(names[index]) != name)
            return core::err("MIDI port '" + name + "' is no longer available");
        return open(connection_name, std::move(callback), &names[index]);
    }

    core::Result<std::unique_ptr<InputConnection>> create_virtual(const std::string& port_name,
                                                                  InputCallback callback) override {
        if (!client_) return core::err("MIDI input client already used");
        return open(port_name, std::move(callback), nullptr);
    }

private:
    // Every MIDI output of the server, in the server's order.
    std::vector<std::string> full_names() const {
        std::vector<std::string> out;
        if (!client_) return out;
        if (const char** names = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput)) {
            for (const char** n = names; *n; ++n) out.emplace_back(*n);
            jack_free(names);
        }
        return out;
    }

    // Registers `port_name`, starts the client and, for a system port,
    // connects `source` to it.
    core::Result<std::unique_ptr<InputConnection>> open(const std::string& port_name, InputCallback callback,
                                                        const std::string* source) {
        auto reader = std::make_unique<Reader>();
        reader->client = std::exchange(client_, nullptr);
        reader->callback = std::move(callback);
        reader->port =
            jack_port_register(reader->client, port_name.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        if (!reader->port) {
            close_client(reader->client);
            return core::err("JACK error creating the MIDI input port '" + port_name + "'");
        }
        jack_set_process_callback(reader->client, &Reader::on_cycle, reader.get());
        jack_set_port_connect_callback(reader->client, &Reader::on_connect, reader.get());
        int activated = 0;
        {
            JackLock lock(audio::jack_client_lock());
            activated = jack_activate(reader->client);
        }
        if (activated != 0) {
            close_client(reader->client);
            return core::err("the JACK MIDI input client cannot be activated");
        }
        jack_port_t* own = reader->port;
        jack_client_t* client = reader->client;
        auto connection = std::make_unique<JackInputConnection>(std::move(reader));
        if (source) {
            const int r = jack_connect(client, source->c_str(), jack_port_name(own));
            if (r != 0 && r != EEXIST) return core::err("cannot connect the JACK MIDI port '" + *source + "'");
        }
        return std::unique_ptr<InputConnection>(std::move(connection));
    }

    jack_client_t* client_ = nullptr;
};

} // namespace

core::Result<std::unique_ptr<InputClient>> open_jack_input_client(const std::string& client_name) {
    jack_status_t status{};
    jack_client_t* client = nullptr;
    {
        JackLock lock(audio::jack_client_lock());
        client = jack_client_open(client_name.c_str(), JackNoStartServer, &status);
    }
    if (!client)
        return core::err("cannot open the JACK MIDI input client (status " + std::to_string(static_cast<int>(status)) +
                         ")");
    return std::unique_ptr<InputClient>(std::make_unique<JackInputClient>(client));
}

} // namespace platform::midi
