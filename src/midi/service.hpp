#pragma once
// The MIDI service: the one owner of the open input and output, the
// bindings, the pending learn request and the input channel filter. Every
// method runs under the service mutex held by its command handler.
#include "midi/shared.hpp"

#include "core/result.hpp"
#include "platform/midi/ports.hpp"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace midi {

inline constexpr std::string_view kVirtualInId = "virtual:tarvix-midi-in";
inline constexpr std::string_view kVirtualInName = "Tarvix Midi In";
inline constexpr std::string_view kVirtualOutId = "virtual:tarvix-midi-out";
inline constexpr std::string_view kVirtualOutName = "Tarvix Midi Out";

// "2", "+2": the number; anything else (empty, a lone sign, other
// characters, beyond 64 bits): none.
std::optional<uint64_t> parse_port_number(std::string_view id);

struct MidiRuntime {
    std::string id;
    std::string name;
    std::unique_ptr<platform::midi::InputConnection> connection;
    std::shared_ptr<std::atomic<bool>> stop;
    std::thread worker;
};

struct MidiOutputRuntime {
    std::string id;
    std::string name;
    std::unique_ptr<platform::midi::OutputConnection> connection;
};

class MidiService {
public:
    // Builds the service and opens the own virtual input and output; never
    // fails (failures are logged).
    MidiService(ControlSink sink, AppPtr app, std::shared_ptr<platform::midi::MidiPorts> ports, NowFn now = steady_now);
    ~MidiService();
    MidiService(const MidiService&) = delete;
    MidiService& operator=(const MidiService&) = delete;

    core::Result<std::vector<MidiInputDevice>> list_inputs();
    core::Result<void> start_input(const std::string& id);
    void stop_input();

    // The JACK server went: the input and output on it are closed (the
    // status shows them closed) and remembered, the virtual ports as such and
    // a system port by its name, since a new server may list it elsewhere.
    void server_lost();
    // A server answers again: reopens what server_lost() remembered. True
    // when nothing remembered is left to reopen.
    bool server_back();
    bool waiting_for_server() const { return lost_input_ || lost_output_; }
    MidiStatus status() const;
    std::vector<MidiCcBinding> bindings() const;

    core::Result<void> begin_learn_with_options(const MidiTarget& target, bool pair_xy);
    core::Result<void> set_bindings(std::vector<MidiCcBinding> list);
    // 0..15 one channel, 16 all; read by the input callback per message.
    std::atomic<uint8_t>& input_channel() { return *input_channel_; }

    core::Result<std::vector<MidiOutputDevice>> list_outputs();
    core::Result<void> start_output(const std::string& id); // never fails
    void stop_output();
    core::Result<void> send_note(uint8_t note, uint8_t velocity, std::optional<uint8_t> channel,
                                 std::optional<bool> note_on);
    core::Result<void> send_notes_reset();
    core::Result<void> send_xy_from_norm(float x, float y);

private:
    // `by_name`: a system port is found by its name alone.
    core::Result<void> open_input(const std::string& id, bool by_name);
    void close_input();
    void open_output(const std::string& id, bool by_name);
    void close_output();

    ControlSink sink_;
    AppPtr app_;
    std::shared_ptr<platform::midi::MidiPorts> ports_;
    NowFn now_;
    std::optional<MidiRuntime> input_;
    std::optional<MidiOutputRuntime> output_;
    // What a lost server took: the id to reopen with (a virtual port's id or
    // a system port's name). Any start or stop command forgets it.
    std::optional<std::string> lost_input_;
    std::optional<std::string> lost_output_;
    std::shared_ptr<SharedBindings> bindings_ = std::make_shared<SharedBindings>();
    std::shared_ptr<SharedLearn> learn_ = std::make_shared<SharedLearn>();
    std::shared_ptr<std::atomic<uint8_t>> input_channel_ = std::make_shared<std::atomic<uint8_t>>(0);
};

// Port names the program itself shows to the system: its virtual ports and
// the connection ports of its clients. Left out of listings.
bool is_own_port(std::string_view name);

// The port an id names: its number, else its exact name (nameless ports as
// in the listing); with `name_only` its exact name alone. None when nothing
// matches.
struct FoundPort {
    std::size_t index;
    std::string name;
};
std::optional<FoundPort> find_port(std::string_view id, const platform::midi::PortNames& names,
                                   std::string_view fallback, bool name_only = false);

// A listing: our virtual port first, then every other port by number, a
// nameless one as "{fallback} {number}".
std::vector<MidiPortDevice> port_listing(MidiPortDevice virtual_port, const platform::midi::PortNames& names,
                                         std::string_view fallback);

} // namespace midi
