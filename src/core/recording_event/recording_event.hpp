#pragma once
// What the recorder tells the interface: a file was started, how large it
// has grown, or why a recording ended or never began. Carried over an
// unbounded channel to the forwarder, which emits it as "recording_event".
#include <cstdint>
#include <string>
#include <string_view>

namespace core {

// A recording file never grows beyond this many bytes, header included.
inline constexpr std::uint64_t kRecordingMaxBytes = 52428800;

// Reasons of a "stopped" event; start failures read "start_failed:{error}",
// a recording that ended with samples it could not write "write_failed:{error}".
inline constexpr std::string_view kRecordingSizeLimit = "size_limit";
inline constexpr std::string_view kRecordingNoEngine = "no_engine";
inline constexpr std::string_view kRecordingStartFailedPrefix = "start_failed:";
inline constexpr std::string_view kRecordingWriteFailedPrefix = "write_failed:";
// The output went away under a running take, which keeps what it holds.
inline constexpr std::string_view kRecordingOutputLost = "output_lost";
inline constexpr std::string_view kRecordingOutputLostStatus =
    "Recording stopped: the audio output was lost. The file keeps what was recorded until then.";

struct RecordingEvent {
    enum class Kind { Started, Progress, Stopped };

    Kind kind = Kind::Progress;
    std::string path;            // Started, Stopped
    std::uint64_t bytes = 0;     // Progress
    std::uint64_t max_bytes = 0; // Started, Progress
    std::string reason;          // Stopped
    std::string status;          // Stopped: a text for the interface, when the reason has none of its own

    static RecordingEvent started(std::string path);
    static RecordingEvent progress(std::uint64_t bytes);
    static RecordingEvent stopped(std::string reason, std::string path);
    // "stopped" with "start_failed:{error}".
    static RecordingEvent start_failed(std::string_view error, std::string path);
    // "stopped" with "write_failed:{error}".
    static RecordingEvent write_failed(std::string_view error, std::string path);
    // "stopped" with "output_lost" and its status text.
    static RecordingEvent output_lost(std::string path);

    bool operator==(const RecordingEvent&) const = default;
};

// The event's JSON object: "event" first, then the kind's own keys
// (started: path, max_bytes; progress: bytes, max_bytes; stopped: reason,
// path, and status when it has one).
std::string to_json(const RecordingEvent& event);

} // namespace core
