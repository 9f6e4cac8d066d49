#pragma once
// Keeps the MIDI service's ports on the JACK server through its restarts:
// when the server goes, the ports on it are closed (the status says so at
// once); when one answers again they are reopened, with no command, the
// chosen system port found again by its name. A chosen port that another
// program has not brought back yet is asked for again for a while.
#include "midi/service_cell.hpp"
#include "platform/jack/server.hpp"

#include <memory>

namespace globals {
template <class T>
struct Managed;
}

namespace commands::midi {

class ServerFollow {
public:
    explicit ServerFollow(std::weak_ptr<globals::Managed<::midi::MidiServiceCell>> cell);
    ~ServerFollow();
    ServerFollow(const ServerFollow&) = delete;
    ServerFollow& operator=(const ServerFollow&) = delete;

    struct State;

private:
    std::shared_ptr<State> state_;
    platform::jack::Subscription subscription_;
};

} // namespace commands::midi
