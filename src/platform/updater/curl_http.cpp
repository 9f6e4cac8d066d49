/*
 * Fetches HTTPS URLs with libcurl, into a string or into a file. Both ways describe their target
 * and size limit in a Sink and share one transfer routine, which sets up a fresh handle, blocks
 * the calling thread until the transfer ends and turns a failure into text. Meanwhile libcurl
 * hands the received blocks to on_data, which counts and stores them. The Sink also carries the
 * too-large flag back, so that case gets its own message.
 */
#include "platform/updater/curl_http.hpp"

#include <cstdio>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "app_context/build_settings.hpp"

namespace platform::updater {

namespace {

// Lives on the caller's stack for one transfer, with either `body` or `file` set; a zero
// `max_bytes` means no limit.
struct Sink {
    std::string* body = nullptr;
    std::FILE* file = nullptr;
    std::size_t max_bytes = 0;
    std::size_t received = 0;
    bool too_large = false;
};

// libcurl fails the transfer when the returned count differs from the bytes it handed over, so
// returning 0 stops it. `received` never passes a set limit, so the subtraction cannot wrap: with
// a limit of 100 and 90 received, a block of 11 is refused before any of it is stored.
std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t n = size * count;
    if (sink->max_bytes && n > sink->max_bytes - sink->received) {
        sink->too_large = true;
        return 0;
    }
    sink->received += n;
    if (sink->body) sink->body->append(data, n);
    if (sink->file && std::fwrite(data, 1, n, sink->file) != n) return 0;
    return n;
}

class CurlHttp final : public Http {
public:
    explicit CurlHttp(std::filesystem::path ca_file) : ca_file_(std::move(ca_file)) {
        static std::once_flag once;
        // libcurl's global state must be set up before the first handle is made; later clients
        // skip this.
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    }

    HttpAnswer get(const std::string& url, const HttpLimits& limits) override {
        HttpAnswer answer;
        Sink sink{&answer.body, nullptr, limits.max_bytes};
        answer.error = perform(url, limits, sink, answer.status);
        return answer;
    }

    // The status is judged after the transfer, so the body of an error answer lands in `file` too:
    // use the file only when the returned text is empty.
    std::string download(const std::string& url, const std::filesystem::path& file, const HttpLimits& limits) override {
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(file.c_str(), "wbe"), &std::fclose);
        if (!out) return "cannot write the update package to " + file.string();
        Sink sink{nullptr, out.get(), limits.max_bytes};
        long status = 0;
        std::string error = perform(url, limits, sink, status);
        if (error.empty() && (status < 200 || status > 299))
            error = "the update package could not be downloaded: HTTP status " + std::to_string(status);
        // Buffered bytes may fail to reach the file only here, and the deleter drops fclose's
        // result; an earlier error keeps precedence.
        if (std::fflush(out.get()) != 0 && error.empty()) error = "cannot write the update package to " + file.string();
        return error;
    }

private:
    std::string perform(const std::string& url, const HttpLimits& limits, Sink& sink, long& status) {
        if (url.rfind("https://", 0) != 0) return "refused to fetch " + url + ": only HTTPS is allowed";
        std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), &curl_easy_cleanup);
        if (!curl) return "the HTTP client cannot start";
        char errbuf[CURL_ERROR_SIZE] = {};
        CURL* c = curl.get();
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        // An empty path leaves libcurl's default CAs in use.
        if (!ca_file_.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file_.c_str());
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.timeout.count()));
        // Keeps libcurl from using signals for its timeouts, which does not suit a process with
        // several threads.
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        if (limits.stall.count() > 0) {
            // Less than 1 byte per second for `stall` seconds ends the transfer, even with much of
            // the overall timeout left.
            curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall.count()));
        }
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
        const std::string agent = std::string("tarvix/") + app_context::build_settings::kVersion;
        curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
        curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
        // Refuses at once when the server announces a larger size; on_data catches the bodies that
        // come without one.
        if (limits.max_bytes) curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_data);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
        const CURLcode code = curl_easy_perform(c);
        // Read after a failure as well; it is 0 when no response arrived.
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        if (code == CURLE_OK) return {};
        if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED)
            return "the answer from " + url + " is larger than " + std::to_string(limits.max_bytes) + " bytes";
        return "request to " + url + " failed: " + (errbuf[0] ? std::string(errbuf) : curl_easy_strerror(code));
    }

    std::filesystem::path ca_file_;
};

} // namespace

std::unique_ptr<Http> make_curl_http(std::filesystem::path ca_file) {
    return std::make_unique<CurlHttp>(std::move(ca_file));
}

} // namespace platform::updater
