/*
 * Builds the events that describe a recording's course and turns each into one compact JSON
 * object. The factory functions fill in just the fields their kind needs, and to_json() picks the
 * members to write by that kind. Failures are not a kind of their own: they are stopped events
 * whose reason carries the explanation.
 */
#include "core/recording_event/recording_event.hpp"

#include "core/json/write.hpp"

namespace core {

RecordingEvent RecordingEvent::started(std::string path) {
    RecordingEvent e;
    e.kind = Kind::Started;
    e.path = std::move(path);
    e.max_bytes = kRecordingMaxBytes;
    return e;
}

RecordingEvent RecordingEvent::progress(std::uint64_t bytes) {
    RecordingEvent e;
    e.kind = Kind::Progress;
    e.bytes = bytes;
    e.max_bytes = kRecordingMaxBytes;
    return e;
}

RecordingEvent RecordingEvent::stopped(std::string reason, std::string path) {
    RecordingEvent e;
    e.kind = Kind::Stopped;
    e.reason = std::move(reason);
    e.path = std::move(path);
    return e;
}

// The reason is the fixed prefix followed directly by the error text, so any separator has to be
// part of one of them.
RecordingEvent RecordingEvent::start_failed(std::string_view error, std::string path) {
    std::string reason(kRecordingStartFailedPrefix);
    reason += error;
    return stopped(std::move(reason), std::move(path));
}

RecordingEvent RecordingEvent::write_failed(std::string_view error, std::string path) {
    std::string reason(kRecordingWriteFailedPrefix);
    reason += error;
    return stopped(std::move(reason), std::move(path));
}

RecordingEvent RecordingEvent::output_lost(std::string path) {
    RecordingEvent e = stopped(std::string(kRecordingOutputLost), std::move(path));
    // Set after stopped() has built the event, since the other stopped events made here leave the
    // status alone.
    e.status = kRecordingOutputLostStatus;
    return e;
}

std::string to_json(const RecordingEvent& event) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("event");
    // The "event" key is still waiting for its value, so each case must write the event name
    // before any other key.
    switch (event.kind) {
        case RecordingEvent::Kind::Started:
            w.string("started");
            w.key("path");
            w.string(event.path);
            w.key("max_bytes");
            w.u64(event.max_bytes);
            break;
        case RecordingEvent::Kind::Progress:
            w.string("progress");
            w.key("bytes");
            w.u64(event.bytes);
            w.key("max_bytes");
            w.u64(event.max_bytes);
            break;
        case RecordingEvent::Kind::Stopped:
            w.string("stopped");
            w.key("reason");
            w.string(event.reason);
            w.key("path");
            w.string(event.path);
            // An empty status leaves the member out altogether, so readers must treat it as
            // optional.
            if (!event.status.empty()) {
                w.key("status");
                w.string(event.status);
            }
            break;
    }
    w.end_object();
    return out;
}

} // namespace core
