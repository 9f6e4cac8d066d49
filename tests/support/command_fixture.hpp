#pragma once
// Command tests: send requests through a dispatcher and wait for the answer,
// and record the events an application handle emits.
#include "globals/app_handle/event_sink.hpp"
#include "lib/dispatch/invoke.hpp"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace lib {
class Dispatcher;
}

namespace tests::support {

// The settings record of a session payload, every field at a plain value.
inline constexpr const char* kSessionSettings =
    R"({"analysis_params":{"window_size":1024,"hop_size":512,"fft_size":1024,"novelty_kernel":3,"novelty_filter":1,)"
    R"("novelty_threshold":0.5,"min_slice_length":2},"pre_normalize":true,"play_mode":"oneShot","looping":false,)"
    R"("loop_mode":"forward","cloud_density":0.5,"cloud_cost":1,"cloud_iris":0.2,"output_atten_db":0,)"
    R"("spatialisation":"asFile","random_pans":[],"snap_to_grid":false,"grid_bpm":120,"contour_follow":false,)"
    R"("contour_follow_bpm":30,"contour_follow_bounds_mode":"viewport","window_morph":0,"window_duration":0.1,)"
    R"("window_duration_deviation":0,"use_segment_duration":false,"window_table_is_morphable":false,)"
    R"("muted_slots":[false,false,false,false],"slot_attenuations":[1,1,1,1],"oversampling_mode":"auto"})";

// Sends one request and waits (at most a minute, else a test failure and an
// error reply) for its answer.
lib::CommandReply call(lib::Dispatcher& dispatcher, const std::string& name, const std::string& args);

// Keeps every event, from any thread, in arrival order.
class EventRecorder final : public globals::EventSink {
public:
    void emit(std::string_view event, std::string payload) override;
    // "name payload" lines so far, which are then forgotten.
    std::vector<std::string> take();
    // The payloads of one event so far, kept.
    std::vector<std::string> payloads(std::string_view event);
    void clear();

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> events_;
};

} // namespace tests::support
