#pragma once
// The MIDI service as start-up registers it: managed state behind one mutex
// (globals::Managed<MidiServiceCell>), which every MIDI command holds for the
// length of one service call. An exception out of the service poisons it:
// every later command answers "Failed to acquire MIDI service lock.".
#include <memory>

namespace midi {

class MidiService;

struct MidiServiceCell {
    explicit MidiServiceCell(std::unique_ptr<MidiService> s);
    ~MidiServiceCell();
    std::unique_ptr<MidiService> service;
    bool poisoned = false;
};

} // namespace midi
