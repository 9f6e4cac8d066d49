#pragma once
// Where each area puts its command handlers. A handler is a plain function
// of its argument record (see lib/args.hpp) that returns nothing, a value or
// a core::Result; the registry reads the arguments, calls it and turns the
// outcome into the one answer (JSON null for nothing, the value written as
// JSON, or the error text).
//
//   void commands::audio::register_commands(lib::Registry& r) {
//       r.add<SetLayerRateArgs>("set_layer_rate", &set_layer_rate);
//   }
//
// Names must be in the command table, with the record the table gives them.
#include "core/json/record.hpp"
#include "globals/app_handle.hpp"
#include "globals/statics.hpp"
#include "lib/args.hpp"
#include "lib/command_table.hpp"
#include "lib/invoke.hpp"

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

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
        if constexpr (std::is_void_v<typename is_result<R>::value_type>) return CommandReply{true, "null"};
        else return ok_reply(r.value());
    } else {
        return ok_reply(std::invoke(fn, args...));
    }
}

} // namespace detail

class Registry {
public:
    // fn(const A&)
    template <class A, class F>
    void add(std::string_view name, F fn) {
        const CommandInfo* info = check(name, typeid(A), Injected::None);
        insert(info, [cmd = info->name, fn = std::move(fn)](const ArgsInput& in) -> CommandReply {
            auto args = read_args<A>(cmd, in);
            if (!args.ok()) return CommandReply{false, args.error()};
            return detail::call_and_reply(fn, std::as_const(args.value()));
        });
    }

    // fn(const A&, globals::AppHandle&): the handle is injected after the
    // wire arguments.
    template <class A, class F>
    void add_with_app(std::string_view name, F fn) {
        const CommandInfo* info = check(name, typeid(A), Injected::AppHandle);
        insert(info, [cmd = info->name, fn = std::move(fn)](const ArgsInput& in) -> CommandReply {
            auto args = read_args<A>(cmd, in);
            if (!args.ok()) return CommandReply{false, args.error()};
            auto app = globals::statics::APP_HANDLE.try_get();
            if (!app) return CommandReply{false, state_not_managed_error(cmd, "appHandle")};
            return detail::call_and_reply(fn, std::as_const(args.value()), *app);
        });
    }

    // fn(const A&, S&): the managed globals::Managed<S> of the application
    // handle is injected after the wire arguments and stays locked for the
    // whole call.
    template <class S, class A, class F>
    void add_with_state(std::string_view name, F fn) {
        const CommandInfo* info = check(name, typeid(A), Injected::Midi);
        insert(info, [cmd = info->name, fn = std::move(fn), field = injected_name(info->injected)](
                         const ArgsInput& in) -> CommandReply {
            auto args = read_args<A>(cmd, in);
            if (!args.ok()) return CommandReply{false, args.error()};
            auto app = globals::statics::APP_HANDLE.try_get();
            auto state = app ? app->state<globals::Managed<S>>() : nullptr;
            if (!state) return CommandReply{false, state_not_managed_error(cmd, field)};
            std::lock_guard lock(state->mutex);
            return detail::call_and_reply(fn, std::as_const(args.value()), state->value);
        });
    }

    const CommandEntry* find(std::string_view name) const;
    bool is_registered(std::string_view name) const { return find(name) != nullptr; }
    std::size_t size() const { return entries_.size(); }

private:
    // Throws std::logic_error for a name outside the table, a record other
    // than the table's, a wrong injection, or a second registration.
    const CommandInfo* check(std::string_view name, const std::type_info& args, Injected injected) const;
    void insert(const CommandInfo* info, HandlerFn fn);

    std::unordered_map<std::string_view, CommandEntry> entries_;
};

} // namespace lib

template <>
struct core::json::Codec<lib::RawJson> {
    static ReadStatus read(const Node& n, lib::RawJson& out);
    static void write(Writer& w, const lib::RawJson& v) { w.raw(v.text); }
};
