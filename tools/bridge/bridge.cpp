/*
 * Serves an interface and its commands over HTTP on the loopback address, recording window
 * requests instead of carrying them out. The accept loop gives sockets to a gate, the gate passes
 * a connection with a request to a pooled worker, and the worker serves one request, then returns
 * the connection or lets it linger. Requests pass guard before routing: /invoke runs commands,
 * /events streams what emit() queues, and the /test routes expose logs, dialogs and events. The
 * constructor installs the routes, bind() must come before serve(), and stop() shuts the parts
 * down in order.
 */
#include "bridge/bridge.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <random>

#include <httplib.h>
#include <sys/socket.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "app_context/assets.hpp"
#include "bridge/connection_gate.hpp"
#include "bridge/connection_pool.hpp"
#include "bridge/connection_stream.hpp"
#include "core/json/parse.hpp"
#include "lib/dispatch/invoke.hpp"
#include "platform/facilities/facilities.hpp"
#include "platform/settings/store.hpp"

namespace bridge {

namespace {

using json = nlohmann::json;
namespace fac = platform::facilities;

constexpr std::size_t kMaxQueuedEvents = 10000; // per stream; a stalled client loses the oldest
// Also bounds how long an idle stream goes without a write, and so how late its worker notices
// that the client has gone.
constexpr auto kKeepAlive = std::chrono::seconds(15);
constexpr const char* kCookie = "tarvix_token";

// Workers serve requests whose head has arrived (and event streams): a few
// ready, one more per request while all are busy, up to the cap; beyond it
// requests wait for a free worker.
constexpr std::size_t kReadyWorkers = 8;
// An event stream holds its worker for as long as it is open, so open streams count against this
// cap.
constexpr std::size_t kMostWorkers = 512;
constexpr auto kWorkerLinger = std::chrono::seconds(30);
constexpr auto kWriteTimeout = std::chrono::seconds(5);
constexpr std::size_t kMaxRequestsPerConnection = 100;

// Compact JSON that never throws: text that is not UTF-8 is written with
// replacement characters.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

json error_body(const std::string& why) { return json{{"error", why}}; }

void answer_error(httplib::Response& res, int status, const std::string& why) {
    res.status = status;
    res.set_content(dump(error_body(why)), "application/json");
}

// "recursion limit exceeded at line L column C" when `text` nests deeper
// than the record reader accepts, else empty. Checked before any parser or
// writer walks the value: a deep value would take them down by recursion.
std::string nesting_error(const std::string& text) {
    const std::size_t at = core::json::nesting_overflow(text);
    if (at == core::json::kNoPos) return {};
    return "recursion limit exceeded" + core::json::position_suffix(text, at + 1);
}

bool equals_ignoring_case(const std::string& a, const char* b) {
    const std::size_t n = std::char_traits<char>::length(b);
    if (a.size() != n) return false;
    // The casts are needed because tolower is undefined for negative values other than EOF, and a
    // plain char may be negative.
    for (std::size_t k = 0; k < n; ++k)
        if (std::tolower(static_cast<unsigned char>(a[k])) != std::tolower(static_cast<unsigned char>(b[k])))
            return false;
    return true;
}

// The request body, at most kMaxBodyBytes. The server itself refuses a
// declared Content-Length beyond the limit (reading and dropping the body, so
// the answer arrives); a chunked body is counted here as it comes. A request
// with neither carries no body.
std::optional<std::string> read_body(const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& reader) {
    std::string body;
    const bool chunked = equals_ignoring_case(req.get_header_value("Transfer-Encoding"), "chunked");
    if (!chunked && !req.has_header("Content-Length")) return body;
    // The declared length only sizes the buffer, and never beyond the limit, so a huge number in
    // the header cannot force a huge allocation.
    if (!chunked) body.reserve(std::min<std::size_t>(req.get_header_value<uint64_t>("Content-Length"), kMaxBodyBytes));
    bool too_large = false;
    const bool whole = reader([&](const char* data, std::size_t n) {
        // The body never exceeds the limit, so the subtraction cannot wrap, while adding `n` to
        // the size could. With a limit of 10 and 8 bytes held, a piece of 3 is refused because 3 >
        // 2.
        if (n > kMaxBodyBytes - body.size()) {
            too_large = true;
            return false;
        }
        body.append(data, n);
        return true;
    });
    // A false result has three sources: the callback above stopped the read, the library refused
    // the declared length with 413, or the client broke off, which gives 400.
    if (whole) return body;
    if (too_large || res.status == 413)
        answer_error(res, 413, "request refused: body larger than " + std::to_string(kMaxBodyBytes) + " bytes");
    else
        answer_error(res, 400, "request refused: incomplete body");
    // Part of the body may still be on its way, and on a kept connection it would be read as the
    // next request.
    res.set_header("Connection", "close");
    return std::nullopt;
}

// A parsed JSON body, or the 400 answer already given.
std::optional<json> parse_body(const std::string& body, httplib::Response& res, const char* expected) {
    // Must come before json::parse, for the reason given at nesting_error.
    if (std::string deep = nesting_error(body); !deep.empty()) {
        answer_error(res, 400, std::string(expected) + ": " + deep);
        return std::nullopt;
    }
    // With exceptions off, broken JSON comes back as a discarded value. Requiring an object lets
    // callers look up keys without checking the type again. The answer is a bare JSON string here,
    // not the object that answer_error sends.
    json value = json::parse(body, nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
        res.status = 400;
        res.set_content(json(expected).dump(), "application/json");
        return std::nullopt;
    }
    return value;
}

// The newest entries as compact JSON texts, within a count and a byte
// budget. An entry is `head`, a value and "}"; a value that would not fit the
// whole budget is kept as its size alone.
class BoundedLog {
public:
    BoundedLog(std::size_t most_entries, std::size_t most_bytes)
        : most_entries_(most_entries), most_bytes_(most_bytes) {}
    // `value_json`: the value as JSON text, `value_bytes` its size as sent.
    void add(const std::string& head, std::string value_json, std::size_t value_bytes) {
        // The 1 is the closing brace. With a budget of 100, a head of 20 and a value of 90 need
        // 111, so only the value's size is kept.
        if (head.size() + value_json.size() + 1 > most_bytes_)
            value_json = "{\"omitted_bytes\":" + std::to_string(value_bytes) + "}";
        std::string entry;
        entry.reserve(head.size() + value_json.size() + 1);
        entry.append(head).append(value_json).push_back('}');
        bytes_ += entry.size();
        entries_.push_back(std::move(entry));
        // Drops from the oldest end until both limits hold, but keeps the newest entry even when
        // its head alone exceeds the byte budget. With a budget of 100, 60 bytes held and a new
        // entry of 50, the sum of 110 makes the older one go.
        while (entries_.size() > most_entries_ || (bytes_ > most_bytes_ && entries_.size() > 1)) {
            bytes_ -= entries_.front().size();
            entries_.pop_front();
        }
    }
    std::string text() const {
        std::string out = "[";
        out.reserve(bytes_ + entries_.size() + 2);
        for (const std::string& e : entries_) {
            // Entries end in a brace and so are never empty; a length above 1 therefore means that
            // an entry was already written after the bracket.
            if (out.size() > 1) out += ',';
            out += e;
        }
        return out + "]";
    }
    void clear() {
        entries_.clear();
        bytes_ = 0;
    }

private:
    std::size_t most_entries_;
    std::size_t most_bytes_;
    std::deque<std::string> entries_;
    std::size_t bytes_ = 0;
};

// Reads all bytes even after a difference, so the time taken does not tell how much of a guess was
// right; only a different length returns early. Missing values arrive as empty strings and fail
// that length test, because the token has 64 characters.
bool same_secret(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Splits the header at semicolons and strips leading spaces, so "a=1; b=2" yields "2" for b. The
// first match wins and a missing cookie gives an empty string. Comparing with the "=" included
// keeps a longer name with the same start from matching.
std::string cookie_value(const httplib::Request& req, const std::string& name) {
    const std::string header = req.get_header_value("Cookie");
    std::size_t pos = 0;
    while (pos < header.size()) {
        std::size_t end = header.find(';', pos);
        if (end == std::string::npos) end = header.size();
        std::string part = header.substr(pos, end - pos);
        const std::size_t first = part.find_first_not_of(' ');
        part = first == std::string::npos ? "" : part.substr(first);
        if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
        pos = end + 1;
    }
    return {};
}

// The library listens with a backlog of 5: a burst of connections (a page's
// fetches, event streams, a tool's parallel calls) would see dropped SYNs and
// a second's wait each. Listening again on the bound socket widens it.
// Accepted connections go to `on_accept` instead of a thread of their own;
// serve_one runs one request of a connection.
class Server final : public httplib::Server {
public:
    int bind_loopback() {
        const int port = bind_to_any_port("127.0.0.1");
        if (port > 0) ::listen(svr_sock_, SOMAXCONN);
        return port;
    }
    // `last` makes the library announce the close in its answer, `closed` reports back that the
    // connection is to end, and `on_head` sees the parsed headers before the request is routed.
    bool serve_one(httplib::Stream& stream, bool last, bool& closed,
                   const std::function<void(httplib::Request&)>& on_head) {
        return process_request(stream, last, closed, on_head);
    }
    // Must be set before listening starts, because calling an empty std::function throws; routes()
    // does it.
    std::function<void(int)> on_accept;

private:
    // The socket is handed over, not closed: despite the name, nothing here may touch it after
    // on_accept.
    bool process_and_close_socket(socket_t sock) override {
        on_accept(sock);
        return true;
    }
};

// Runs the accept loop's job at once: it only hands the socket to the gate.
class InlineQueue final : public httplib::TaskQueue {
public:
    // The job runs on the accepting thread, so whatever on_accept does delays the next accept.
    // With no threads and no backlog, shutdown has nothing to wait for.
    void enqueue(std::function<void()> job) override { job(); }
    void shutdown() override {}
};

// One connected event client. emit() fills the queue and the worker inside serve_events empties
// it, both under `mutex`. Once `closed` is set it is never cleared.
struct Stream {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::string> queue;
    bool closed = false;
};

} // namespace

// Members are built in declaration order and destroyed in reverse, so the workers exist before the
// gate that feeds them and outlive it, and the stores exist before the facility calls that receive
// them. Where two locks are needed, streams_mutex is taken first and a stream's own mutex second;
// log_mutex guards both logs.
struct Bridge::Impl final : globals::EventSink, fac::Host {
    Impl(const app_context::AppContext& ctx, std::string folder, platform::updater::Updater* updater)
        : context(ctx), token(make_token()), stores(std::move(folder)), facility_calls(ctx, stores, *this, updater) {}

