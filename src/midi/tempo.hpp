#pragma once
// Tempo from MIDI clock (24 ticks a quarter note), smoothed and rate-limited.
#include "midi/inbound.hpp"

#include <optional>

namespace midi {

class ClockTempo {
public:
    // The tempo to announce for a tick that arrived at `t`, if any.
    std::optional<float> on_clock(Instant t);

private:
    std::optional<Instant> last_clock_;
    std::optional<float> smoothed_bpm_;
    std::optional<float> last_sent_bpm_;
    std::optional<Instant> last_bpm_event_;
};

} // namespace midi
