#pragma once
// Fixtures for the session tests: JSON builders, small WAV files, temporary
// folders and hand-built ZIP archives (any method, including Zstandard).
#include "core/json/parse.hpp"
#include "sessions/records.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace session_test {

using Json = nlohmann::ordered_json;

Json settings_json(); // the 23 required keys
Json analysis_json(int segments);
Json postcard_json(const std::string& id);
Json realtime_json(); // the 26 required keys
Json payload_json();  // settings, no sources, empty window, no thumbnails

// Reads a record the way the command layer does (sorted parsed value) / from text.
template <class T>
core::Result<T> from_value_text(const std::string& text) {
    auto node = core::json::parse_arguments(text);
    if (!node) return core::err("<parse> " + node.error());
    return core::json::from_node<T>(*node);
}
template <class T>
std::string value_error(const std::string& text) {
    auto r = from_value_text<T>(text);
    return r.ok() ? "<ok>" : r.error();
}
template <class T>
std::string text_error(const std::string& text) {
    auto r = core::json::from_text<T>(text);
    return r.ok() ? "<ok>" : r.error();
}

sessions::SessionSavePayload payload_from(const Json& j);

// A fresh folder under the build's temporary area; removed at destruction.
struct TempDir {
    TempDir();
    ~TempDir();
    std::string path;
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// 16-bit PCM WAV of a sine and some noise.
std::string wav_bytes(uint32_t frames, uint32_t rate, uint16_t channels, uint32_t seed = 1);
void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool exists(const std::string& path);

struct ZipEntry {
    std::string name;
    std::string data;    // uncompressed bytes
    uint16_t method = 8; // 0 store, 8 deflate, 12 bzip2, 93 zstd
    bool damage_crc = false;
};
void write_zip(const std::string& path, const std::vector<ZipEntry>& entries);
// Every entry of an archive, uncompressed, in central-directory order (libzip).
std::vector<ZipEntry> read_zip(const std::string& path);
std::string run(const std::string& command); // stdout of a shell command

} // namespace session_test

namespace session_test {

// Rewrites the uncompressed size that both headers of entry `name` declare
// (archives of write_zip: no comments, no zip64).
void set_declared_size(const std::string& path, const std::string& name, uint32_t size);
// Adds central-directory entries named `alias` that point at the local
// header and data of entry `target`, as overlapping-entry bombs do.
void add_aliases(const std::string& path, const std::vector<std::pair<std::string, std::string>>& alias_of_target);

} // namespace session_test
