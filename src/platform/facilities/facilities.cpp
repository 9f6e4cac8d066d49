/*
 * Answers commands named by a key such as "plugin:window|set_size" with JSON arguments, and
 * replies with JSON text or an error text. call() asks the permissions first, splits the key,
 * parses the arguments and then walks one block per facility, which hands the work to the host,
 * the stores or the updater. The helpers above it turn JSON into typed values and throw ArgError
 * on bad input, which call() turns into a failed reply. A command no block answers runs on to the
 * last line and is reported as not available.
 */
#include "platform/facilities/facilities.hpp"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "platform/os/os_info.hpp"

namespace platform::facilities {

namespace {

using json = nlohmann::json;
using lib::CommandReply;

// The payload of a success is JSON text, so a command with nothing to tell answers "null", not an
// empty string.
CommandReply ok(const json& value = nullptr) { return {true, value.dump()}; }
// The text goes out as it is, not encoded as JSON the way ok() encodes its value.
CommandReply fail(std::string text) { return {false, std::move(text)}; }
// The host, the stores and the updater report by error text, where empty means success.
CommandReply from_error(const std::string& error) { return error.empty() ? ok() : fail(error); }

// Argument errors carry their own text to the caller.
struct ArgError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A JSON null counts as missing. The reference points into args, so args has to outlive its use.
const json& require(const json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) throw ArgError(std::string("missing required key ") + key);
    return *it;
}

std::string require_string(const json& args, const char* key) {
    const json& v = require(args, key);
    if (!v.is_string()) throw ArgError(std::string("invalid type for ") + key + ": expected a string");
    return v.get<std::string>();
}

// A value of the wrong type is treated like a missing one: a title of 5 gives an empty title, not
// an error.
std::string optional_string(const json& obj, const char* key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool optional_bool(const json& obj, const char* key, bool fallback) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// Finite values only, so callers can check ranges with plain comparisons; a NaN would slip through
// a test such as width <= 0.
double require_number(const json& obj, const char* key) {
    const json& v = require(obj, key);
    if (!v.is_number()) throw ArgError(std::string("invalid type for ") + key + ": expected a number");
    const double d = v.get<double>();
    if (!std::isfinite(d)) throw ArgError(std::string(key) + " must be finite");
    return d;
}

// {width, height}, {Logical: {...}}, {Physical: {...}} or {type, width, height}.
Size parse_size(const json& v) {
    if (!v.is_object()) throw ArgError("invalid size: expected an object");
    // The wrapped forms are unpacked by parsing what is inside them, so {Physical: {width: 800,
    // height: 600}} gives 800 by 600 with logical false.
    if (v.contains("Logical")) return parse_size(v["Logical"]);
    if (v.contains("Physical")) {
        Size s = parse_size(v["Physical"]);
        // Set after the inner parse, which marks a size without a type as logical.
        s.logical = false;
        return s;
    }
    // Only the exact type "Physical" makes the size physical; a missing or unknown type leaves it
    // logical.
    Size s{require_number(v, "width"), require_number(v, "height"), optional_string(v, "type") != "Physical"};
    // Both sides must be above 0 and at most 100000; 100000 itself is accepted.
    if (s.width <= 0 || s.height <= 0 || s.width > 1e5 || s.height > 1e5)
        throw ArgError("invalid size: width and height must be positive");
    return s;
}

// Reads the two digits at `at`. The caller must have checked that they are hex digits: std::stoi
// throws on others, and call() does not catch that exception.
int parse_hex_pair(const std::string& s, std::size_t at) { return std::stoi(s.substr(at, 2), nullptr, 16); }

// "#rgb", "#rrggbb", "#rrggbbaa", [r,g,b(,a)] or {red/r, green/g, blue/b, alpha/a}.
Rgba parse_color(const json& v) {
    // Rounds before limiting, so 127.5 becomes 128, 300 becomes 255 and -4 becomes 0. Alpha is on
    // the same 0 to 255 scale, where 0.5 becomes 1 and not half.
    auto clamp = [](const json& c) {
        if (!c.is_number()) throw ArgError("invalid colour component");
        return std::clamp(static_cast<int>(std::lround(c.get<double>())), 0, 255);
    };
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        // Tests every character after the '#', so that parse_hex_pair() gets nothing but hex
        // digits. The length is judged separately below.
        const bool hex =
            s.size() > 1 && s[0] == '#' && s.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos;
        // Each digit of the short form is doubled: "#f80" is read as ff, 88, 00 and gives 255,
        // 136, 0 with full alpha.
        if (hex && s.size() == 4)
            return {parse_hex_pair(std::string(2, s[1]), 0), parse_hex_pair(std::string(2, s[2]), 0),
                    parse_hex_pair(std::string(2, s[3]), 0), 255};
        // The pairs start at 1, 3 and 5, after the '#'; nine characters hold an alpha pair at 7,
        // so "#ff880080" has alpha 128.
        if (hex && (s.size() == 7 || s.size() == 9))
            return {parse_hex_pair(s, 1), parse_hex_pair(s, 3), parse_hex_pair(s, 5),
                    s.size() == 9 ? parse_hex_pair(s, 7) : 255};
        throw ArgError("invalid colour `" + s + "`");
    }
    if (v.is_array() && (v.size() == 3 || v.size() == 4))
        return {clamp(v[0]), clamp(v[1]), clamp(v[2]), v.size() == 4 ? clamp(v[3]) : 255};
    if (v.is_object()) {
        // The long name wins when both are present. Missing channels are 0 and a missing alpha is
        // 255, so an empty object is opaque black.
        auto pick = [&](const char* a, const char* b, int fallback) {
            if (v.contains(a)) return clamp(v[a]);
            if (v.contains(b)) return clamp(v[b]);
            return fallback;
        };
        return {pick("red", "r", 0), pick("green", "g", 0), pick("blue", "b", 0), pick("alpha", "a", 255)};
    }
    throw ArgError("invalid colour");
}

dialogs::FileDialogOptions parse_file_options(const json& args) {
    // The options may sit under "options" or directly in args; an "options" that is not an object
    // is passed over and args itself is read.
    const json options = args.contains("options") && args["options"].is_object() ? args["options"] : args;
    dialogs::FileDialogOptions o;
    o.title = optional_string(options, "title");
    o.multiple = optional_bool(options, "multiple", false);
    o.directory = optional_bool(options, "directory", false);
    o.default_path = optional_string(options, "defaultPath");
    if (auto it = options.find("filters"); it != options.end() && it->is_array())
        for (const json& f : *it) {
            // A filter that is not an object fails the whole command, while a name of the wrong
            // type is left empty and extensions that are not strings are skipped.
            if (!f.is_object()) throw ArgError("invalid filter: expected an object");
            dialogs::FileFilter filter{optional_string(f, "name"), {}};
            if (auto e = f.find("extensions"); e != f.end() && e->is_array())
                for (const json& ext : *e)
                    if (ext.is_string()) filter.extensions.push_back(ext.get<std::string>());
            o.filters.push_back(std::move(filter));
        }
    return o;
}

// Only the message text is required. Labels left out stay empty, which the dialogs take as a
// request for their own default labels.
dialogs::MessageOptions parse_message_options(const json& args) {
    dialogs::MessageOptions o;
    o.message = require_string(args, "message");
    o.title = optional_string(args, "title");
    const std::string kind = optional_string(args, "kind");
    // An unknown or missing kind falls back to Info rather than failing, so the message is still
    // shown.
    o.kind = kind == "warning" ? dialogs::MessageKind::Warning
             : kind == "error" ? dialogs::MessageKind::Error
                               : dialogs::MessageKind::Info;
    o.ok_label = optional_string(args, "okButtonLabel");
    o.cancel_label = optional_string(args, "cancelButtonLabel");
    return o;
}

// Takes the part of a command after "set_" or "is_", so one table serves both: "set_resizable" and
// "is_resizable" both look up "resizable". No match is not an error here, as call() still has
// other commands to try.
std::optional<WindowFlag> flag_for(std::string_view name) {
    static const std::pair<std::string_view, WindowFlag> kFlags[] = {
        {"always_on_top", WindowFlag::AlwaysOnTop}, {"resizable", WindowFlag::Resizable},
        {"maximizable", WindowFlag::Maximizable},   {"minimizable", WindowFlag::Minimizable},
        {"closable", WindowFlag::Closable},         {"fullscreen", WindowFlag::Fullscreen},
        {"decorated", WindowFlag::Decorated},       {"visible", WindowFlag::Visible},
        {"focused", WindowFlag::Focused},           {"maximized", WindowFlag::Maximized},
        {"minimized", WindowFlag::Minimized},       {"enabled", WindowFlag::Enabled},
    };
    for (const auto& [n, f] : kFlags)
        if (n == name) return f;
    return std::nullopt;
}

json size_json(const Size& s) {
    // Sizes are answered as whole numbers, rounded to the nearest: 799.6 becomes 800.
    return {{"width", static_cast<long>(std::lround(s.width))}, {"height", static_cast<long>(std::lround(s.height))}};
}

// A resource id; larger numbers are refused rather than cut to 32 bits,
// which would name another open resource.
std::uint32_t resource_id(const json& rid) {
    // The parser stores whole numbers without a sign as unsigned, so -1, 1.0 and "1" are all
    // refused by the first test. The second must come before the cast: 4294967297 cut to 32 bits
    // would be 1.
    if (!rid.is_number_unsigned() || rid.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
        throw ArgError("invalid type for rid: expected a resource id");
    return static_cast<std::uint32_t>(rid.get<std::uint64_t>());
}

// The shared pointer keeps the store alive for the whole command, even if its id is closed
// meanwhile.
std::shared_ptr<settings::Store> store_for(settings::Stores& stores, const json& args) {
    const json& rid = require(args, "rid");
    auto store = stores.get(resource_id(rid));
    if (!store) throw ArgError("store resource " + rid.dump() + " is not open");
    return store;
}

// {rid, version, date, body} of an offered update.
json offer_json(const updater::Offer& offer) {
    // All four keys are present in every offer; a date or body the offer lacks is an explicit
    // null.
    return {{"rid", offer.rid},
            {"version", offer.version},
            {"date", offer.date ? json(*offer.date) : json(nullptr)},
            {"body", offer.body ? json(*offer.body) : json(nullptr)}};
}

// The feed request's time-out in milliseconds: the argument, within reason.
std::chrono::milliseconds check_timeout(const json& args) {
    auto it = args.find("timeout");
    // Half a minute when the caller names no time-out.
    if (it == args.end() || it->is_null()) return std::chrono::milliseconds(30000);
    if (!it->is_number()) throw ArgError("invalid type for timeout: expected a number of milliseconds");
    const double ms = it->get<double>();
    if (!std::isfinite(ms) || ms <= 0) throw ArgError("timeout must be a positive number of milliseconds");
    // Capped at ten minutes before the cast, which also keeps huge values within the integer's
    // range. Fractions are cut: 1500.9 becomes 1500.
    return std::chrono::milliseconds(static_cast<long long>(std::min(ms, 600000.0)));
}

} // namespace

// The updater may be null. Updater commands are then answered as not available, and a restart gets
// an empty path.
Facilities::Facilities(const app_context::AppContext& context, settings::Stores& stores, Host& host,
                       updater::Updater* updater)
    : context_(context), stores_(stores), host_(host), updater_(updater) {}

CommandReply Facilities::call(std::string_view key, std::string_view args_json, const app_context::Caller& caller) {
    // Comes before any parsing or work, so a refused caller gets the refusal whatever its
    // arguments look like.
    if (std::string refusal = context_.permissions.refusal(key, caller); !refusal.empty()) return fail(refusal);

    // "plugin:window|set_size" gives the facility "window" and the command "set_size". Without a
    // bar, `bar` is npos and bar + 1 wraps to 0, so both names are the whole rest.
    const std::string_view rest = key.substr(7); // after "plugin:"
    const std::size_t bar = rest.find('|');
    const std::string facility(rest.substr(0, bar));
    const std::string command(rest.substr(bar + 1));

    // Parsing with exceptions off gives a discarded value on malformed text, caught by the test
    // below. Empty text and a JSON null both stand for no arguments, so commands without any need
    // not send an object.
    json args = args_json.empty() ? json::object() : json::parse(args_json, nullptr, false);
    if (args.is_null()) args = json::object();
    if (args.is_discarded() || !args.is_object())
        return fail("invalid args for " + std::string(key) + ": expected a JSON object");

    // A block that does not know the command returns nothing and control runs on past the others
    // to the final failure. A new command must therefore return in every branch that handles it.
    try {
        if (facility == "app") {
            if (command == "version") return ok(context_.package.version.text());
            if (command == "name") return ok(context_.package.name);
            if (command == "identifier") return ok(context_.identifier);
            if (command == "shell_version") return ok("tarvix-shell 1.0");
            if (command == "bundle_type") return ok(nullptr);
            // Accepted so that callers do not fail; nothing is recorded.
            if (command == "register_listener" || command == "remove_listener") return ok();
        }
        if (facility == "event") {
            if (command == "listen") {
                require_string(args, "event");
                // The event name is checked but not kept: the caller gets a fresh number, and
                // unlisten has nothing to undo here.
                return ok(next_listener_++);
            }
            if (command == "unlisten") return ok();
            if (command == "emit" || command == "emit_to") {
                const std::string event = require_string(args, "event");
                // The payload is passed on as JSON text, "null" when there is none. emit_to goes
                // the same way as emit, and no target is read from its arguments.
                host_.emit(event, args.contains("payload") ? args["payload"].dump() : "null");
                return ok();
            }
        }
        if (facility == "log" && command == "log") {
            const json& level = require(args, "level");
            const std::string message = require_string(args, "message");
            // Indexed by the level number, 1 to 5 from trace to error. Entry 0 only fills the
            // place, as the index is clamped to at least 1.
            static const spdlog::level::level_enum kLevels[] = {spdlog::level::trace, spdlog::level::trace,
                                                                spdlog::level::debug, spdlog::level::info,
                                                                spdlog::level::warn,  spdlog::level::err};
            // A level that is not an integer counts as 3, info; numbers out of range are pulled to
            // the nearest end, so 9 logs as an error.
            const int n = level.is_number_integer() ? level.get<int>() : 3;
            const std::string location = optional_string(args, "location");
            auto logger = spdlog::get("webview");
            if (!logger) logger = spdlog::default_logger();
            // The message is an argument and not the format string, so braces in it are logged as
            // they stand.
            logger->log(kLevels[std::clamp(n, 1, 5)], "{}{}{}", location, location.empty() ? "" : ": ", message);
            return ok();
        }
        if (facility == "os") {
            const os::OsInfo info = os::current();
            if (command == "platform") return ok(info.platform);
            if (command == "os_type") return ok(info.os_type);
            if (command == "family") return ok(info.family);
            if (command == "arch") return ok(info.arch);
            if (command == "version") return ok(info.version);
            if (command == "exe_extension") return ok(info.exe_extension);
            if (command == "locale") return info.locale ? ok(*info.locale) : ok();
        }
        if (facility == "store") {
            if (command == "load") {
                auto opened = stores_.load(require_string(args, "path"));
                // An id of 0 means the store could not be opened. An error beside any other id is
                // only logged, and the caller still gets the store.
                if (opened.rid == 0) return fail(opened.error);
                if (!opened.error.empty()) spdlog::warn("{}", opened.error);
                return ok(opened.rid);
            }
            if (command == "get_store") {
                // Answers null when the path has no store; unlike load, it does not ask for one to
                // be opened.
                auto rid = stores_.find(require_string(args, "path"));
                return rid ? ok(*rid) : ok();
            }
            // The commands from here on need the "rid" of an open store, so load and get_store,
            // which take a path instead, have to come before this line.
            auto store = store_for(stores_, args);
            if (command == "get") {
                auto v = store->get(require_string(args, "key"));
                // The second element tells a stored null, [null, true], from a missing key, [null,
                // false].
                return ok(json::array({v ? *v : json(nullptr), v.has_value()}));
            }
            if (command == "set") {
                // Leaving out the value stores a null under the key instead of failing.
                store->set(require_string(args, "key"), args.contains("value") ? args["value"] : json(nullptr));
                return ok();
            }
            if (command == "has") return ok(store->has(require_string(args, "key")));
            if (command == "delete") return ok(store->erase(require_string(args, "key")));
            // There are no default values to go back to here, so a reset empties the store just as
            // clear does.
            if (command == "clear" || command == "reset") {
                store->clear();
                return ok();
            }
            if (command == "keys") return ok(store->keys());
            if (command == "values") return ok(store->values());
            if (command == "entries") return ok(store->entries());
            if (command == "length") return ok(store->length());
            if (command == "reload") return from_error(store->reload());
            if (command == "save") return from_error(store->save());
        }
        if (facility == "resources" && command == "close") {
            // The id is looked up among the stores only, and the reply is a success without a
            // check that it was open.
            stores_.close(resource_id(require(args, "rid")));
            return ok();
        }
        if (facility == "dialog") {
            if (command == "open") {
                const auto options = parse_file_options(args);
                // Blocks this thread until the user answers, as do the other dialog commands.
                auto paths = host_.dialogs().open(options);
                // A cancelled dialog and an empty choice both answer null.
                if (!paths || paths->empty()) return ok();
                // The shape follows the request and not the number chosen: with multiple set, even
                // one path comes back as a list, otherwise it is a plain string.
                if (options.multiple) return ok(*paths);
                return ok(paths->front());
            }
            if (command == "save") {
                auto path = host_.dialogs().save(parse_file_options(args));
                return path ? ok(*path) : ok();
            }
            if (command == "message") {
                host_.dialogs().message(parse_message_options(args));
                return ok();
            }
            if (command == "ask" || command == "confirm") return ok(host_.dialogs().ask(parse_message_options(args)));
        }
        if (facility == "opener") {
            if (command == "open_url") {
                const std::string url = require_string(args, "url");
                // Asked before the host sees the URL; the general check on the command's key does
                // not look at its arguments.
                if (!context_.permissions.opener_may_open(url)) return fail("Not allowed to open url " + url);
                return from_error(host_.open_url(url));
            }
            if (command == "open_path") return from_error(host_.open_path(require_string(args, "path")));
            if (command == "reveal_item_in_dir") {
                // Takes "paths" if present, else "path"; either may be one string or a list.
                const json& paths = args.contains("paths") ? args["paths"] : require(args, "path");
                if (paths.is_string()) return from_error(host_.reveal_item_in_dir(paths.get<std::string>()));
                if (!paths.is_array() || paths.empty()) throw ArgError("invalid paths: expected a list of paths");
                // Works through the list in order and stops at the first bad entry or host error;
                // the items before it have been revealed by then.
                for (const json& p : paths) {
                    if (!p.is_string()) throw ArgError("invalid paths: expected a list of paths");
                    if (auto e = host_.reveal_item_in_dir(p.get<std::string>()); !e.empty()) return fail(e);
                }
                return ok();
            }
        }
        if (facility == "process") {
            if (command == "exit") {
                const json code = args.value("code", json(0));
                // An exit code that is not an integer, such as "1" or null, counts as 0.
                host_.exit(code.is_number_integer() ? code.get<int>() : 0);
                return ok();
            }
            if (command == "restart") {
                // The updater may name an executable to start in place of the running one; the
                // host gets an empty string when it names none.
                const auto fresh = updater_ ? updater_->restart_executable() : std::nullopt;
                host_.restart(fresh ? fresh->string() : std::string());
                return ok();
            }
        }
        if (facility == "updater" && updater_) {
            if (command == "check") {
                // Three outcomes: an error fails the command, an offer is described with its id,
                // and null says there is nothing to offer. download_and_install takes an offer by
                // that id.
                const updater::CheckOutcome outcome = updater_->check(check_timeout(args));
                if (!outcome.error.empty()) return fail(outcome.error);
                return outcome.offer ? ok(offer_json(*outcome.offer)) : ok();
            }
            if (command == "download_and_install")
                return from_error(updater_->download_and_install(resource_id(require(args, "rid"))));
        }
        if (facility == "positioner" && (command == "move_window" || command == "move_window_constrained")) {
            const std::string position = require_string(args, "position");
            // Centring is the one placement carried out, and the constrained variant does the
            // same; other names fail with their own text.
            if (position != "Center")
                return fail("window position `" + position + "` is not supported on this platform");
            return from_error(host_.center());
        }
        if (facility == "webview") {
            if (command == "set_webview_zoom") {
                const double z = require_number(args, "value");
                // Accepts factors above 0 up to and including 10.
                if (z <= 0 || z > 10) return fail("invalid zoom factor " + std::to_string(z));
                return from_error(host_.set_zoom(z));
            }
            if (command == "set_webview_background_color")
                return from_error(host_.set_webview_background_color(parse_color(require(args, "color"))));
        }
        if (facility == "window") {
            if (command == "set_size") return from_error(host_.set_size(parse_size(require(args, "value"))));
            if (command == "set_min_size") {
                auto it = args.find("value");
                // A null or missing value is passed as no size at all, which parse_size() could
                // not express since it refuses zero; set_size above requires a value.
                if (it == args.end() || it->is_null()) return from_error(host_.set_min_size(std::nullopt));
                return from_error(host_.set_min_size(parse_size(*it)));
            }
            if (command == "set_background_color") {
                // The colour may come as "color" or "value". A null "color" counts as present and
                // fails as an invalid colour, without a look at "value".
                auto it = args.find("color");
                return from_error(
                    host_.set_background_color(parse_color(it != args.end() ? *it : require(args, "value"))));
            }
            // rfind from position 0 tests for the prefix. "set_focus" is no flag, as the table
            // holds "focused", so it passes the lookup and becomes a window action that needs no
            // value.
            if (command.rfind("set_", 0) == 0) {
                if (auto flag = flag_for(command.substr(4))) {
                    const json& v = require(args, "value");
                    if (!v.is_boolean()) throw ArgError("invalid type for value: expected a boolean");
                    return from_error(host_.set_flag(*flag, v.get<bool>()));
                }
                if (command == "set_focus") return from_error(host_.window_action("focus"));
            }
            if (command.rfind("is_", 0) == 0) {
                // The host may have no answer for a flag; the command then runs on to the final
                // failure instead of answering a made-up false.
                if (auto flag = flag_for(command.substr(3)))
                    if (auto v = host_.flag(*flag)) return ok(*v);
            }
            if (command == "show" || command == "hide" || command == "close" || command == "destroy")
                return from_error(host_.window_action(command));
            if (command == "internal_toggle_maximize") {
                // An unknown state counts as not maximized, so the toggle then maximizes.
                const bool maximized = host_.flag(WindowFlag::Maximized).value_or(false);
                return from_error(host_.set_flag(WindowFlag::Maximized, !maximized));
            }
            if (command == "inner_size") return ok(size_json(host_.inner_size()));
            if (command == "outer_size") return ok(size_json(host_.outer_size()));
            if (command == "scale_factor") return ok(host_.scale_factor());
            if (command == "title") return ok(context_.window.title);
            // One window is known here, so the list holds just its label.
            if (command == "get_all_windows") return ok(json::array({context_.window.label}));
            if (command == "theme") return ok("dark");
        }
    } catch (const ArgError& e) {
        // The key is put in front, as in "invalid args for plugin:window|set_size: missing
        // required key value". JSON access errors get the same form below; other exceptions leave
        // call().
        return fail("invalid args for " + std::string(key) + ": " + e.what());
    } catch (const json::exception& e) {
        return fail("invalid args for " + std::string(key) + ": " + e.what());
    }
    // Reached by unknown facilities and commands, by updater commands without an updater and by
    // flags the host cannot tell.
    return fail(std::string(key) + " is not available on this platform");
}

} // namespace platform::facilities