    // Held by reference, so the caller must keep the context alive as long as the bridge.
    const app_context::AppContext& context;
    std::string token;
    // 0 until bind() has run; the Host and Origin checks compare against it.
    int port = 0;
    Server server;
    ConnectionPool workers{kReadyWorkers, kMostWorkers, kWorkerLinger};
    ConnectionGate gate{GateLimits{kMostWaiting, kIdleConnection, kReadTimeout, kHeadTimeout}, [this](Connection c) {
                            // The shared_ptr lets the job be copied without copying the
                            // connection, which the worker moves out when the job runs.
                            auto job = std::make_shared<Connection>(std::move(c));
                            workers.enqueue([this, job] { serve_connection(std::move(*job)); });
                        }};
    platform::settings::Stores stores;
    fac::Facilities facility_calls;
    platform::dialogs::ScriptedDialogs scripted;

    std::mutex streams_mutex;
    std::list<std::shared_ptr<Stream>> streams;

    std::mutex log_mutex;
    BoundedLog command_log{kMaxLoggedCommands, kMaxLogBytes};
    // What the page asked of the window, opener, process.
    BoundedLog host_log{kMaxHostCalls, kMaxHostLogBytes};
    fac::Size size{1, 1, true};

    // ---- EventSink ----------------------------------------------------------
    void emit(std::string_view event, std::string payload_json) override {
        // Named server-sent events; the payload is re-written on one line.
        const bool too_deep = core::json::nesting_overflow(payload_json) != core::json::kNoPos;
        // A payload that is too deep or not valid JSON is sent as null, so the event itself still
        // reaches the clients.
        json payload = too_deep ? json() : json::parse(payload_json, nullptr, false);
        if (payload.is_discarded()) payload = nullptr;
        std::string name(event);
        // A line break in the name would end the field early, and the rest would be read as a
        // field of its own.
        name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return c == '\n' || c == '\r'; }), name.end());
        // dump() escapes line breaks inside strings, so one data line is enough; the empty line
        // ends the event. The frame is built once, before any lock is taken.
        const std::string frame = "event: " + name + "\ndata: " + dump(payload) + "\n\n";
        std::lock_guard lock(streams_mutex);
        for (auto& s : streams) {
            std::lock_guard slock(s->mutex);
            if (s->queue.size() >= kMaxQueuedEvents) s->queue.pop_front();
            s->queue.push_back(frame);
            s->cv.notify_one();
        }
    }

    // ---- facilities::Host: no window here, so requests are only recorded ----
    std::string note(std::string what, json detail = nullptr) {
        // The head leaves its object open and BoundedLog adds the closing brace, so center() is
        // logged as {"call":"center","detail":null}.
        std::string head = "{\"call\":" + dump(json(std::move(what))) + ",\"detail\":";
        std::string text = dump(detail);
        const std::size_t size = text.size();
        std::lock_guard lock(log_mutex);
        host_log.add(head, std::move(text), size);
        return {};
    }
    std::string set_size(fac::Size s) override {
        size = s;
        return note("set_size", {{"width", s.width}, {"height", s.height}});
    }
    std::string set_min_size(std::optional<fac::Size> s) override {
        return note("set_min_size", s ? json{{"width", s->width}, {"height", s->height}} : json(nullptr));
    }
    std::string set_background_color(fac::Rgba c) override {
        // A brace list of plain values becomes a JSON array, while lists of name and value pairs,
        // as in set_size, become objects.
        return note("set_background_color", {c.r, c.g, c.b, c.a});
    }
    std::string set_flag(fac::WindowFlag f, bool on) override { return note("set_flag", {static_cast<int>(f), on}); }
    std::optional<bool> flag(fac::WindowFlag) override { return false; }
    std::string window_action(std::string_view a) override { return note(std::string(a)); }
    std::string center() override { return note("center"); }
    fac::Size inner_size() override { return size; }
    fac::Size outer_size() override { return size; }
    double scale_factor() override { return 1.0; }
    std::string set_zoom(double z) override { return note("set_zoom", z); }
    std::string set_webview_background_color(fac::Rgba c) override {
        return note("set_webview_background_color", {c.r, c.g, c.b, c.a});
    }
    std::string open_url(const std::string& url) override { return note("open_url", url); }
    std::string open_path(const std::string& path) override { return note("open_path", path); }
    std::string reveal_item_in_dir(const std::string& path) override { return note("reveal_item_in_dir", path); }
    // The process keeps running; a test learns of the request from /test/host.
    void exit(int code) override { note("exit", code); }
    void restart(const std::string& executable) override {
        note("restart", executable.empty() ? json(nullptr) : json(executable));
    }
    platform::dialogs::Dialogs& dialogs() override { return scripted; }

    // ---- HTTP -----------------------------------------------------------------
    bool host_is_ours(const std::string& host) const {
        const std::string p = std::to_string(port);
        return host == "127.0.0.1:" + p || host == "localhost:" + p;
    }
    bool origin_is_ours(const std::string& origin) const {
        const std::string p = std::to_string(port);
        return origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p;
    }

    // The query form serves the address from url(), the header suits scripted calls, and the
    // cookie that guard sets covers what the page loads afterwards.
    bool carries_token(const httplib::Request& req) const {
        return same_secret(req.get_param_value("token"), token) ||
               same_secret(req.get_header_value("X-Tarvix-Token"), token) ||
               same_secret(cookie_value(req, kCookie), token);
    }

    // Runs before routing. Handled sends the answer as it stands, while Unhandled lets the
    // matching route run with the headers already set here.
    httplib::Server::HandlerResponse guard(const httplib::Request& req, httplib::Response& res) {
        auto refuse = [&](int status, const std::string& why) {
            answer_error(res, status, why);
            // A refused body is never read: the connection ends with the
            // answer, or the body's bytes would be read as the next requests.
            if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding"))
                res.set_header("Connection", "close");
            return httplib::Server::HandlerResponse::Handled;
        };
        // Only one of each is checked below; a second could say anything.
        for (const char* once : {"Host", "Origin"})
            if (req.get_header_value_count(once) > 1)
                return refuse(400, std::string("request refused: more than one ") + once + " header");
        if (!host_is_ours(req.get_header_value("Host"))) return refuse(403, "request refused: unexpected Host");
        // A request without an Origin header passes this check and depends on the token below.
        if (req.has_header("Origin") && !origin_is_ours(req.get_header_value("Origin")))
            return refuse(403, "request refused: cross-origin requests are not accepted");
        const bool by_cookie = same_secret(cookie_value(req, kCookie), token);
        if (!carries_token(req)) return refuse(401, "request refused: missing or wrong token");
        // The server would hand a form body to a multipart reader we do not give it.
        if (req.get_header_value("Content-Type").rfind("multipart/", 0) == 0)
            return refuse(415, "request refused: multipart bodies are not accepted");
        // Sent only when the cookie is missing or wrong, so a load with the token in the query
        // switches to the cookie. HttpOnly hides it from page scripts, and SameSite=Strict keeps
        // the browser from sending it with requests started by other sites.
        if (!by_cookie)
            res.set_header("Set-Cookie", std::string(kCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
        res.set_header("Cache-Control", "no-store");
        return httplib::Server::HandlerResponse::Unhandled;
    }

    void serve_asset(const httplib::Request& req, httplib::Response& res) {
        auto answer = context.assets.resolve(req.path);
        if (!answer) {
            spdlog::error("no interface file for {}", req.path);
            answer_error(res, 404, "no interface file for " + req.path);
            return;
        }
        res.set_content(std::move(answer->bytes), answer->content_type.c_str());
    }

    // The arguments as sent when they are JSON (checked, never parsed into a
    // value), as a text when not, as their size for bytes or a too-deep value.
    void record_command(const std::string& name, const lib::InvokeRequest& request, bool too_deep) {
        const std::size_t size = request.args.size();
        std::string args;
        if (request.raw_bytes)
            args = "{\"raw_bytes\":" + std::to_string(size) + "}";
        else if (too_deep)
            args = "{\"too_deep_bytes\":" + std::to_string(size) + "}";
        else if (size >= kMaxLogBytes)
            args = "{\"omitted_bytes\":" + std::to_string(size) + "}"; // not worth checking
        else if (json::accept(request.args))
            args = request.args;
        else
            args = dump(request.args);
        // Taken only after the arguments have been checked, so a long text does not hold up other
        // users of the logs.
        std::lock_guard lock(log_mutex);
        // The arguments go in unquoted, so each branch above must yield valid JSON, or the whole
        // log would stop being readable as JSON.
        command_log.add("{\"name\":" + dump(name) + ",\"args\":", std::move(args), size);
    }

    void serve_invoke(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        auto body = read_body(req, res, reader);
        // An empty result means that read_body has already written the refusal.
        if (!body) return;
        lib::InvokeRequest request;
        request.name = req.matches[1];
        const std::string type = req.get_header_value("Content-Type");
        request.raw_bytes = type.rfind("application/octet-stream", 0) == 0;
        // An empty body counts as a call without arguments and becomes an empty object, but raw
        // bytes may really be empty and stay so.
        request.args = body->empty() && !request.raw_bytes ? "{}" : std::move(*body);
        const std::string deep = request.raw_bytes ? std::string() : nesting_error(request.args);
        // Recorded before the refusal below, so calls with too deep arguments show up in the log
        // as well.
        record_command(request.name, request, !deep.empty());
        if (!deep.empty()) return answer_error(res, 400, "invalid args for command `" + request.name + "`: " + deep);

        // {"ok": value} or {"error": text}; the value is spliced in as it came.
        auto answer_with = [&res](const lib::CommandReply& r, int error_status) {
            res.status = r.ok ? 200 : error_status;
            // A good reply's body must already be JSON, since it is pasted in; an error is plain
            // text and is quoted by dump().
            res.set_content(r.ok ? "{\"ok\":" + r.body + "}" : dump(error_body(r.body)), "application/json");
        };
        // Facility commands give their reply directly on this worker; the others go through
        // lib::invoke, which replies through a callback.
        if (app_context::is_facility_command(request.name)) {
            if (request.raw_bytes)
                return answer_with({false, "invalid args for " + request.name + ": expected a JSON object"}, 400);
            answer_with(facility_calls.call(request.name, request.args, {context.window.label, true}), 400);
            return;
        }
        // Shared between this function and the callback, so that the callback can be copied and
        // its promise lives as long as either needs it. The callback may set the value only once,
        // since a second set_value throws.
        auto promise = std::make_shared<std::promise<lib::CommandReply>>();
        auto future = promise->get_future();
        // Copied because the request is moved away before the unknown-command answer needs the
        // name.
        const std::string name = request.name;
        const bool known =
            lib::invoke(std::move(request), [promise](lib::CommandReply r) { promise->set_value(std::move(r)); });
        if (!known) return answer_with({false, lib::unknown_command_error(name)}, 404);
        // Blocks this worker until the reply comes, which is why the pool grows while its workers
        // are busy.
        answer_with(future.get(), 400);
    }

    void serve_events(httplib::Response& res) {
        auto stream = std::make_shared<Stream>();
        {
            // Registered before the answer starts, so events emitted while the client is still
            // being greeted are queued and not lost.
            std::lock_guard lock(streams_mutex);
            streams.push_back(stream);
        }
        res.set_header("Cache-Control", "no-store");
        // Asks a proxy such as nginx to pass events on at once instead of buffering them.
        res.set_header("X-Accel-Buffering", "no");
        res.set_chunked_content_provider(
            "text/event-stream",
            [stream](std::size_t offset, httplib::DataSink& sink) {
                // The offset counts the bytes already sent, so 0 marks the first call. The
                // greeting sets the client's reconnect delay to 1000 ms and gives it something to
                // receive at once.
                if (offset == 0) {
                    const std::string hello = "retry: 1000\n: connected\n\n";
                    if (!sink.write(hello.data(), hello.size())) return false;
                }
                std::deque<std::string> batch;
                {
                    std::unique_lock lock(stream->mutex);
                    // Wakes for a frame, for the close, or after 15 seconds with neither. The
                    // predicate also covers spurious wake-ups.
                    stream->cv.wait_for(lock, kKeepAlive, [&] { return stream->closed || !stream->queue.empty(); });
                    // Closing wins over queued frames: whatever is still waiting is dropped.
                    if (stream->closed) return false;
                    // Takes the whole queue so that the writes happen without the lock; a slow
                    // client then does not block emit().
                    batch.swap(stream->queue);
                }
                // A line starting with a colon is a comment that event clients ignore; writing it
                // reveals a broken connection.
                if (batch.empty()) batch.push_back(": keep-alive\n\n");
                for (const std::string& frame : batch)
                    if (!sink.write(frame.data(), frame.size())) return false;
                return sink.is_writable();
            },
            [this, stream](bool) {
                // Runs when the answer ends, whether it succeeded or not, so emit() stops queueing
                // for a client that has gone.
                std::lock_guard lock(streams_mutex);
                streams.remove(stream);
            });
    }

    // One request of a connection the gate handed on, on a worker; the
    // connection then waits in the gate again or, after an answer that said
    // "Connection: close", is drained and closed.
    void serve_connection(Connection c) {
        const int fd = c.fd;
        // Stays false if anything throws, so a failed request ends in linger() and its connection
        // is not reused.
        bool keep = false;
        // The flag belongs to the thread and may still be true from an earlier request on this
        // worker.
        closing_answer() = false;
        try {
            ConnectionStream stream(fd, std::move(c.pending), kReadTimeout, kWriteTimeout);
            bool closed = false;
            bool authenticated = c.authenticated;
            // Counts this request first, so the 100th on a connection is served with `last` set
            // and the connection is then not kept.
            const bool last = ++c.requests >= kMaxRequestsPerConnection;
            const bool served = server.serve_one(stream, last, closed, [&](httplib::Request& req) {
                // Once a request has carried the token, the connection stays marked for the gate.
                // This does not replace guard, which checks the token of each request it sees.
                authenticated = authenticated || carries_token(req);
            });
            keep = served && !closed && !last && !closing_answer();
            if (keep) {
                // Bytes read beyond this request may be the start of the next one; without them
                // the next request would lose its beginning.
                c.pending = stream.take_unread();
                c.authenticated = authenticated;
            }
        } catch (const std::exception& e) {
            spdlog::error("bridge: a request failed: {}", e.what());
        }
        if (keep) return gate.wait_again(std::move(c));
        gate.linger(fd);
    }

    // Set by the answer of the request running on this worker.
    static bool& closing_answer() {
        // A worker runs one request at a time, so a flag per thread belongs to exactly one request
        // and needs no lock.
        thread_local bool close = false;
        return close;
    }

    void routes() {
        // Small event frames go out at once instead of waiting to be merged with later data.
        server.set_tcp_nodelay(true);
        // The library takes ownership of the returned queue and deletes it.
        server.new_task_queue = [] { return new InlineQueue; };
        server.on_accept = [this](int fd) { gate.admit(fd); };
        server.set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(kIdleConnection).count());
        server.set_keep_alive_max_count(kMaxRequestsPerConnection);
        server.set_payload_max_length(kMaxBodyBytes);
        server.set_pre_routing_handler([this](const httplib::Request& q, httplib::Response& r) { return guard(q, r); });
        // Runs on the worker that serves the request, so the flag it sets is the one
        // serve_connection reads. It catches the close headers set by guard and read_body.
        server.set_post_routing_handler([](const httplib::Request&, httplib::Response& r) {
            if (r.get_header_value("Connection") == "close") closing_answer() = true;
        });
        server.Get("/events", [this](const httplib::Request&, httplib::Response& r) { serve_events(r); });
        server.Get("/test/commands", [this](const httplib::Request&, httplib::Response& r) {
            std::lock_guard lock(log_mutex);
            r.set_content(command_log.text(), "application/json");
        });
        server.Delete("/test/commands", [this](const httplib::Request&, httplib::Response& r) {
            std::lock_guard lock(log_mutex);
            command_log.clear();
            host_log.clear();
            r.set_content("null", "application/json");
        });
        server.Get("/test/host", [this](const httplib::Request&, httplib::Response& r) {
            std::lock_guard lock(log_mutex);
            r.set_content(host_log.text(), "application/json");
        });
        server.Get("/test/dialog", [this](const httplib::Request&, httplib::Response& r) {
            r.set_content(dump(json(scripted.requests())), "application/json");
        });
        // Body: {"paths": ["/a.wav"] | null, "confirm": bool}; answers the next dialog.
        server.Post("/test/dialog",
                    [this](const httplib::Request& q, httplib::Response& r, const httplib::ContentReader& reader) {
                        const auto text = read_body(q, r, reader);
                        if (!text) return;
                        const auto parsed = parse_body(*text, r, "expected {paths, confirm}");
                        if (!parsed) return;
                        const json& body = *parsed;
                        platform::dialogs::ScriptedDialogs::Answer answer{std::nullopt, body.value("confirm", false)};
                        // A missing or null `paths` leaves the answer without a list, while an
                        // empty array gives an empty list. Elements that are not strings are
                        // skipped.
                        if (auto it = body.find("paths"); it != body.end() && it->is_array()) {
                            std::vector<std::string> paths;
                            for (const json& p : *it)
                                if (p.is_string()) paths.push_back(p.get<std::string>());
                            answer.paths = std::move(paths);
                        }
                        scripted.queue(std::move(answer));
                        r.set_content("null", "application/json");
                    });
        // Body: {"event": name, "payload": value}; sent to every stream.
        server.Post("/test/emit",
                    [this](const httplib::Request& q, httplib::Response& r, const httplib::ContentReader& reader) {
                        const auto text = read_body(q, r, reader);
                        if (!text) return;
                        const auto parsed = parse_body(*text, r, "expected {event, payload}");
                        if (!parsed) return;
                        const json& body = *parsed;
                        if (!body.contains("event") || !body["event"].is_string()) {
                            r.status = 400;
                            r.set_content(json("expected {event, payload}").dump(), "application/json");
                            return;
                        }
                        const auto payload = body.find("payload");
                        // An event without a payload is sent with null.
                        emit(body["event"].get<std::string>(), payload == body.end() ? "null" : dump(*payload));
                        r.set_content("null", "application/json");
                    });
        server.Post(R"(/invoke/(.+))", [this](const httplib::Request& q, httplib::Response& r,
                                              const httplib::ContentReader& reader) { serve_invoke(q, r, reader); });
        // Routes are tried in the order they were added, so this catch-all must stay last among
        // the GET routes, or it would take /events and the /test pages.
        server.Get(R"(/.*)", [this](const httplib::Request& q, httplib::Response& r) { serve_asset(q, r); });
    }

    void close_streams() {
        // Only marks and wakes the streams, so their workers need not sit out the keep-alive wait.
        // The list is emptied by the release callbacks in serve_events, which need streams_mutex
        // once this function has let go of it.
        std::lock_guard lock(streams_mutex);
        for (auto& s : streams) {
            std::lock_guard slock(s->mutex);
            s->closed = true;
            s->cv.notify_all();
        }
    }
};

