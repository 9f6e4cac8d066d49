/*
 * Defines plain value types for bindings, ports, status, learn results and events, then tells the
 * JSON layer how to name their fields. Most types need only a Record, a tuple of key and member
 * pairs. MidiTarget and MidiLearnResult have hand-written codecs, because which keys they carry
 * depends on a value. The key strings are the contract with the interface; member names can change
 * freely as long as the strings stay.
 */
#pragma once
// The records the MIDI service exchanges with the interface, and the payloads
// of its events. Keys are snake_case; writers keep the declared key order.
#include "core/json/record.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace midi {

// A learnable parameter. Only LayerRate carries data (its source slot).
struct MidiTarget {
    // The numeric values index kTargetKinds, in both directions. A kind added or moved here needs
    // the same change there, or targets are written and read under the wrong tag.
    enum class Kind : uint8_t { OutputAttenuationDb, CloudDensity, CloudIris, StereoWidth, LayerRate, XyX, XyY };
    Kind kind = Kind::OutputAttenuationDb;
    uint8_t slot = 0; // LayerRate only

    static MidiTarget layer_rate(uint8_t slot) { return {Kind::LayerRate, slot}; }
    // Same kind, and for LayerRate the same slot.
    friend bool operator==(const MidiTarget& a, const MidiTarget& b) {
        // Two CloudIris targets with slots 1 and 3 are equal; two LayerRate targets with those
        // slots are not.
        return a.kind == b.kind && (a.kind != Kind::LayerRate || a.slot == b.slot);
    }
};

// Tag values in declaration order.
inline constexpr std::array<std::string_view, 7> kTargetKinds = {
    "output_attenuation_db", "cloud_density", "cloud_iris", "stereo_width", "layer_rate", "xy_x", "xy_y"};

// Indexes without a bounds check, so `k` must be one of the declared kinds.
inline std::string_view kind_name(MidiTarget::Kind k) { return kTargetKinds[static_cast<std::size_t>(k)]; }

// One controller bound to one target. The type itself enforces no limits on its numbers;
// MidiService::set_bindings runs check_bindings over a whole list before storing it.
struct MidiCcBinding {
    uint8_t cc = 0;
    std::optional<uint8_t> channel;
    MidiTarget target;
    std::optional<float> min;
    std::optional<float> max;
    bool invert = false;
};

struct MidiPortDevice {
    std::string id;
    std::string name;
    // Both id and name count. As a system port's id is its number, the same device listed under
    // another number compares unequal.
    friend bool operator==(const MidiPortDevice&, const MidiPortDevice&) = default;
};
using MidiInputDevice = MidiPortDevice;
using MidiOutputDevice = MidiPortDevice;

// MidiService::status() fills each flag and its device from the same optional, so `running` is
// true exactly when `active_input` is set, and likewise for the output.
struct MidiStatus {
    bool running = false;
    std::optional<MidiInputDevice> active_input;
    bool output_running = false;
    std::optional<MidiOutputDevice> active_output;
    uint64_t binding_count = 0;
};

// Starts out as a timeout, so a result counts as captured only once the state is set along with cc
// and channel.
struct MidiLearnResult {
    enum class State : uint8_t { Captured, Timeout };
    State state = State::Timeout;
    MidiTarget target;
    uint8_t cc = 0;      // Captured only
    uint8_t channel = 0; // Captured only
};

struct MidiActivityEvent {
    // Wall-clock time from wall_ms(), not the monotonic clock used for deadlines and tempo.
    uint64_t at_ms = 0;
    std::string direction;
    std::string source;
};
struct MidiClockBpmEvent {
    float bpm = 0.0f;
};
struct MidiParamUpdateEvent {
    MidiTarget target;
    float value = 0.0f;
};
struct MidiXyEvent {
    float x = 0.0f;
    float y = 0.0f;
};
struct MidiNoteSegmentTriggerEvent {
    uint8_t slot = 0;
    uint8_t note = 0;
    uint8_t velocity = 0;
    uint8_t channel = 0;
};
struct MidiPostcardRecallEvent {
    uint8_t slot = 0;
};

} // namespace midi

