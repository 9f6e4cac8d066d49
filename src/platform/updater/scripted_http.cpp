/*
 * Plays back scripted HTTP answers in place of a network. download goes through get, so it shares
 * the request log, the error for an unscripted URL and the size limit, and writes a file only
 * after a 2xx status. One mutex guards both the answers and the log.
 */
#include "platform/updater/scripted_http.hpp"

#include <fstream>

namespace platform::updater {

void ScriptedHttp::answer(const std::string& url, HttpAnswer answer) {
    std::lock_guard lock(mutex_);
    answers_[url] = std::move(answer);
}

std::vector<std::string> ScriptedHttp::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

HttpAnswer ScriptedHttp::get(const std::string& url, const HttpLimits& limits) {
    std::lock_guard lock(mutex_);
    requests_.push_back(url);
    auto it = answers_.find(url);
    if (it == answers_.end()) return {"request to " + url + " failed: no scripted answer", 0, {}};
    // A max_bytes of 0 means no limit, and a body of exactly max_bytes still passes.
    if (limits.max_bytes && it->second.body.size() > limits.max_bytes)
        return {"the answer from " + url + " is larger than " + std::to_string(limits.max_bytes) + " bytes", 0, {}};
    return it->second;
}

std::string ScriptedHttp::download(const std::string& url, const std::filesystem::path& file,
                                   const HttpLimits& limits) {
    // get locks the non-recursive mutex itself, so it must not be held here.
    HttpAnswer a = get(url, limits);
    if (!a.error.empty()) return a.error;
    if (a.status < 200 || a.status > 299)
        return "the update package could not be downloaded: HTTP status " + std::to_string(a.status);
    std::ofstream(file, std::ios::binary) << a.body;
    return {};
}

} // namespace platform::updater
