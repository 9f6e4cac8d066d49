// The settings store reading an arbitrary file. Properties: a file that reads
// is saved and read back to the same values; a file that does not read is
// kept aside byte for byte, never lost.
#include "fuzz_check.hpp"
#include "platform/settings/store.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

fs::path g_folder;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_folder.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        g_folder = fs::path(tmp && *tmp ? tmp : "/tmp") / ("tarvix-fuzz-settings-" + std::to_string(::getpid()));
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(g_folder, ec);
        });
    }
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(g_folder, ec)) fs::remove(entry.path(), ec);
    fs::create_directories(g_folder);
    const fs::path file = g_folder / "settings.json";
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(file, std::ios::binary);
        out << bytes;
    }

    platform::settings::Store store(file);
    const std::string error = store.reload();
    if (!error.empty()) {
        FUZZ_CHECK(!fs::exists(file));
        FUZZ_CHECK(read_all(g_folder / "settings.json.corrupt") == bytes);
        FUZZ_CHECK(store.length() == 0);
        return 0;
    }
    (void)store.entries();
    FUZZ_CHECK(store.save().empty());
    platform::settings::Store again(file);
    FUZZ_CHECK(again.reload().empty());
    FUZZ_CHECK(again.values() == store.values());
    return 0;
}
