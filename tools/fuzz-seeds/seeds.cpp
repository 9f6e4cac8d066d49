// Writes the starting corpus of every fuzz target with the program's own
// writers (record writer, WAV/AIFF fixtures, session saver, settings store,
// the command table), so the seeds follow the formats as they change.
//   tarvix-fuzz-seeds <corpus folder>
// Each seed is at most 64 KiB.
#include "core/json/record.hpp"
#include "lib/register_all.hpp"
#include "platform/settings/store.hpp"
#include "record_types.hpp"
#include "sessions/archive_names.hpp"
#include "sessions/base64.hpp"
#include "sessions/save.hpp"
#include "sessions/support.hpp"
#include "support/audio_fixtures.hpp"
#include "wt_parser/wt_bytes.hpp"

#include <sodium.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;
using session_test::Json;

namespace {

constexpr std::size_t kMaxSeed = 64 * 1024;
// Set by main before the first call of seed().
fs::path g_out;
int g_written = 0;

// Writes one corpus file, target/name. Exactly 65536 bytes still pass; one more ends the whole run
// with status 1, so an oversized seed cannot go unnoticed. A name used twice within a target
// overwrites the earlier file, yet g_written counts both.
void seed(const std::string& target, const std::string& name, const std::string& bytes) {
    if (bytes.size() > kMaxSeed) {
        std::fprintf(stderr, "fuzz-seeds: %s/%s is %zu bytes, above the 64 KiB limit\n", target.c_str(), name.c_str(),
                     bytes.size());
        std::exit(1);
    }
    fs::create_directories(g_out / target);
    std::ofstream(g_out / target / name, std::ios::binary) << bytes;
    ++g_written;
}

std::string as_string(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// A file that cannot be opened reads as an empty string, without an error.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Default-valued records as JSON, by record name.
std::map<std::string, std::string> record_examples() {
    std::map<std::string, std::string> out;
    std::apply(
        [&](auto... r) {
            auto add = [&](auto v) {
                using T = decltype(v);
                // Types without a Record name have no key to be stored under and are left out.
                if constexpr (requires { core::json::Record<T>::name; })
                    out[std::string(core::json::Record<T>::name)] = core::json::to_json(v);
            };
            (add(r), ...);
        },
        tests::fuzz::RecordTypes{});
    // These three replace a default stored under the same name, so they have to come after the
    // loop. The filled values then reach both records_seeds and the command arguments.
    out["SessionSettings"] = session_test::settings_json().dump();
    out["SessionSavePayload"] = session_test::payload_json().dump();
    out["AnalysisResult"] = session_test::analysis_json(2).dump();
    return out;
}

void json_text_seeds() {
    seed("json_text", "settings", session_test::settings_json().dump(2));
    seed("json_text", "analysis", session_test::analysis_json(4).dump());
    seed("json_text", "payload", session_test::payload_json().dump());
    // Holds the largest unsigned and the smallest signed 64-bit integer, a subnormal double
    // (1e-320) and a surrogate pair. The raw string keeps the backslashes, so the escapes reach
    // the file as JSON text.
    seed("json_text", "scalars",
         R"([null,true,false,0,-1,18446744073709551615,-9223372036854775808,1.5e308,1e-320,"\u00e9\ud83d\ude00\n"])");
    // Repeats a key at both levels: "a" in the outer object, "c" in the inner one.
    seed("json_text", "duplicates", R"({"a":1,"b":{"c":[],"c":{}},"a":2})");
    seed("json_text", "trailing", "{\"a\":1}\n  x");
    // 127 arrays nested in each other, the innermost one empty.
    seed("json_text", "deep", std::string(127, '[') + std::string(127, ']'));
}

void records_seeds() {
    const auto examples = record_examples();
    // Position in RecordTypes, written as the first byte of each seed. Reordering that tuple
    // changes the byte for the types that move, and the literal 18 in the last seed here does not
    // follow.
    std::size_t index = 0;
    std::apply(
        [&](auto... r) {
            auto add = [&](auto v) {
                using T = decltype(v);
                // A single byte, so positions up to 255 stay distinct.
                const std::string lead(1, static_cast<char>(index));
                std::string name = "type-" + std::to_string(index);
                if constexpr (requires { core::json::Record<T>::name; }) {
                    name = std::string(core::json::Record<T>::name);
                    auto it = examples.find(name);
                    // Adds a filled seed only where the example differs from the default value;
                    // otherwise it would have the same bytes as the plain seed written next.
                    if (it != examples.end() && it->second != core::json::to_json(v))
                        seed("records", name + "-filled", lead + it->second);
                }
                seed("records", name, lead + core::json::to_json(v));
                seed("records", name + "-pretty", lead + core::json::to_json_pretty(v));
                // Advances for unnamed types too, which keeps the byte equal to the tuple
                // position.
                ++index;
            };
            (add(r), ...);
        },
        tests::fuzz::RecordTypes{});
    // A target other than the default, in both tagged forms.
    seed("records", "MidiTarget-layer-rate", std::string(1, 18) + R"({"slot":2,"kind":"layerRate"})");
}

// A value of the described argument type, for an argument object that reads.
std::string example_for(const std::string& type, const std::map<std::string, std::string>& records) {
    if (type == "text") return "\"a.wav\"";
    if (type == "f32" || type == "f64") return "0.5";
    if (type == "boolean") return "true";
    if (type == "u8" || type == "u16" || type == "u32" || type == "u64" || type == "i64") return "1";
    if (type == "json") return "{}";
    if (type == "point") return "[0.25,0.75]";
    if (type == "point list") return "[[0.0,1.0]]";
    // The prefix is 8 characters long, and what follows is resolved by the same rules: "list of
    // f32" becomes [0.5], and "list of list of f32" becomes [[0.5]].
    if (type.rfind("list of ", 0) == 0) return "[" + example_for(type.substr(8), records) + "]";
    auto it = records.find(type);
    // Record types take their JSON from the examples. A type that is not known here becomes null,
    // so a new argument type in the command table still gives well-formed JSON, but needs a case
    // above to get a real value.
    return it != records.end() ? it->second : "null";
}

void command_args_seeds() {
    const auto records = record_examples();
    for (const lib::CommandInfo* info : lib::command_table()) {
        const std::string name(info->name);
        std::string args = "{";
        for (const auto& a : info->describe()) {
            // Beyond the opening brace something has been added, so a comma is due. A command
            // without arguments ends up as {}.
            if (args.size() > 1) args += ",";
            args += "\"" + a.key + "\":" + example_for(a.type, records);
        }
        args += "}";
        // The command name stands on the first line and the argument object after it. A command
        // foo with one text argument p gives foo, a line break, then {"p":"a.wav"}.
        seed("command_args", name, name + "\n" + args);
    }
}

void pcm_header_seeds() {
    using namespace tests::support;
    const auto mono = ramp(64, 1);
    const auto stereo = sine(48, 2, 440.0, 44100.0);
    seed("pcm_header", "wav-16-mono", as_string(make_wav({44100, 1, 16}, mono)));
    seed("pcm_header", "wav-24-stereo", as_string(make_wav({48000, 2, 24}, stereo)));
    seed("pcm_header", "wav-f32", as_string(make_wav({96000, 1, 32, true}, mono)));
    seed("pcm_header", "rifx-32", as_string(make_wav({22050, 2, 32, false, true}, stereo)));
    WavOptions odd;
    // Three bytes make an odd chunk length. RIFF chunks start at even offsets, so a reader must
    // allow for a pad byte before it finds the next chunk.
    odd.chunks_before_fmt.push_back({"LIST", {1, 2, 3}});
    odd.chunks_before_data.push_back({"fact", {0, 0, 0, 0}});
    // More than the samples fill: 64 mono samples of 16 bits take 128 bytes.
    odd.data_size = 4096;
    seed("pcm_header", "wav-chunks-long-data", as_string(make_wav({44100, 1, 16}, mono, odd)));
    seed("pcm_header", "aiff-16", as_string(make_aiff({44100, 2, 16}, stereo)));
    AiffOptions aifc;
    aifc.aifc = true;
    aifc.compression = "fl32";
    aifc.ssnd_offset = 4;
    seed("pcm_header", "aifc-fl32", as_string(make_aiff({48000, 1, 32, true}, mono, aifc)));
    AiffOptions declared;
    // Sets a frame count of a million over the same short ramp, so the count in the header and the
    // sound data disagree.
    declared.comm_frames = 1000000;
    declared.chunks_before_comm.push_back({"NAME", {'x'}});
    seed("pcm_header", "aiff-frames-declared", as_string(make_aiff({8000, 1, 24}, mono, declared)));
}

void wavetable_seeds() {
    using namespace tests::wt;
    std::vector<float> samples;
    // Four frames of 64 samples, each a ramp from -1 (k % 64 = 0) up to 0.96875 (63 / 32 - 1).
    for (int k = 0; k < 4 * 64; ++k) samples.push_back(static_cast<float>(k % 64) / 32.0f - 1.0f);
    const Bytes floats = vawt_floats(64, 4, samples);
    seed("wavetable", "vawt-floats", as_string(floats));
    Bytes ints = vawt_header(32, 2, 4);
    // 64 values are the 2 frames of 32 announced in the header. They run from -16384 to 63 * 512 -
    // 16384 = 15872, well inside the 16-bit range.
    for (int k = 0; k < 64; ++k) append_i16(ints, static_cast<std::int16_t>(k * 512 - 16384));
    seed("wavetable", "vawt-int16", as_string(ints));
    Bytes wtb = wtb_header(2, 16, 32);
    for (int k = 0; k < 32; ++k) append_f32(wtb, static_cast<float>(k) / 32.0f);
    seed("wavetable", "wtb", as_string(wtb));
    Bytes wtb_offset = wtb_header(1, 8, 8, 96);
    // Zeros fill the gap up to byte 96, the offset given to wtb_header, so the eight samples
    // appended next begin exactly there.
    wtb_offset.resize(96, 0);
    for (int k = 0; k < 8; ++k) append_f32(wtb_offset, 0.5f);
    seed("wavetable", "wtb-offset", as_string(wtb_offset));
}

void archive_seeds(const fs::path& scratch) {
    const std::string wav = (scratch / "a.wav").string();
    // Both files must exist before the sessions are saved, because the full payload refers to them
    // by path.
    session_test::write_file(wav, session_test::wav_bytes(256, 44100, 1));
    const std::string table = (scratch / "t.wav").string();
    session_test::write_file(table, session_test::wav_bytes(64, 48000, 1, 7));

    Json empty = session_test::payload_json();
    // A deep copy: the fields added below do not show up in the empty payload.
    Json full = empty;
    // One pair of braces more than for "window" below. nlohmann/json turns a list of key and value
    // pairs into an object, so the extra pair makes this an array with one object in it.
    full["sources"] = {{{"slot", 0},
                        {"path", wav},
                        {"analysis", session_test::analysis_json(3)},
                        {"overview", {0.5, -0.5, 0.25, -0.25}},
                        {"overview_bins", 2},
                        {"waveform_thumbnail", sessions::bytes_to_svg_data_url("<svg/>")}}};
    full["window"] = {{"window_table_path", table},
                      {"window_thumbnail", sessions::bytes_to_svg_data_url("<svg>w</svg>")},
                      {"window_plot_frames", {sessions::bytes_to_svg_data_url("<svg>1</svg>")}}};
    full["thumbnails"] = {{{"name", "card.png"}, {"data_url", "data:image/png;base64,iVBORw0KGgo="}}};
    full["postcards"] = {session_test::postcard_json("p1")};

    int n = 0;
    // The order matters: the empty session becomes s0.tvx and the full one s1.tvx, which is opened
    // again below for its manifest.
    for (const Json* j : {&empty, &full}) {
        const fs::path out = scratch / ("s" + std::to_string(n) + ".tvx");
        auto saved = sessions::save_session(out.string(), session_test::payload_from(*j));
        if (!saved) {
            std::fprintf(stderr, "fuzz-seeds: save_session: %s\n", saved.error().c_str());
            std::exit(1);
        }
        seed("archive", n == 0 ? "session-empty" : "session-full", read_all(out));
        ++n;
    }
    // The same manifest stored under every compression method the reader takes.
    const std::string manifest = session_test::read_zip((scratch / "s1.tvx").string()).front().data;
    // In ZIP terms these are stored, deflate, bzip2 and Zstandard. The content comes from the
    // first entry of s1.tvx and is the same each time, so the four archives differ only in how it
    // is packed.
    for (uint16_t method : {0, 8, 12, 93}) {
        const fs::path out = scratch / ("m" + std::to_string(method) + ".zip");
        session_test::write_zip(out.string(), {{"manifest.json", manifest, method}});
        seed("archive", "manifest-method-" + std::to_string(method), read_all(out));
    }
}

void data_url_seeds() {
    seed("data_url", "svg", sessions::bytes_to_svg_data_url("<svg xmlns='http://www.w3.org/2000/svg'/>"));
    // The body is the 8-byte PNG signature alone, and the extension is in capitals.
    seed("data_url", "png", sessions::bytes_to_named_data_url("a.PNG", std::string("\x89PNG\r\n\x1a\n", 8)));
    seed("data_url", "plain-body", "data:text/plain,hello");
    seed("data_url", "plain-text", "<svg/>");
    // Two bytes encode to "YWI=", so the text ends in one fill character.
    seed("data_url", "base64-fill", sessions::base64_encode("ab"));
    // With two fill characters only the top 2 bits of the last letter count. R is 17, binary
    // 010001, so its low four bits are not zero as they should be; the regular spelling of the
    // same byte is "QQ==".
    seed("data_url", "base64-bad-last", "data:;base64,QR==");
}

void settings_seeds(const fs::path& scratch) {
    const fs::path file = scratch / "settings.json";
    platform::settings::Store store(file);
    store.set("theme", "dark");
    store.set("recent", nlohmann::json::array({"/a.wav", "/b c.aiff"}));
    store.set("window", {{"width", 1200}, {"height", 800.5}, {"maximized", false}});
    store.set("nothing", nullptr);
    // save() returns the error text, and an empty one means success.
    if (auto e = store.save(); !e.empty()) {
        std::fprintf(stderr, "fuzz-seeds: settings: %s\n", e.c_str());
        std::exit(1);
    }
    seed("settings_file", "store", read_all(file));
    seed("settings_file", "empty-object", "{}\n");
    seed("settings_file", "not-an-object", "[1,2]\n");
    // The doubled backslashes put JSON escapes into the file, not the characters themselves, and
    // the value is a surrogate pair.
    seed("settings_file", "unicode-key", "{\"\\u00e9t\\u00e9\":\"\\ud83d\\ude00\"}");
}

void midi_seeds() {
    // Puts the channel filter in front of the raw MIDI bytes. The vector is taken by value, so the
    // insertion changes only the copy.
    auto msg = [](uint8_t filter, std::vector<uint8_t> bytes) {
        bytes.insert(bytes.begin(), filter);
        return std::string(bytes.begin(), bytes.end());
    };
    seed("midi_bytes", "cc-omni", msg(16, {0xB3, 7, 100}));
    // The low nibble of a channel message's status byte is its channel, so filter 2 matches 0xB2.
    // The 16 used in most seeds is no channel at all, as a nibble ends at 15.
    seed("midi_bytes", "cc-filtered", msg(2, {0xB2, 74, 1}));
    // Here the filter is 0 but the status byte carries 3, so the two differ.
    seed("midi_bytes", "note-on-slot-3", msg(0, {0x93, 60, 90}));
    // MIDI treats a note-on with velocity 0 as a note-off.
    seed("midi_bytes", "note-on-zero-velocity", msg(16, {0x90, 60, 0}));
    seed("midi_bytes", "program", msg(16, {0xC0, 5}));
    // System real-time messages of one byte each: clock, clock, start, clock, stop.
    seed("midi_bytes", "clocks", msg(16, {0xF8, 0xF8, 0xFA, 0xF8, 0xFC}));
    seed("midi_bytes", "sysex", msg(16, {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}));
}

// minisign texts made with libsodium: a key file and a prehashed signature
// of `message`, as the updater reads them.
std::pair<std::string, std::string> minisign_texts(const std::string& message) {
    // sodium_init gives 1 when the library is already initialised, so only a negative result is a
    // failure.
    if (sodium_init() < 0) std::exit(1);
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    // The seed is fixed (every byte 7) and Ed25519 signing is deterministic, so each run writes
    // the same key and signatures and the corpus does not change between runs.
    crypto_sign_seed_keypair(pk, sk, std::vector<unsigned char>(crypto_sign_SEEDBYTES, 7).data());
    // The key id is stored with its low byte first, hence 0807060504030201 in the comment line of
    // the key text.
    const std::string id = "\x01\x02\x03\x04\x05\x06\x07\x08";
    auto b64 = [](const std::string& bytes) {
        std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                          sodium_base64_VARIANT_ORIGINAL);
        // The encoded length from libsodium includes the terminating zero, which must not end up
        // in the text.
        out.pop_back();
        return out;
    };
    // The encoded part is 2 + 8 + 32 = 42 bytes: algorithm, key id and public key. The key carries
    // "Ed", while the signature below carries "ED", which marks a prehashed message.
    const std::string key = "untrusted comment: minisign public key 0807060504030201\n" +
                            b64("Ed" + id + std::string(reinterpret_cast<char*>(pk), sizeof pk)) + "\n";
    unsigned char hash[64], sig[64], global[64];
    // The 64-byte BLAKE2b hash is what gets signed, not the message itself.
    crypto_generichash(hash, 64, reinterpret_cast<const unsigned char*>(message.data()), message.size(), nullptr, 0);
    crypto_sign_detached(sig, nullptr, hash, 64, sk);
    const std::string comment = "timestamp:1765800000\tfile:tarvix-1.0.27.tar.gz";
    // The second signature covers the first one's 64 raw bytes followed by the comment, without
    // the "trusted comment: " label. Changing either of them later would make it invalid.
    std::string signed_part(reinterpret_cast<char*>(sig), 64);
    signed_part += comment;
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(signed_part.data()),
                         signed_part.size(), sk);
    const std::string signature = "untrusted comment: signature from minisign secret key\n" +
                                  b64("ED" + id + std::string(reinterpret_cast<char*>(sig), 64)) +
                                  "\ntrusted comment: " + comment + "\n" +
                                  b64(std::string(reinterpret_cast<char*>(global), 64)) + "\n";
    return {key, signature};
}

