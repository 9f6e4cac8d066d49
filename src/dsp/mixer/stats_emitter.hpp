#pragma once
// The "cloud_stats" emitter: every period, a snapshot of the statistics block
// goes out as the event's payload, whether or not an engine runs. Emit
// failures are the sink's business; the next attempt follows one period
// later. The program keeps one for its whole life; destroying it stops and
// joins the thread.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace dsp::mixer {

struct CloudStats;

inline constexpr std::string_view kCloudStatsEvent = "cloud_stats";
inline constexpr std::chrono::milliseconds kCloudStatsPeriod{50};

class CloudStatsEmitter {
public:
    using Emit = std::function<void(std::string_view event, std::string payload_json)>;

    CloudStatsEmitter(std::shared_ptr<const CloudStats> stats, Emit emit,
                      std::chrono::milliseconds period = kCloudStatsPeriod);
    CloudStatsEmitter(const CloudStatsEmitter&) = delete;
    CloudStatsEmitter& operator=(const CloudStatsEmitter&) = delete;
    ~CloudStatsEmitter();

private:
    void loop();

    std::shared_ptr<const CloudStats> stats_;
    Emit emit_;
    std::chrono::milliseconds period_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace dsp::mixer
