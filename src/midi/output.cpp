// The output side of the service: listing and opening outputs and sending
// notes, resets and the XY controllers.
#include "midi/service.hpp"

#include "midi/log.hpp"

#include <algorithm>
#include <cmath>

namespace midi {

namespace {
using detail::logger;
constexpr const char* kNoOutput = "MIDI output is not running. Start an output first.";
} // namespace

// Uses a client of its own, so listing leaves a running output untouched. The virtual output is
// passed to the listing along with the ports found.
core::Result<std::vector<MidiOutputDevice>> MidiService::list_outputs() {
    logger()->info("[midi] listing outputs");
    auto client = ports_->output_client("tarvix-midi-out-list");
    if (!client) {
        logger()->error("[midi] failed to create output list client: {}", client.error());
        return std::move(client).take_error();
    }
    auto out =
        port_listing({std::string(kVirtualOutId), std::string(kVirtualOutName)}, (*client)->ports(), "MIDI Output");
    logger()->info("[midi] discovered {} output(s)", out.size());
    return out;
}

// Succeeds even when no output could be opened: open_output logs the reason and leaves output_
// empty, and later sends then return the kNoOutput error.
core::Result<void> MidiService::start_output(const std::string& id) {
    lost_output_.reset();
    open_output(id, false);
    return {};
}

void MidiService::stop_output() {
    lost_output_.reset();
    close_output();
}

void MidiService::open_output(const std::string& id, bool by_name) {
    // The old output goes first, so each early return below leaves the service with no output
    // rather than the previous one.
    close_output();
    logger()->info("[midi] starting output {}", id);
    auto client = ports_->output_client("tarvix-midi-output");
    if (!client) {
        logger()->warn("[midi] output support unavailable, continuing without output: {}", client.error());
        return;
    }
    MidiOutputRuntime runtime;
    // The virtual output can be asked for by its id or by its name, and is created here instead of
    // being looked up among the ports.
    if (id == kVirtualOutId || id == kVirtualOutName) {
        auto conn = (*client)->create_virtual(std::string(kVirtualOutName));
        if (!conn) {
            logger()->warn("[midi] failed to create virtual output; continuing without output: {}", conn.error());
            return;
        }
        runtime = {std::string(kVirtualOutId), std::string(kVirtualOutName), std::move(*conn)};
    } else {
        auto chosen = find_port(id, (*client)->ports(), "MIDI Output", by_name);
        if (!chosen) {
            logger()->warn("[midi] no output named '{}' found; continuing without output", id);
            return;
        }
        auto conn = (*client)->connect(chosen->index, chosen->name, "tarvix-midi-output-callback");
        if (!conn) {
            logger()->warn("[midi] failed to connect output; continuing without output: {}", conn.error());
            return;
        }
        // The stored id is the port's index as text, which can differ from the id that was asked
        // for.
        runtime = {std::to_string(chosen->index), std::move(chosen->name), std::move(*conn)};
    }
    logger()->info("[midi] connected output {} ({})", runtime.id, runtime.name);
    // Set only once a connection exists, so the senders can use output_->connection after checking
    // output_ alone.
    output_ = std::move(runtime);
    return;
}

void MidiService::close_output() {
    // Empties output_ before logging; the connection is released when the local runtime goes out
    // of scope. Without an output this does nothing.
    if (auto runtime = std::exchange(output_, std::nullopt))
        logger()->info("[midi] stopping output {} ({})", runtime->id, runtime->name);
}

core::Result<void> MidiService::send_note(uint8_t note, uint8_t velocity, std::optional<uint8_t> channel,
                                          std::optional<bool> note_on) {
    const uint8_t ch = channel.value_or(0);
    // The arguments are checked before the output, so a bad value is reported even when nothing is
    // running.
    if (note > 127) return core::err("MIDI note out of range: " + std::to_string(note));
    if (velocity > 127) return core::err("MIDI velocity out of range: " + std::to_string(velocity));
    if (ch > 15) return core::err("MIDI channel out of range: " + std::to_string(ch));
    if (!output_) return core::err(kNoOutput);
    const bool on = note_on.value_or(true);
    // The upper half of the status byte says note on (0x90) or note off (0x80), the lower half the
    // channel: a note off on channel 3 is 0x83. A missing note_on counts as on.
    const uint8_t status = static_cast<uint8_t>((on ? 0x90 : 0x80) + ch);
    if (auto r = output_->connection->send({status, note, velocity}); !r)
        return core::err("Failed to send MIDI note: " + r.error());
    emit_activity(app_, "out", on ? "note_on" : "note_off");
    return {};
}

core::Result<void> MidiService::send_notes_reset() {
    if (!output_) return core::err(kNoOutput);
    for (uint8_t c = 0; c < 16; ++c) {
        // Sends All Sound Off, Reset All Controllers and All Notes Off on each channel, 48
        // messages in total. The first failed send ends the reset, leaving the later channels
        // without theirs.
        for (const uint8_t controller : {uint8_t{120}, uint8_t{121}, uint8_t{123}}) {
            if (auto r = output_->connection->send({static_cast<uint8_t>(0xB0 + c), controller, 0}); !r)
                return core::err("Failed to send MIDI notes reset: " + r.error());
        }
    }
    emit_activity(app_, "out", "notes_reset");
    return {};
}

core::Result<void> MidiService::send_xy_from_norm(float x, float y) {
    if (!output_) return core::err(kNoOutput);
    std::size_t sent = 0;
    {
        // Held for the whole walk, sends included.
        std::shared_lock lock(bindings_->mutex);
        // Every XY binding gets its own message, so an axis bound to two controllers is sent
        // twice. Other targets are skipped.
        for (const auto& b : bindings_->list) {
            float v;
            if (b.target.kind == MidiTarget::Kind::XyX)
                v = x;
            else if (b.target.kind == MidiTarget::Kind::XyY)
                v = 1.0f - y;
            else
                continue;
            v = std::clamp(v, 0.0f, 1.0f);
            // Inverting after the clamp keeps the result within 0 to 1. An x of 0.25 on an
            // inverted binding becomes 0.75, then 95.25, and goes out as 95.
            if (b.invert) v = 1.0f - v;
            const float scaled = std::clamp(std::round(v * 127.0f), 0.0f, 127.0f);
            // A binding that listens on every channel has none to answer on, so it sends on
            // channel 0.
            const uint8_t status = static_cast<uint8_t>(0xB0 + std::min<uint8_t>(b.channel.value_or(0), 15));
            // A failed send stops the walk; messages already sent for earlier bindings stand.
            if (auto r = output_->connection->send(
                    {status, static_cast<uint8_t>(b.cc & 0x7F), static_cast<uint8_t>(scaled)});
                !r)
                return core::err("Failed to send MIDI XY CC: " + r.error());
            emit_activity(app_, "out", "xy_cc");
            ++sent;
        }
    }
    // Reached with nothing sent only when the list has no XY binding, which the caller gets as an
    // error rather than as a silent success.
    if (sent == 0) return core::err("No MIDI Learn binding found for XY CC output.");
    return {};
}

} // namespace midi
