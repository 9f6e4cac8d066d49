/*
 * Opens a JACK client with one MIDI output and lets the server's process thread write a test's
 * events, one per frame. The flag `armed_` hands the event list, the result flags and the index
 * from one thread to the other: start fills them and sets it, on_cycle works through them and
 * clears it after the last event, and wait takes them back when that happens or time runs out. A
 * failed set-up leaves its reason in `error_`, which the later calls check first. Events are
 * written whether or not the port is connected, so connect_to belongs before start.
 */
#include "tests/support/jack_midi_sender.hpp"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <thread>

namespace tests::support {

MidiEvents random_midi_events(std::uint32_t seed, std::size_t count) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> length(1, 8);
    // Drawn as int and narrowed afterwards, because the standard distribution is not defined for
    // 8-bit types.
    std::uniform_int_distribution<int> byte(0, 255);
    MidiEvents out(count);
    for (auto& event : out) {
        event.resize(static_cast<std::size_t>(length(rng)));
        for (auto& b : event) b = static_cast<std::uint8_t>(byte(rng));
    }
    return out;
}

JackMidiSender::JackMidiSender(const std::string& client_name, const std::string& port_name) {
    jack_status_t status{};
    auto* client = jack_client_open(client_name.c_str(), JackNoStartServer, &status);
    if (!client) {
        error_ = "no JACK server answers (status " + std::to_string(static_cast<int>(status)) + ")";
        return;
    }
    // Stored before the steps that can still fail, so the destructor closes the client after a
    // failed port registration or activation too.
    client_ = client;
    period_ = jack_get_buffer_size(client);
    port_ = jack_port_register(client, port_name.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (!port_) {
        error_ = "the JACK MIDI output port cannot be registered";
        return;
    }
    // Callbacks go in before activation, and the port exists by then, because on_cycle uses it
    // from the first cycle.
    jack_set_process_callback(client, &JackMidiSender::on_cycle, this);
    jack_on_shutdown(client, &JackMidiSender::on_shutdown, this);
    if (jack_activate(client) != 0) error_ = "the JACK sender client cannot be activated";
}

JackMidiSender::~JackMidiSender() {
    if (!client_) return;
    auto* client = static_cast<jack_client_t*>(client_);
    jack_deactivate(client);
    jack_client_close(client);
}

namespace {

// The full names ("client:port") of every MIDI input of the server.
std::vector<std::string> midi_inputs(jack_client_t* client) {
    std::vector<std::string> out;
    if (const char** names = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput)) {
        for (const char** n = names; *n; ++n) out.emplace_back(*n);
        jack_free(names);
    }
    return out;
}

// Whether the part of `full` after "client:" is `port`.
bool named(const std::string& full, const std::string& port) {
    // The split is at the first colon: "synth:midi:in" matches the port "midi:in", not "in".
    const auto colon = full.find(':');
    return colon != std::string::npos && full.compare(colon + 1, std::string::npos, port) == 0;
}

} // namespace

std::string JackMidiSender::connect_to(const std::string& port, std::chrono::milliseconds limit) {
    if (!error_.empty()) return error_;
    auto* client = static_cast<jack_client_t*>(client_);
    const bool full_name = port.find(':') != std::string::npos;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto inputs = midi_inputs(client);
        const auto found = std::find_if(inputs.begin(), inputs.end(), [&](const std::string& name) {
            return full_name ? name == port : named(name, port);
        });
        if (found != inputs.end()) {
            const int r = jack_connect(client, jack_port_name(static_cast<jack_port_t*>(port_)), found->c_str());
            if (r == 0 || r == EEXIST) return {};
            return "cannot connect to " + *found + " (" + std::to_string(r) + ")";
        }
        // Checked after the search, so even a limit of zero looks at the ports once.
        if (std::chrono::steady_clock::now() > end) return "no JACK MIDI input named " + port;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::vector<std::string> JackMidiSender::inputs_named(const std::string& port) const {
    if (!error_.empty()) return {};
    auto inputs = midi_inputs(static_cast<jack_client_t*>(client_));
    std::erase_if(inputs, [&](const std::string& name) { return !named(name, port); });
    return inputs;
}

void JackMidiSender::start(const MidiEvents& events) {
    // A list still being played stays in place and the new one is ignored. After a set-up error
    // the list is noted but never armed, so wait can still answer with one false per event.
    if (armed_.load()) return;
    events_ = &events;
    written_.assign(events.size(), 0);
    next_ = 0;
    if (!error_.empty()) return;
    // The release store pairs with the acquire load in on_cycle, which makes the list, the flags
    // and the index visible there before the first event is written.
    armed_.store(true, std::memory_order_release);
}

std::vector<bool> JackMidiSender::wait(std::chrono::milliseconds limit) {
    const std::size_t size = events_ ? events_->size() : 0;
    const auto end = std::chrono::steady_clock::now() + limit;
    // A dropped client gets no more cycles, so waiting on would only use up the limit.
    while (armed_.load(std::memory_order_acquire) && !dropped() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Taken back from the process thread, which may be in the middle of a
    // cycle when the time ran out.
    bool expected = true;
    // If on_cycle clears the flag just before this, the exchange fails and the run counts as
    // finished, with its real results.
    const bool timed_out = armed_.compare_exchange_strong(expected, false, std::memory_order_acq_rel);
    if (timed_out || !error_.empty()) {
        // A cycle that saw it armed ends meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        events_ = nullptr;
        return std::vector<bool>(size, false);
    }
    events_ = nullptr;
    return std::vector<bool>(written_.begin(), written_.end());
}

void JackMidiSender::on_shutdown(void* self) {
    static_cast<JackMidiSender*>(self)->dropped_.store(true, std::memory_order_release);
}

int JackMidiSender::on_cycle(std::uint32_t frames, void* arg) {
    auto* self = static_cast<JackMidiSender*>(arg);
    void* buffer = jack_port_get_buffer(static_cast<jack_port_t*>(self->port_), frames);
    // Needed in idle cycles as well, since the buffer may still hold the events of an earlier
    // cycle.
    jack_midi_clear_buffer(buffer);
    if (!self->armed_.load(std::memory_order_acquire)) return 0;
    const MidiEvents& events = *self->events_;
    // The index outlives the cycle: with 256 frames, 600 events take three cycles of 256, 256 and
    // 88. It also moves on after a failed write, so a lost event is marked 0 and not tried again.
    for (std::uint32_t f = 0; f < frames && self->next_ < events.size(); ++f, ++self->next_) {
        const auto& e = events[self->next_];
        self->written_[self->next_] = jack_midi_event_write(buffer, f, e.data(), e.size()) == 0;
    }
    // An empty list ends here in its first cycle.
    if (self->next_ == events.size()) self->armed_.store(false, std::memory_order_release);
    return 0;
}

} // namespace tests::support