// Eight 32-bit values give 256 random bits, written as 64 hex digits with the lowest byte first:
// 0x12345678 becomes "78563412".
std::string make_token() {
    std::random_device rd;
    std::string out;
    static const char* hex = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        const unsigned v = rd();
        for (int b = 0; b < 4; ++b) {
            out += hex[(v >> (b * 8 + 4)) & 0xF];
            out += hex[(v >> (b * 8)) & 0xF];
        }
    }
    return out;
}

Bridge::Bridge(const app_context::AppContext& context, std::string settings_folder, platform::updater::Updater* updater)
    : impl_(std::make_unique<Impl>(context, std::move(settings_folder), updater)) {
    impl_->routes();
}

// Stops again even if the owner has already called stop(), so each step in there has to bear a
// second call.
Bridge::~Bridge() { stop(); }

// Port and url() are meaningful only after this has returned true.
bool Bridge::bind() {
    impl_->port = impl_->server.bind_loopback();
    return impl_->port > 0;
}

int Bridge::port() const { return impl_->port; }
const std::string& Bridge::token() const { return impl_->token; }
// The token in the query lets the first page load pass guard, which then sets the cookie.
std::string Bridge::url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}

// Blocks the calling thread in the accept loop until stop() is called, so stop() has to come from
// another thread.
void Bridge::serve() { impl_->server.listen_after_bind(); }

void Bridge::stop() {
    // Event streams end first, since an open one would keep its worker busy and the pool could not
    // finish. The workers go last because the gate still hands them connections until it is
    // stopped.
    impl_->close_streams();
    impl_->server.stop();
    // Requests in progress end; their connections then find the gate closed.
    impl_->gate.stop();
    impl_->workers.shutdown();
}

// The reference is valid only as long as the bridge exists.
globals::EventSink& Bridge::events() { return *impl_; }
platform::dialogs::ScriptedDialogs& Bridge::dialogs() { return impl_->scripted; }

} // namespace bridge
