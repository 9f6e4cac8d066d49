// Every command's argument reader, without its handler. The first line of
// the input names the command (any other first line picks one by its first
// byte); the rest is the argument text, read as text and, when the first
// byte after the name is odd, as a raw-bytes request too.
#include "core/json/parse.hpp"
#include "lib/dispatch/args.hpp"
#include "lib/register_all.hpp"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto& table = lib::command_table();
    if (size == 0 || table.empty()) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string_view first = input.substr(0, newline);
    const std::string_view text = newline == std::string_view::npos ? std::string_view{} : input.substr(newline + 1);

    const lib::CommandInfo* info = lib::find_command(first);
    if (!info) info = table[static_cast<uint8_t>(input[0]) % table.size()];

    core::json::Value storage;
    const lib::ArgsInput args = lib::make_args_input(text, false, storage);
    (void)info->check(info->name, args);
    if (!text.empty() && (static_cast<uint8_t>(text[0]) & 1)) {
        core::json::Value none;
        (void)info->check(info->name, lib::make_args_input(text, true, none));
    }
    return 0;
}
