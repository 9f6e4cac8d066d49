/*
 * Holds the checks and the storage behind the registry's add templates: check validates a
 * registration against the command table, insert stores it and find serves lookups. The RawJson
 * reader at the end turns a parsed node back into text.
 */
#include "lib/registry.hpp"

#include <stdexcept>

namespace lib {

std::string state_not_managed_error(std::string_view command, std::string_view field) {
    return "state not managed for field `" + std::string(field) + "` on command `" + std::string(command) + "`";
}

const CommandInfo* Registry::check(std::string_view name, const std::type_info& args, Injected injected) const {
    const CommandInfo* info = find_command(name);
    if (!info) throw std::logic_error("not a command of the table: " + std::string(name));
    if (*info->args_type != args)
        throw std::logic_error("command " + std::string(name) + " registered with the wrong argument record");
    // For example, add passes Injected::None, so using it for a command declared with
    // Injected::Midi throws.
    if (info->injected != injected)
        throw std::logic_error("command " + std::string(name) + " registered with the wrong injected parameter");
    // Without this test emplace would silently keep the first handler and discard the second.
    if (entries_.count(info->name)) throw std::logic_error("command registered twice: " + std::string(name));
    return info;
}

void Registry::insert(const CommandInfo* info, HandlerFn fn) {
    // The map stores only a view of its key, so it uses the table's name, not the caller's string.
    entries_.emplace(info->name, CommandEntry{info, std::move(fn)});
}

const CommandEntry* Registry::find(std::string_view name) const {
    auto it = entries_.find(name);
    // The address stays valid when the map grows, so a queued job can keep it.
    return it == entries_.end() ? nullptr : &it->second;
}

} // namespace lib

namespace core::json {

ReadStatus Codec<lib::RawJson>::read(const Node& n, lib::RawJson& out) {
    // Replaces any earlier text with the node written out again, which need not match the original
    // spacing.
    out.text.clear();
    Writer w(out.text);
    Codec<Node>::write(w, n);
    return std::nullopt;
}

} // namespace core::json
