/*
 * Stamps activity events with the wall clock and passes serialized events to the app handle.
 */
#include "midi/shared.hpp"

#include "globals/app_handle/app_handle.hpp"

namespace midi {

uint64_t wall_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A clock set before 1970 gives a negative count, which the cast would turn into a huge
    // number.
    return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

void emit_json(const AppPtr& app, std::string_view event, std::string payload) {
    // Without an app the event is dropped.
    if (app) (void)app->emit(event, std::move(payload));
}

void emit_activity(const AppPtr& app, std::string_view direction, std::string_view source) {
    emit(app, "midi_activity", MidiActivityEvent{wall_ms(), std::string(direction), std::string(source)});
}

} // namespace midi
