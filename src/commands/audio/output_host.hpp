#pragma once
// Where get_output_sample_rate asks for the default output device's rate.
// Start-up installs a query over the device layer the audio runtime uses; a
// query can reuse the runtime's rate probe and fall back to the host for the
// error text, so a request need not open another device client. Until one is
// installed there is no device.
#include "core/result.hpp"

#include <cstdint>
#include <functional>
#include <memory>

namespace platform::audio {
class AudioHost;
}

namespace commands::audio {

// The rate in Hz, or the answer's error text.
using OutputRateQuery = std::function<core::Result<uint32_t>()>;

// An empty query removes the installed one.
void set_output_rate_query(OutputRateQuery query);
// The installed query, or one that answers "No default output device".
OutputRateQuery output_rate_query();

// Asks `host` for its default device on every call: "No default output
// device" without one, "Failed to query output config: {error}" when its
// configuration cannot be read.
OutputRateQuery host_rate_query(std::shared_ptr<platform::audio::AudioHost> host);

// set_output_rate_query(host_rate_query(host)); nullptr removes it.
void set_output_host(std::shared_ptr<platform::audio::AudioHost> host);

} // namespace commands::audio
