/*
 * Stores the declared commands by name, together with the handlers attached to them. A command is
 * declared once, either ahead of its handler or by the add that brings it; `check_declared`
 * compares a later add with the declaration before `attach` sets the handler. Lookups tell the two
 * states apart: `find` and `size` consider commands with a handler, `command` and `commands` every
 * declared one.
 */
#include "lib/dispatch/registry.hpp"

#include <algorithm>
#include <stdexcept>

namespace lib {

std::string state_not_managed_error(std::string_view command, std::string_view field) {
    return "state not managed for field `" + std::string(field) + "` on command `" + std::string(command) + "`";
}

const CommandInfo& Registry::declare_info(std::string_view name, const std::type_info& args,
                                          std::vector<ArgInfo> (*describe)(),
                                          std::string (*check)(std::string_view, const ArgsInput&),
                                          CommandOptions options, Injected injected) {
    if (slots_.count(name)) throw std::logic_error("command declared twice: " + std::string(name));
    auto slot = std::make_unique<Slot>();
    // The name is stored first because `info.name` and the map key are views of it. The slot is on
    // the heap and does not move, so these views survive a rehash of the map.
    slot->name = std::string(name);
    slot->info = CommandInfo{
        slot->name, area_, options.mode, injected, &args, describe, check, std::move(options.events), options.lane};
    slot->entry.info = &slot->info;
    const CommandInfo& info = slot->info;
    slots_.emplace(info.name, std::move(slot));
    return info;
}

const CommandInfo& Registry::check_declared(const CommandInfo& info, const std::type_info& args,
                                            const CommandOptions& options, Injected injected) {
    Slot& slot = *slots_.at(info.name);
    const std::string name(info.name);
    if (*info.args_type != args) throw std::logic_error("command " + name + " added with another argument record");
    // Options equal to the defaults count as none given: a command declared Async and added
    // without options stays Async.
    if (options != CommandOptions{} &&
        (options.mode != info.mode || options.events != info.events || options.lane != info.lane))
        throw std::logic_error("command " + name + " added with other options than declared");
    if (slot.entry.handler) throw std::logic_error("command registered twice: " + name);
    // `declare` records Injected::None, so the add supplies the real value, after every check has
    // passed.
    slot.info.injected = injected;
    return slot.info;
}

void Registry::attach(const CommandInfo& info, HandlerFn fn) { slots_.at(info.name)->entry.handler = std::move(fn); }

const CommandEntry* Registry::find(std::string_view name) const {
    auto it = slots_.find(name);
    return it == slots_.end() || !it->second->entry.handler ? nullptr : &it->second->entry;
}

const CommandInfo* Registry::command(std::string_view name) const {
    auto it = slots_.find(name);
    return it == slots_.end() ? nullptr : &it->second->info;
}

std::vector<const CommandInfo*> Registry::commands() const {
    std::vector<const CommandInfo*> out;
    out.reserve(slots_.size());
    for (const auto& [name, slot] : slots_) out.push_back(&slot->info);
    // The map has no order of its own. Areas compare by enumerator position, so Analysis comes
    // before Grid.
    std::sort(out.begin(), out.end(), [](const CommandInfo* a, const CommandInfo* b) {
        return a->area != b->area ? a->area < b->area : a->name < b->name;
    });
    return out;
}

std::size_t Registry::size() const {
    return static_cast<std::size_t>(
        std::count_if(slots_.begin(), slots_.end(), [](const auto& s) { return bool(s.second->entry.handler); }));
}

} // namespace lib

namespace core::json {

// Accepts a node of whatever kind and keeps it as JSON text, replacing what `out` held before.
ReadStatus Codec<lib::RawJson>::read(const Node& n, lib::RawJson& out) {
    out.text.clear();
    Writer w(out.text);
    Codec<Node>::write(w, n);
    return std::nullopt;
}

} // namespace core::json
