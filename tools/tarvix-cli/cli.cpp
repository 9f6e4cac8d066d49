/*
 * Turns parsed arguments into command requests and prints their outcome as lines of JSON. `run`
 * picks the mode; `invoke` and `session` both go through `run_one`, which blocks until a request
 * has answered, so requests never overlap. Events come from other threads through `LineSink`, and
 * `write_line` is where they meet the result lines, under one mutex. `install_app` sets up the
 * handle and shared state that commands use, so it has to be called before `run` is given the real
 * backend.
 */
#include "cli.hpp"

#include "core/json/write.hpp"
#include "core/types/audio_params.hpp"
#include "globals/app_state.hpp"
#include "globals/statics.hpp"
#include "lib/playback_state.hpp"
#include "lib/register_all.hpp"
#include "render/compute_grid/compute_grid.hpp"

#include <cmath>
#include <future>
#include <istream>
#include <mutex>
#include <ostream>

namespace tarvix_cli {

namespace {

// Standard output is shared by events (from any thread) and result lines.
std::mutex& out_mutex() {
    // A function-local static is built on first use, and the language makes that thread-safe, so
    // it does not matter which thread prints first.
    static std::mutex m;
    return m;
}

// Text, line break and flush happen under one lock, so lines from different threads cannot mix.
// Flushing each line lets a reader on a pipe see it at once instead of when a buffer fills.
void write_line(std::ostream& out, const std::string& line) {
    std::lock_guard lock(out_mutex());
    out << line << '\n';
    out.flush();
}

// JSON text on one line: a raw line break can only be whitespace between
// tokens (inside strings it is always escaped), so it becomes a blank.
std::string one_line(std::string json) {
    for (char& c : json)
        if (c == '\n' || c == '\r') c = ' ';
    return json;
}

// Keeps only a reference to the stream, so the stream must outlive the sink, which the application
// handle shares.
class LineSink final : public globals::EventSink {
public:
    explicit LineSink(std::ostream& out) : out_(out) {}
    void emit(std::string_view event, std::string payload_json) override {
        std::string line = "{\"event\":";
        core::json::append_quoted(line, event);
        line += ",\"payload\":";
        // The payload is already JSON and goes in unquoted; an empty one becomes null, since a key
        // without a value would break the line.
        line += payload_json.empty() ? std::string("null") : one_line(std::move(payload_json));
        line += '}';
        write_line(out_, line);
    }

private:
    std::ostream& out_;
};

// A successful body is JSON and is inserted as it is, while an error body is plain text and has to
// be quoted and escaped. An empty success body prints {"ok":null}.
std::string result_line(const lib::CommandReply& reply) {
    if (reply.ok) return "{\"ok\":" + (reply.body.empty() ? std::string("null") : one_line(reply.body)) + "}";
    std::string line = "{\"error\":";
    core::json::append_quoted(line, reply.body);
    return line + "}";
}

// Runs one request to its end; returns its answer.
lib::CommandReply run_one(const Backend& backend, std::string name, std::string args) {
    // The responder shares ownership of the promise, so the promise lives as long as any copy of
    // the callback, whichever thread answers.
    auto promise = std::make_shared<std::promise<lib::CommandReply>>();
    auto answer = promise->get_future();
    // `name` is copied, not moved, because the error text below still needs it after the request
    // has been given away.
    lib::InvokeRequest request{name, std::move(args), false};
    // A false return means the name is unknown and no answer will come, so this path must not
    // reach `answer.get()`, which would block.
    if (!backend.invoke(std::move(request), [promise](lib::CommandReply r) { promise->set_value(std::move(r)); })) {
        return lib::CommandReply{false, lib::unknown_command_error(name)};
    }
    auto reply = answer.get();
    // Waiting after the answer lets the last events of background tasks print before the caller
    // writes the result line. The member may be left empty, and the wait is then skipped.
    if (backend.wait_for_tasks) backend.wait_for_tasks();
    return reply;
}

// Strips both ends in place, so "  a b \r\n" becomes "a b"; a string of blanks only becomes empty.
// Including \r lets input with Windows line endings work.
void trim(std::string& s) {
    const char* ws = " \t\r\n";
    s.erase(0, s.find_first_not_of(ws) == std::string::npos ? s.size() : s.find_first_not_of(ws));
    auto last = s.find_last_not_of(ws);
    s.erase(last == std::string::npos ? 0 : last + 1);
}

void usage(std::ostream& err) {
    err << "usage: tarvix-cli [--cloud-stats] [--audio null|rtaudio] invoke NAME ['JSON']\n"
           "       tarvix-cli [--cloud-stats] [--audio null|rtaudio] session   (reads lines \"NAME JSON\" from "
           "standard input)\n"
           "       tarvix-cli commands [--json]\n"
           "  --cloud-stats  also print the \"cloud_stats\" event every 50 ms\n"
           "  --audio        run the audio runtime on the null device or the system's devices\n";
}

// JSON has no notation for infinity or NaN, hence null.
std::string number_text(float v) { return std::isfinite(v) ? core::json::format_f32(v) : std::string("null"); }
std::string number_text(std::uint64_t v) { return std::to_string(v); }

// The shared facts of playback: the slot count and one line per parameter
// with its range and default (an open end is null).
void append_facts(std::string& out) {
    namespace params = core::params;
    out += "\"slotCount\":" + std::to_string(params::kSlotCount) + ",\n\"parameters\":{";
    bool first = true;
    // Generic because float and count ranges are different types; the type of their fields selects
    // the `number_text` overload.
    auto add = [&](const auto& r) {
        out += first ? "\n" : ",\n";
        first = false;
        core::json::append_quoted(out, r.key);
        out += ":{\"min\":" + number_text(r.min) + ",\"max\":" + number_text(r.max) +
               ",\"default\":" + number_text(r.fallback) + "}";
    };
    for (const auto& r : params::kFloatRanges) add(r);
    for (const auto& r : params::kCountRanges) add(r);
    out += "\n}";
}

// The facts, then one command per line inside one JSON array.
std::string contract_json(const std::vector<Listing>& commands) {
    // `append_facts` writes members without enclosing braces, so the object is opened here and
    // closed in the return. Each `info` pointer in the list must be non-null.
    std::string out = "{";
    append_facts(out);
    out += ",\n\"commands\":[";
    for (std::size_t k = 0; k < commands.size(); ++k) {
        const lib::CommandInfo& c = *commands[k].info;
        out += k ? ",\n" : "\n";
        out += "{\"name\":";
        core::json::append_quoted(out, c.name);
        out += ",\"area\":";
        core::json::append_quoted(out, lib::area_name(c.area));
        out += ",\"mode\":";
        core::json::append_quoted(out, lib::mode_name(c.mode));
        out += std::string(",\"registered\":") + (commands[k].registered ? "true" : "false");
        out += ",\"args\":[";
        bool first = true;
        for (const auto& a : c.describe()) {
            out += first ? "{\"key\":" : ",{\"key\":";
            first = false;
            core::json::append_quoted(out, a.key);
            out += ",\"type\":";
            core::json::append_quoted(out, a.type);
            out += std::string(",\"optional\":") + (a.optional ? "true" : "false");
            // The default is stored as JSON text and goes in unquoted; the key is left out when
            // there is none.
            if (!a.default_json.empty()) out += ",\"default\":" + a.default_json;
            out += '}';
        }
        out += "],\"events\":[";
        for (std::size_t e = 0; e < c.events.size(); ++e) {
            if (e) out += ',';
            core::json::append_quoted(out, c.events[e]);
        }
        out += "]}";
    }
    return out + "\n]}";
}

} // namespace

std::shared_ptr<globals::AppHandle> install_app(std::ostream& out) {
    return install_app(out, lib::start_without_audio());
}

std::shared_ptr<globals::AppHandle> install_app(std::ostream& out, lib::AudioSide audio) {
    auto app = std::make_shared<globals::AppHandle>(globals::default_resource_dir());
    // The sink is attached before the state is installed, so events emitted during installation
    // are printed too.
    app->add_sink(std::make_shared<LineSink>(out));
    // As the program's setup hook does, with the default window table. The
    // GPU drivers load only for a command that lays out a grid.
    static lib::AudioSide side = std::move(audio);
    lib::install_audio_state(app, side, false);
    return app;
}

Backend real_backend(std::shared_ptr<globals::AppHandle> app) {
    Backend b;
    b.invoke = [](lib::InvokeRequest r, lib::Responder p) {
        // The lookup has to come before `r` is moved into `lib::invoke`. An unknown name gives a
        // null `info`, skips the warm-up and still goes on to `lib::invoke`, whose result reports
        // it.
        if (const lib::CommandInfo* info = lib::global_registry()->command(r.name);
            info && info->area == lib::Area::Grid)
            render::compute_grid::warm_up_in_background();
        return lib::invoke(std::move(r), std::move(p));
    };
    b.commands = [] {
        auto registry = lib::global_registry();
        std::vector<Listing> out;
        for (const auto* c : registry->commands()) out.push_back(Listing{c, registry->is_registered(c->name)});
        return out;
    };
    // Capturing the shared pointer by value keeps the handle alive as long as the backend or a
    // copy of it exists.
    b.wait_for_tasks = [app] { app->wait_for_tasks(); };
    return b;
}

// Returns the process exit status: 0 on success, 1 when a command answered an error, 2 for bad
// usage. Each mode also checks the argument count, so "invoke" without a name falls through to the
// usage text.
int run(const std::vector<std::string>& args, const Backend& backend, std::istream& in, std::ostream& out,
        std::ostream& err) {
    if (args.empty()) {
        usage(err);
        return 2;
    }
    const std::string& mode = args[0];
    if (mode == "commands" && args.size() == 1) {
        for (const auto& c : backend.commands())
            write_line(out, std::string(c.info->name) + (c.registered ? " registered" : " pending"));
        return 0;
    }
    if (mode == "commands" && args.size() == 2 && args[1] == "--json") {
        write_line(out, contract_json(backend.commands()));
        return 0;
    }
    if (mode == "invoke" && (args.size() == 2 || args.size() == 3)) {
        auto reply = run_one(backend, args[1], args.size() == 3 ? args[2] : std::string("{}"));
        write_line(out, result_line(reply));
        return reply.ok ? 0 : 1;
    }
    if (mode == "session" && args.size() == 1) {
        // One failed request does not end the session; it only turns the final status into 1.
        bool all_ok = true;
        std::string line;
        while (std::getline(in, line)) {
            trim(line);
            if (line.empty()) continue;
            // The name ends at the first blank and the rest is the arguments: "play  {"a":1}"
            // gives "play" and {"a":1} after trimming. Without a blank, `split` is npos, `substr`
            // takes the whole line as the name, and the arguments default to {}.
            auto split = line.find_first_of(" \t");
            std::string name = line.substr(0, split);
            std::string json = split == std::string::npos ? std::string() : line.substr(split + 1);
            trim(json);
            if (json.empty()) json = "{}";
            auto reply = run_one(backend, std::move(name), std::move(json));
            all_ok = all_ok && reply.ok;
            write_line(out, result_line(reply));
        }
        return all_ok ? 0 : 1;
    }
    usage(err);
    return 2;
}

} // namespace tarvix_cli
