#include "bridge/bridge.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <list>
#include <mutex>
#include <random>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "app_context/assets.hpp"
#include "lib/invoke.hpp"
#include "platform/facilities/facilities.hpp"
#include "platform/settings/store.hpp"

namespace bridge {

namespace {

using json = nlohmann::json;
namespace fac = platform::facilities;

constexpr std::size_t kMaxQueuedEvents = 10000;  // per stream; a stalled client loses the oldest
constexpr auto kKeepAlive = std::chrono::seconds(15);
constexpr const char* kCookie = "tarvix_token";

bool same_secret(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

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

struct Stream {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::string> queue;
    bool closed = false;
};

} // namespace

struct Bridge::Impl final : globals::EventSink, fac::Host {
    Impl(const app_context::AppContext& ctx, std::string folder)
        : context(ctx), token(make_token()), stores(std::move(folder)), facility_calls(ctx, stores, *this) {}

    const app_context::AppContext& context;
    std::string token;
    int port = 0;
    httplib::Server server;
    platform::settings::Stores stores;
    fac::Facilities facility_calls;
    platform::dialogs::ScriptedDialogs scripted;

    std::mutex streams_mutex;
    std::list<std::shared_ptr<Stream>> streams;

    std::mutex log_mutex;
    json command_log = json::array();
    json host_log = json::array();  // what the page asked of the window, opener, process
    fac::Size size{1, 1, true};

