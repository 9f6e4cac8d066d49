#pragma once
// Test double of the HTTP client: answers from a table by URL, and keeps the
// URLs asked for.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/updater/http.hpp"

namespace platform::updater {

class ScriptedHttp final : public Http {
public:
    void answer(const std::string& url, HttpAnswer answer);
    std::vector<std::string> requests() const;

    HttpAnswer get(const std::string& url, const HttpLimits& limits) override;
    std::string download(const std::string& url, const std::filesystem::path& file, const HttpLimits& limits) override;

private:
    mutable std::mutex mutex_;
    std::map<std::string, HttpAnswer> answers_;
    std::vector<std::string> requests_;
};

} // namespace platform::updater
