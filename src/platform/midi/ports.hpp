#pragma once
// The MIDI port layer: named clients that list the system's ports, open one
// of them or create a virtual port. Failures come back as texts.
#include "core/result.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::midi {

// Called on the layer's own thread with one complete message. Must not block.
using InputCallback = std::function<void(const uint8_t* bytes, std::size_t size)>;

// Port names in the system's order; nullopt where a name cannot be read.
using PortNames = std::vector<std::optional<std::string>>;

// An open input; releasing it closes the port and releases the callback.
class InputConnection {
public:
    virtual ~InputConnection() = default;
    // Whether the port lives on a JACK server, and so goes with it.
    virtual bool on_jack() const { return false; }
};

// An open output; releasing it closes the port.
class OutputConnection {
public:
    virtual ~OutputConnection() = default;
    virtual bool on_jack() const { return false; }
    virtual core::Result<void> send(const std::vector<uint8_t>& message) = 0;
};

class InputClient {
public:
    virtual ~InputClient() = default;
    virtual PortNames ports() = 0;
    // Connects the port named `name`, listed at `index`: there, or where
    // other ports coming and going have moved it since. The client is used
    // up by a connect or a virtual port, successful or not.
    virtual core::Result<std::unique_ptr<InputConnection>> connect(std::size_t index, const std::string& name,
                                                                   const std::string& connection_name,
                                                                   InputCallback callback) = 0;
    virtual core::Result<std::unique_ptr<InputConnection>> create_virtual(const std::string& port_name,
                                                                          InputCallback callback) = 0;
};

class OutputClient {
public:
    virtual ~OutputClient() = default;
    virtual PortNames ports() = 0;
    virtual core::Result<std::unique_ptr<OutputConnection>> connect(std::size_t index, const std::string& name,
                                                                    const std::string& connection_name) = 0;
    virtual core::Result<std::unique_ptr<OutputConnection>> create_virtual(const std::string& port_name) = 0;
};

class MidiPorts {
public:
    virtual ~MidiPorts() = default;
    virtual core::Result<std::unique_ptr<InputClient>> input_client(const std::string& client_name) = 0;
    virtual core::Result<std::unique_ptr<OutputClient>> output_client(const std::string& client_name) = 0;
};

// RtMidi: ALSA sequencer when its client can be created, else JACK when a
// server runs, else every client creation fails with a text.
std::shared_ptr<MidiPorts> make_rtmidi_ports();

// The bare port name of an RtMidi port name: "client:port" (JACK) and
// "client:port C:P" (ALSA) both give "port".
std::string bare_port_name(const std::string& rtmidi_name);

} // namespace platform::midi