    // ---- EventSink ----------------------------------------------------------
    void emit(std::string_view event, std::string payload_json) override {
        // Named server-sent events; the payload is re-written on one line.
        json payload = json::parse(payload_json, nullptr, false);
        if (payload.is_discarded()) payload = nullptr;
        std::string name(event);
        name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return c == '\n' || c == '\r'; }), name.end());
        const std::string frame = "event: " + name + "\ndata: " + payload.dump() + "\n\n";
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
        std::lock_guard lock(log_mutex);
        host_log.push_back({{"call", std::move(what)}, {"detail", std::move(detail)}});
        return {};
    }
    std::string set_size(fac::Size s) override {
        size = s;
        return note("set_size", {{"width", s.width}, {"height", s.height}});
    }
    std::string set_min_size(std::optional<fac::Size> s) override {
        return note("set_min_size", s ? json{{"width", s->width}, {"height", s->height}} : json(nullptr));
    }
    std::string set_background_color(fac::Rgba c) override { return note("set_background_color", {c.r, c.g, c.b, c.a}); }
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
    void exit(int code) override { note("exit", code); }
    void restart() override { note("restart"); }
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

    httplib::Server::HandlerResponse guard(const httplib::Request& req, httplib::Response& res) {
        auto refuse = [&](int status, const std::string& why) {
            res.status = status;
            res.set_content(json{{"error", why}}.dump(), "application/json");
            return httplib::Server::HandlerResponse::Handled;
        };
        if (!host_is_ours(req.get_header_value("Host"))) return refuse(403, "request refused: unexpected Host");
        if (req.has_header("Origin") && !origin_is_ours(req.get_header_value("Origin")))
            return refuse(403, "request refused: cross-origin requests are not accepted");
        const std::string from_query = req.get_param_value("token");
        const std::string from_header = req.get_header_value("X-Tarvix-Token");
        const std::string from_cookie = cookie_value(req, kCookie);
        const bool by_cookie = same_secret(from_cookie, token);
        if (!same_secret(from_query, token) && !same_secret(from_header, token) && !by_cookie)
            return refuse(401, "request refused: missing or wrong token");
        if (!by_cookie)
            res.set_header("Set-Cookie", std::string(kCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
        res.set_header("Cache-Control", "no-store");
        return httplib::Server::HandlerResponse::Unhandled;
    }

    void serve_asset(const httplib::Request& req, httplib::Response& res) {
        auto answer = context.assets.resolve(req.path);
        if (!answer) {
            spdlog::error("no interface file for {}", req.path);
            res.status = 404;
            res.set_content(json{{"error", "no interface file for " + req.path}}.dump(), "application/json");
            return;
        }
        res.set_content(std::move(answer->bytes), answer->content_type.c_str());
    }

    void record_command(const std::string& name, const lib::InvokeRequest& request) {
        json args;
        if (request.raw_bytes) {
            args = {{"raw_bytes", request.args.size()}};
        } else {
            args = json::parse(request.args, nullptr, false);
            if (args.is_discarded()) args = request.args;  // kept as text when it is not JSON
        }
        std::lock_guard lock(log_mutex);
        command_log.push_back({{"name", name}, {"args", std::move(args)}});
    }

    void serve_invoke(const httplib::Request& req, httplib::Response& res) {
        lib::InvokeRequest request;
        request.name = req.matches[1];
        const std::string type = req.get_header_value("Content-Type");
        request.raw_bytes = type.rfind("application/octet-stream", 0) == 0;
        request.args = req.body.empty() && !request.raw_bytes ? "{}" : req.body;
        record_command(request.name, request);

        // {"ok": value} or {"error": text}; the value is spliced in as it came.
        auto answer_with = [&res](const lib::CommandReply& r, int error_status) {
            res.status = r.ok ? 200 : error_status;
            res.set_content(r.ok ? "{\"ok\":" + r.body + "}" : json{{"error", r.body}}.dump(), "application/json");
        };
        if (app_context::is_facility_command(request.name)) {
            if (request.raw_bytes) return answer_with({false, "invalid args for " + request.name + ": expected a JSON object"}, 400);
            answer_with(facility_calls.call(request.name, request.args, {context.window.label, true}), 400);
            return;
        }
        auto promise = std::make_shared<std::promise<lib::CommandReply>>();
        auto future = promise->get_future();
        const std::string name = request.name;
        const bool known = lib::invoke(std::move(request), [promise](lib::CommandReply r) {
            promise->set_value(std::move(r));
        });
        if (!known) return answer_with({false, lib::unknown_command_error(name)}, 404);
        answer_with(future.get(), 400);
    }

    void serve_events(httplib::Response& res) {
        auto stream = std::make_shared<Stream>();
        {
            std::lock_guard lock(streams_mutex);
            streams.push_back(stream);
        }
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Accel-Buffering", "no");
        res.set_chunked_content_provider(
            "text/event-stream",
            [stream](std::size_t offset, httplib::DataSink& sink) {
                if (offset == 0) {
                    const std::string hello = "retry: 1000\n: connected\n\n";
                    if (!sink.write(hello.data(), hello.size())) return false;
                }
                std::deque<std::string> batch;
                {
                    std::unique_lock lock(stream->mutex);
                    stream->cv.wait_for(lock, kKeepAlive, [&] { return stream->closed || !stream->queue.empty(); });
                    if (stream->closed) return false;
                    batch.swap(stream->queue);
                }
                if (batch.empty()) batch.push_back(": keep-alive\n\n");
                for (const std::string& frame : batch)
                    if (!sink.write(frame.data(), frame.size())) return false;
                return sink.is_writable();
            },
            [this, stream](bool) {
                std::lock_guard lock(streams_mutex);
                streams.remove(stream);
            });
    }

    void routes() {
        server.set_tcp_nodelay(true);
        server.new_task_queue = [] { return new httplib::ThreadPool(32); };
        server.set_pre_routing_handler([this](const httplib::Request& q, httplib::Response& r) { return guard(q, r); });
        server.Get("/events", [this](const httplib::Request&, httplib::Response& r) { serve_events(r); });
        server.Get("/test/commands", [this](const httplib::Request&, httplib::Response& r) {
            std::lock_guard lock(log_mutex);
            r.set_content(command_log.dump(), "application/json");
        });
        server.Delete("/test/commands", [this](const httplib::Request&, httplib::Response& r) {
            std::lock_guard lock(log_mutex);
            command_log = json::array();
            host_log = json::array();
            r.set_content("null", "application/json");
        });
        server.Get("/test/host", [this](const httplib::Request&, httplib::Response& r) {
            std::lock_guard lock(log_mutex);
            r.set_content(host_log.dump(), "application/json");
        });
        server.Get("/test/dialog", [this](const httplib::Request&, httplib::Response& r) {
            r.set_content(json(scripted.requests()).dump(), "application/json");
        });
        // Body: {"paths": ["/a.wav"] | null, "confirm": bool}; answers the next dialog.
        server.Post("/test/dialog", [this](const httplib::Request& q, httplib::Response& r) {
            const json body = json::parse(q.body, nullptr, false);
            if (body.is_discarded() || !body.is_object()) {
                r.status = 400;
                r.set_content(json("expected {paths, confirm}").dump(), "application/json");
                return;
            }
            platform::dialogs::ScriptedDialogs::Answer answer{std::nullopt, body.value("confirm", false)};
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
        server.Post("/test/emit", [this](const httplib::Request& q, httplib::Response& r) {
            const json body = json::parse(q.body, nullptr, false);
            if (body.is_discarded() || !body.is_object() || !body.contains("event") || !body["event"].is_string()) {
                r.status = 400;
                r.set_content(json("expected {event, payload}").dump(), "application/json");
                return;
            }
            emit(body["event"].get<std::string>(), body.value("payload", json(nullptr)).dump());
            r.set_content("null", "application/json");
        });
        server.Post(R"(/invoke/(.+))", [this](const httplib::Request& q, httplib::Response& r) { serve_invoke(q, r); });
        server.Get(R"(/.*)", [this](const httplib::Request& q, httplib::Response& r) { serve_asset(q, r); });
    }

    void close_streams() {
        std::lock_guard lock(streams_mutex);
        for (auto& s : streams) {
            std::lock_guard slock(s->mutex);
            s->closed = true;
            s->cv.notify_all();
        }
    }
};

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

Bridge::Bridge(const app_context::AppContext& context, std::string settings_folder)
    : impl_(std::make_unique<Impl>(context, std::move(settings_folder))) {
    impl_->routes();
}

Bridge::~Bridge() {
    stop();
}

bool Bridge::bind() {
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    return impl_->port > 0;
}

int Bridge::port() const { return impl_->port; }
const std::string& Bridge::token() const { return impl_->token; }
std::string Bridge::url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}

void Bridge::serve() { impl_->server.listen_after_bind(); }

void Bridge::stop() {
    impl_->close_streams();
    impl_->server.stop();
}

globals::EventSink& Bridge::events() { return *impl_; }
platform::dialogs::ScriptedDialogs& Bridge::dialogs() { return impl_->scripted; }

} // namespace bridge
