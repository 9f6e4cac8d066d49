#include "commands/audio/output_host.hpp"

#include "platform/audio/audio_host.hpp"

#include <mutex>
#include <utility>

namespace commands::audio {

namespace {

constexpr const char* kNoDevice = "No default output device";

std::mutex query_mutex;
OutputRateQuery query_cell;

} // namespace

void set_output_rate_query(OutputRateQuery query) {
    std::lock_guard lock(query_mutex);
    query_cell = std::move(query);
}

OutputRateQuery output_rate_query() {
    {
        std::lock_guard lock(query_mutex);
        if (query_cell) return query_cell;
    }
    return []() -> core::Result<uint32_t> { return core::err(kNoDevice); };
}

OutputRateQuery host_rate_query(std::shared_ptr<platform::audio::AudioHost> host) {
    return [host = std::move(host)]() -> core::Result<uint32_t> {
        auto device = host ? host->default_output_device() : nullptr;
        if (!device) return core::err(kNoDevice);
        auto config = device->default_output_config();
        if (!config.ok()) return core::err("Failed to query output config: " + config.error());
        return config->sample_rate;
    };
}

void set_output_host(std::shared_ptr<platform::audio::AudioHost> host) {
    set_output_rate_query(host ? host_rate_query(std::move(host)) : OutputRateQuery{});
}

} // namespace commands::audio
