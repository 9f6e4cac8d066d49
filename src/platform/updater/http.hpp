#pragma once
// What the updater needs of HTTPS: one GET into memory and one download to a
// file. The real client is libcurl (curl_http.hpp); tests script answers.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

namespace platform::updater {

struct HttpLimits {
    std::chrono::milliseconds timeout{5000}; // the whole transfer
    std::size_t max_bytes = 0;               // larger bodies fail the transfer
    std::chrono::seconds stall{0};           // no byte for this long fails it (0: only `timeout`)
};

struct HttpAnswer {
    std::string error; // transport failure; empty when an answer came
    long status = 0;
    std::string body;
};

class Http {
public:
    virtual ~Http() = default;
    virtual HttpAnswer get(const std::string& url, const HttpLimits& limits) = 0;
    // Streams a 2xx body to `file`; "" or the error text.
    virtual std::string download(const std::string& url, const std::filesystem::path& file,
                                 const HttpLimits& limits) = 0;
};

} // namespace platform::updater
