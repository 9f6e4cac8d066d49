#pragma once
// In-memory MIDI ports for tests: scripted port lists and failures, the sent
// messages of every output, and delivery of input to the open connections.
#include "platform/midi/ports.hpp"

#include <mutex>

namespace platform::midi {

class FakePorts final : public MidiPorts, public std::enable_shared_from_this<FakePorts> {
public:
    struct Sent {
        std::string port; // the port name, or the virtual port's name
        std::vector<uint8_t> bytes;
    };

    // Script (set before use; read under the lock).
    void set_inputs(PortNames names);
    void set_outputs(PortNames names);
    std::string fail_input_client; // non-empty: client creation fails with it
    std::string fail_output_client;
    std::string fail_connect; // connect and create_virtual fail with it
    std::string fail_send;    // sends fail with it
    bool on_jack = false;     // connections opened from now on say they live on JACK

    core::Result<std::unique_ptr<InputClient>> input_client(const std::string& client_name) override;
    core::Result<std::unique_ptr<OutputClient>> output_client(const std::string& client_name) override;

    // Calls the callback of every open input whose port is `port` (the
    // virtual port's name or a system port's name). Returns how many.
    int deliver(const std::string& port, const std::vector<uint8_t>& bytes);
    std::vector<Sent> sent() const;
    void clear_sent();
    // Names of the open inputs and outputs.
    std::vector<std::string> open_inputs() const;
    std::vector<std::string> open_outputs() const;
    std::vector<std::string> client_names() const;

    // Internal to the connections.
    struct InputEntry {
        std::string port;
        InputCallback callback;
        bool open = true;
    };
    mutable std::mutex mutex;
    PortNames inputs, outputs;
    std::vector<std::shared_ptr<InputEntry>> input_entries;
    std::vector<std::pair<std::string, std::shared_ptr<bool>>> output_entries;
    std::vector<Sent> sent_;
    std::vector<std::string> clients_;
};

} // namespace platform::midi
