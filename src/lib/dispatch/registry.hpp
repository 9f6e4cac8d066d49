#pragma once
// The commands of one process: each area declares its commands here (name,
// argument record, mode, events) and adds the handlers it has. A handler is a
// plain function of its argument record (see lib/args.hpp) that returns
// nothing, a value or a core::Result; the registry reads the arguments, calls
// it and turns the outcome into the one answer (JSON null for nothing, the
// value written as JSON, or the error text).
//
//   void commands::audio::register_commands(lib::Registry& r) {
//       r.begin_area(lib::Area::Audio);
//       r.add<SetLayerRateArgs>("set_layer_rate", &set_layer_rate);
//       r.declare<StartLoopsArgs>("start_loops");  // no handler yet
//   }
//
// A declared command without a handler is in the table but not served.
#include "core/json/record.hpp"
#include "globals/app_handle/app_handle.hpp"
#include "lib/dispatch/args.hpp"
#include "lib/dispatch/command_table.hpp"
#include "lib/dispatch/invoke.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace lib {

// An answer that is already JSON text.
struct RawJson {
    std::string text;
};

using HandlerFn = std::function<CommandReply(const ArgsInput&)>;

struct CommandEntry {
    const CommandInfo* info = nullptr;
    HandlerFn handler;
};

// How the handlers of add_with_app and add_with_state reach the application
// handle, given to the registry by whoever builds it (start-up: the
// process's handle). Without one, or while it yields nullptr, they answer
// state_not_managed_error.
using AppSource = std::function<std::shared_ptr<globals::AppHandle>()>;

// "state not managed for field `midi` on command `midi_status`"
std::string state_not_managed_error(std::string_view command, std::string_view field);

namespace detail {

template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<core::Result<T>> : std::true_type {
    using value_type = T;
};

template <class V>
CommandReply ok_reply(const V& v) {
    return CommandReply{true, core::json::to_json(v)};
}

template <class F, class... Args>
CommandReply call_and_reply(const F& fn, Args&... args) {
    using R = std::invoke_result_t<const F&, Args&...>;
    if constexpr (std::is_void_v<R>) {
        std::invoke(fn, args...);
        return CommandReply{true, "null"};
    } else if constexpr (is_result<R>::value) {
        auto r = std::invoke(fn, args...);
        if (!r.ok()) return CommandReply{false, r.error()};
        if constexpr (std::is_void_v<typename is_result<R>::value_type>)
            return CommandReply{true, "null"};
        else
            return ok_reply(r.value());
    } else {
        return ok_reply(std::invoke(fn, args...));
    }
}

template <class A>
std::string check_args(std::string_view command, const ArgsInput& input) {
    auto r = read_args<A>(command, input);
    return r.ok() ? std::string() : r.error();
}

} // namespace detail

class Registry {
public:
    Registry() = default;
    explicit Registry(AppSource app) : app_(std::move(app)) {}

    // Commands declared from here on belong to `area` (until then: Analysis).
    void begin_area(Area area) { area_ = area; }

    // A command of the table whose handler is not written yet. Throws
    // std::logic_error when the name is declared already.
    template <class A>
    void declare(std::string_view name, CommandOptions options = {}) {
        declare_info(name, typeid(A), &describe_args<A>, &detail::check_args<A>, std::move(options));
    }

    // fn(const A&). A command declared before keeps its declaration; options
    // given here must then be the declared ones or none.
    template <class A, class F>
    void add(std::string_view name, F fn, CommandOptions options = {}) {
        const CommandInfo& info = claim<A>(name, std::move(options), Injected::None);
        attach(info, [cmd = info.name, fn = std::move(fn)](const ArgsInput& in) -> CommandReply {
            auto args = read_args<A>(cmd, in);
            if (!args.ok()) return CommandReply{false, args.error()};
            return detail::call_and_reply(fn, std::as_const(args.value()));
        });
    }

    // fn(const A&, globals::AppHandle&): the handle is injected after the
    // wire arguments.
    template <class A, class F>
    void add_with_app(std::string_view name, F fn, CommandOptions options = {}) {
        const CommandInfo& info = claim<A>(name, std::move(options), Injected::AppHandle);
        attach(info, [cmd = info.name, fn = std::move(fn), source = app_](const ArgsInput& in) -> CommandReply {
            auto args = read_args<A>(cmd, in);
            if (!args.ok()) return CommandReply{false, args.error()};
            auto app = source ? source() : nullptr;
            if (!app) return CommandReply{false, state_not_managed_error(cmd, "appHandle")};
            return detail::call_and_reply(fn, std::as_const(args.value()), *app);
        });
    }

    // fn(const A&, S&): the managed globals::Managed<S> of the application
    // handle is injected after the wire arguments and stays locked for the
    // whole call. `injected` names that state in the command table and in
    // the error answered when it is not managed.
    template <class S, class A, class F>
    void add_with_state(std::string_view name, Injected injected, F fn, CommandOptions options = {}) {
        const CommandInfo& info = claim<A>(name, std::move(options), injected);
        attach(info,
               [cmd = info.name, fn = std::move(fn), field = injected_name(info.injected),
                source = app_](const ArgsInput& in) -> CommandReply {
                   auto args = read_args<A>(cmd, in);
                   if (!args.ok()) return CommandReply{false, args.error()};
                   auto app = source ? source() : nullptr;
                   auto state = app ? app->state<globals::Managed<S>>() : nullptr;
                   if (!state) return CommandReply{false, state_not_managed_error(cmd, field)};
                   std::lock_guard lock(state->mutex);
                   return detail::call_and_reply(fn, std::as_const(args.value()), state->value);
               });
    }

    // A command with a handler; nullptr for a declared-only or unknown name.
    const CommandEntry* find(std::string_view name) const;
    bool is_registered(std::string_view name) const { return find(name) != nullptr; }
    // Any declared command, with or without a handler. Exact match, letter
    // case included.
    const CommandInfo* command(std::string_view name) const;
    // Every declared command: areas in table order, names ascending within
    // each.
    std::vector<const CommandInfo*> commands() const;
    // Commands with a handler.
    std::size_t size() const;

private:
    struct Slot {
        std::string name;
        CommandInfo info;
        CommandEntry entry;
    };

    template <class A>
    const CommandInfo& claim(std::string_view name, CommandOptions options, Injected injected) {
        if (const CommandInfo* declared = command(name)) return check_declared(*declared, typeid(A), options, injected);
        return declare_info(name, typeid(A), &describe_args<A>, &detail::check_args<A>, std::move(options), injected);
    }
    const CommandInfo& declare_info(std::string_view name, const std::type_info& args,
                                    std::vector<ArgInfo> (*describe)(),
                                    std::string (*check)(std::string_view, const ArgsInput&), CommandOptions options,
                                    Injected injected = Injected::None);
    // Throws std::logic_error for a record other than the declared one,
    // other options, or a second handler.
    const CommandInfo& check_declared(const CommandInfo& info, const std::type_info& args,
                                      const CommandOptions& options, Injected injected);
    void attach(const CommandInfo& info, HandlerFn fn);

    AppSource app_;
    Area area_ = Area::Analysis;
    std::unordered_map<std::string_view, std::unique_ptr<Slot>> slots_;
};

} // namespace lib

template <>
struct core::json::Codec<lib::RawJson> {
    static ReadStatus read(const Node& n, lib::RawJson& out);
    static void write(Writer& w, const lib::RawJson& v) { w.raw(v.text); }
};