// The first byte picks the status (0: 200, 1: 204, 2: 500, 3: 301).
void update_feed_seeds() {
    const auto [key, signature] = minisign_texts("package bytes");
    Json per_platform = {
        {"version", "1.0.27"},
        {"notes", "# Fixes\n\n- faster maps"},
        {"pub_date", "2026-12-01T10:00:00Z"},
        {"platforms",
         {{"linux-x86_64", {{"url", "https://updates.example/tarvix-1.0.27.tar.gz"}, {"signature", signature}}},
          {"darwin-x86_64", {{"url", "https://updates.example/t.tar.gz"}, {"signature", "x"}}}}}};
    Json top_level = {{"version", "2.0.0-rc.1"}, {"url", "https://updates.example/t.tar.gz"}, {"signature", signature}};
    // Built with a count because a string made from the literal "\0" would be empty, and the
    // leading status byte would be lost.
    seed("update_feed", "platforms", std::string(1, '\0') + per_platform.dump());
    seed("update_feed", "top-level", std::string(1, '\0') + top_level.dump());
    seed("update_feed", "same-version",
         std::string(1, '\0') + Json{{"version", "1.0.26"}, {"url", "https://a/p"}, {"signature", "s"}}.dump());
    // Only the status byte, with an empty body after it.
    seed("update_feed", "no-content", std::string(1, '\1'));
    seed("update_feed", "server-error", std::string(1, '\2') + "{}");
    seed("update_feed", "signature-text", std::string(1, '\0') + signature);
    seed("update_feed", "public-key-text", std::string(1, '\0') + key);
    // The whole key text, comment line included, is encoded once more.
    seed("update_feed", "public-key-base64", std::string(1, '\0') + sessions::base64_encode(key));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tarvix-fuzz-seeds <corpus folder>\n");
        return 2;
    }
    g_out = argv[1];
    const fs::path scratch = fs::temp_directory_path() / "tarvix-fuzz-seeds";
    // Clears what an earlier run left behind, since the exits on failure skip the clean-up at the
    // end. A missing folder is no error.
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    // Empties just these target folders, so seeds that are no longer written disappear while
    // anything else in the corpus folder stays. A new target has to be added here as well, or its
    // old seeds remain.
    for (const char* t : {"json_text", "records", "command_args", "pcm_header", "wavetable", "archive", "data_url",
                          "settings_file", "midi_bytes", "update_feed"})
        fs::remove_all(g_out / t);

    json_text_seeds();
    records_seeds();
    command_args_seeds();
    pcm_header_seeds();
    wavetable_seeds();
    archive_seeds(scratch);
    data_url_seeds();
    settings_seeds(scratch);
    midi_seeds();
    update_feed_seeds();

    fs::remove_all(scratch);
    std::printf("fuzz-seeds: %d seeds written under %s\n", g_written, g_out.c_str());
    return 0;
}