namespace core::json {

// Internally tagged: {"kind": "...", ...}; "kind" may stand anywhere.
template <>
struct Codec<midi::MidiTarget> {
    // Finds the tag first, since it decides whether a slot is needed. Errors point at the node at
    // fault: the object for a missing key, the tag's own node for a wrong type or an unknown name.
    // An empty status means success.
    static ReadStatus read(const Node& n, midi::MidiTarget& out) {
        if (n.kind != Kind::Object) return invalid_type(n, "internally tagged enum MidiTarget");
        const Node* kind = n.find("kind");
        if (!kind) return missing_field(n, "kind");
        if (kind->kind != Kind::String) return invalid_type(*kind, "variant identifier");
        for (std::size_t k = 0; k < midi::kTargetKinds.size(); ++k) {
            // The match is exact, including case. "cloud_iris" stands at index 2, which casts to
            // Kind::CloudIris.
            if (kind->str() != midi::kTargetKinds[k]) continue;
            // `out` is overwritten before the slot is read, so after an error its content must not
            // be used.
            out = midi::MidiTarget{static_cast<midi::MidiTarget::Kind>(k), 0};
            // A slot given with another kind is ignored: {"kind": "xy_x", "slot": 3} reads as slot
            // 0.
            if (out.kind != midi::MidiTarget::Kind::LayerRate) return std::nullopt;
            const Node* slot = n.find("slot");
            if (!slot) return missing_field(n, "slot");
            return Codec<uint8_t>::read(*slot, out.slot);
        }
        // Reached only when no tag matched. The list is built from kTargetKinds, so the message
        // follows the table when kinds are added.
        std::string expected = "one of ";
        for (std::size_t k = 0; k < midi::kTargetKinds.size(); ++k) {
            if (k) expected += ", ";
            expected += "`" + std::string(midi::kTargetKinds[k]) + "`";
        }
        return custom_error(*kind, "unknown variant `" + std::string(kind->str()) + "`, expected " + expected);
    }
    static void write(Writer& w, const midi::MidiTarget& v) {
        w.begin_object();
        w.key("kind");
        w.string(midi::kind_name(v.kind));
        // Mirrors read(): LayerRate with slot 2 becomes {"kind": "layer_rate", "slot": 2}, the
        // other kinds just their tag.
        if (v.kind == midi::MidiTarget::Kind::LayerRate) {
            w.key("slot");
            w.u64(v.slot);
        }
        w.end_object();
    }
};

template <>
struct Record<midi::MidiCcBinding> {
    static constexpr std::string_view name = "MidiCcBinding";
    static auto fields() {
        using B = midi::MidiCcBinding;
        // `invert` is the one field given a default here. The target goes through its own codec
        // and nests as an object.
        return std::tuple{field("cc", &B::cc),         field("channel", &B::channel),
                          field("target", &B::target), field("min", &B::min),
                          field("max", &B::max),       field("invert", &B::invert).or_default(false)};
    }
};

template <>
struct Record<midi::MidiPortDevice> {
    static constexpr std::string_view name = "MidiPortDevice";
    static auto fields() {
        using D = midi::MidiPortDevice;
        // Serves inputs and outputs alike, as both device names are aliases of this type.
        return std::tuple{field("id", &D::id), field("name", &D::name)};
    }
};

template <>
struct Record<midi::MidiStatus> {
    static constexpr std::string_view name = "MidiStatus";
    static auto fields() {
        using S = midi::MidiStatus;
        return std::tuple{field("running", &S::running), field("active_input", &S::active_input),
                          field("output_running", &S::output_running), field("active_output", &S::active_output),
                          field("binding_count", &S::binding_count)};
    }
};

// Written only.
template <>
struct Codec<midi::MidiLearnResult> {
    // Refuses any node, whatever its shape, and leaves the result untouched.
    static ReadStatus read(const Node& n, midi::MidiLearnResult&) {
        return invalid_type(n, "MidiLearnResult (written only)");
    }
    static void write(Writer& w, const midi::MidiLearnResult& v) {
        const bool captured = v.state == midi::MidiLearnResult::State::Captured;
        w.begin_object();
        w.key("state");
        w.string(captured ? "captured" : "timeout");
        w.key("target");
        Codec<midi::MidiTarget>::write(w, v.target);
        // On a timeout both keys are left out, since their zeros would read as a real capture of
        // controller 0 on channel 0.
        if (captured) {
            w.key("cc");
            w.u64(v.cc);
            w.key("channel");
            w.u64(v.channel);
        }
        w.end_object();
    }
};

template <>
struct Record<midi::MidiActivityEvent> {
    static constexpr std::string_view name = "MidiActivityEvent";
    static auto fields() {
        using E = midi::MidiActivityEvent;
        return std::tuple{field("at_ms", &E::at_ms), field("direction", &E::direction), field("source", &E::source)};
    }
};
template <>
struct Record<midi::MidiClockBpmEvent> {
    static constexpr std::string_view name = "MidiClockBpmEvent";
    // A single field still needs the tuple, so that fields() has the same shape in each record.
    static auto fields() { return std::tuple{field("bpm", &midi::MidiClockBpmEvent::bpm)}; }
};
template <>
struct Record<midi::MidiParamUpdateEvent> {
    static constexpr std::string_view name = "MidiParamUpdateEvent";
    static auto fields() {
        using E = midi::MidiParamUpdateEvent;
        return std::tuple{field("target", &E::target), field("value", &E::value)};
    }
};
template <>
struct Record<midi::MidiXyEvent> {
    static constexpr std::string_view name = "MidiXyEvent";
    static auto fields() { return std::tuple{field("x", &midi::MidiXyEvent::x), field("y", &midi::MidiXyEvent::y)}; }
};
template <>
struct Record<midi::MidiNoteSegmentTriggerEvent> {
    static constexpr std::string_view name = "MidiNoteSegmentTriggerEvent";
    static auto fields() {
        using E = midi::MidiNoteSegmentTriggerEvent;
        return std::tuple{field("slot", &E::slot), field("note", &E::note), field("velocity", &E::velocity),
                          field("channel", &E::channel)};
    }
};
template <>
struct Record<midi::MidiPostcardRecallEvent> {
    static constexpr std::string_view name = "MidiPostcardRecallEvent";
    static auto fields() { return std::tuple{field("slot", &midi::MidiPostcardRecallEvent::slot)}; }
};

} // namespace core::json
