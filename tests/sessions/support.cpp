/*
 * Builds the inputs of the session tests and reads back what they produce. The JSON builders
 * return full records that a test can alter before payload_from turns them into the typed payload.
 * write_zip lays out an archive byte by byte, while read_zip goes through libzip, so reading does
 * not depend on the writing code. set_declared_size and add_aliases edit an archive already on
 * disk; both find its directory through central_records, which relies on the layout that write_zip
 * leaves at the end of the file.
 */
#include "support.hpp"

#include <bzlib.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace session_test {

// The result is an ordered_json, so a dump keeps the keys in the order written here. payload_json
// embeds this record unchanged.
Json settings_json() {
    return Json::parse(R"({
      "analysis_params":{"window_size":1024,"hop_size":512,"fft_size":1024,"novelty_kernel":3,
                         "novelty_filter":1,"novelty_threshold":0.5,"min_slice_length":2},
      "pre_normalize":false,"play_mode":"cloud","looping":true,"loop_mode":"forward",
      "cloud_density":0.5,"cloud_cost":1,"cloud_iris":0.2,"output_atten_db":-3.5,
      "spatialisation":"asFile","random_pans":[],"snap_to_grid":false,"grid_bpm":120,
      "contour_follow":false,"contour_follow_bpm":30,"contour_follow_bounds_mode":"viewport",
      "window_morph":0,"window_duration":0.1,"window_duration_deviation":0,
      "use_segment_duration":false,"window_table_is_morphable":false,
      "muted_slots":[false,false,false,false],"slot_attenuations":[1,0.5,1,1]})");
}

// Every array gets one entry per segment, so their lengths agree. Segment k spans 1000 positions:
// k = 2 gives start 2000 and end 2999.
Json analysis_json(int segments) {
    // Each value starts as an explicit array because a default Json is null, and zero segments
    // would then give null instead of [].
    Json segs = Json::array(), features = Json::array(), points = Json::array(), positions = Json::array(),
         novelty = Json::array(), rms = Json::array();
    for (int k = 0; k < segments; ++k) {
        segs.push_back({{"start", k * 1000}, {"end", k * 1000 + 999}});
        Json f = Json::array();
        // For k = 2 and j = 3 this is 0.3 + 0.02 + 0.0000001 = 0.3200001; the last term keeps the
        // features from being short decimals.
        for (int j = 0; j < 18; ++j) f.push_back(0.1 * j + 0.01 * k + 1e-7);
        features.push_back(f);
        points.push_back({std::sin(k * 0.3), std::cos(k * 0.7)});
        positions.push_back(k / 10.0);
        novelty.push_back(0.3333333 * k);
        rms.push_back(0.05 * k);
    }
    return {{"segments", segs},       {"features", features}, {"points", points},
            {"positions", positions}, {"novelty", novelty},   {"rms", rms}};
}

// The slot lists hold one element here against four in settings_json, and the oversampling text
// has spaces around it, so code reading this record meets short lists and padded text.
Json realtime_json() {
    return Json::parse(R"({
      "play_mode":"oneLoop","looping":true,"loop_mode":"pingpong","cloud_density":0.3,"cloud_cost":2,
      "cloud_iris":0.4,"spatialisation":"xPos","random_pans":[0.1,-0.2],"snap_to_grid":true,"grid_bpm":98.5,
      "contour_follow":true,"contour_follow_bpm":12,"contour_follow_bounds_mode":"analysis",
      "contour_follow_rate_mode":"fast","plasma_seed":0.9,"oversampling_mode":" 2x ","limiter_enabled":false,
      "window_morph":0.25,"window_duration":0.2,"use_segment_duration":true,"window_duration_deviation":0.1,
      "output_atten_db":-6,"stereo_width":1.5,"muted_slots":[true],"slot_attenuations":[0.5],
      "layer_rates":[0.5,0.5,0.75,1]})");
}

// nlohmann turns a brace list into an object only if each item is a pair that starts with a
// string, so pin_position stays an array of two numbers. The timestamp needs the 64-bit suffix
// type because it does not fit in 32 bits.
Json postcard_json(const std::string& id) {
    return {{"id", id},
            {"label", "Postcard 10:00"},
            {"timestamp", 1700000000000ull},
            {"pin_position", {12.5, -3}},
            {"viewport", {{"offset_x", 1}, {"offset_y", 2}, {"zoom", 1.5}, {"min_zoom", 0.5}, {"max_zoom", 8}}},
            {"thumbnail_name", "postcard_" + id + ".png"}};
}

// The two nullptr values produce keys that are present with the value null, which differs from
// leaving the keys out.
Json payload_json() {
    return {{"settings", settings_json()},
            {"sources", Json::array()},
            {"window",
             {{"window_table_path", nullptr}, {"window_thumbnail", nullptr}, {"window_plot_frames", Json::array()}}},
            {"thumbnails", Json::array()}};
}

// Goes through text and from_value_text, so a fixture is parsed and checked like an incoming
// argument. A record that does not parse throws with the reader's message, which ends the test at
// its setup.
sessions::SessionSavePayload payload_from(const Json& j) {
    auto r = from_value_text<sessions::SessionSavePayload>(j.dump());
    if (!r) throw std::runtime_error("payload: " + r.error());
    return std::move(r).value();
}

TempDir::TempDir() {
    // mkdtemp overwrites the six X characters in place, so the string must be writable and path is
    // taken from it only afterwards.
    std::string base = std::filesystem::temp_directory_path().string() + "/tarvix-session-test-XXXXXX";
    if (!::mkdtemp(base.data())) throw std::runtime_error("mkdtemp failed");
    path = base;
}
// Owner rights are added back first, because a test that made the folder read-only would otherwise
// keep its contents from being removed. The error_code overloads report failures without throwing,
// which a destructor must not do.
TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path, ec);
}

// Writes a 44-byte header followed by interleaved samples. The same arguments give the same bytes,
// and another seed changes only the noise.
std::string wav_bytes(uint32_t frames, uint32_t rate, uint16_t channels, uint32_t seed) {
    std::string out;
    const auto put = [&](uint32_t v, int n) {
        for (int k = 0; k < n; ++k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
    };
    // Two bytes per sample: 100 stereo frames give 400 data bytes, a RIFF size of 436 and a file
    // of 444 bytes.
    const uint32_t data = frames * channels * 2;
    out += "RIFF";
    put(36 + data, 4);
    out += "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(channels, 2);
    put(rate, 4);
    put(rate * channels * 2, 4);
    put(channels * 2, 2);
    put(16, 2);
    out += "data";
    put(data, 4);
    uint32_t state = seed;
    for (uint32_t f = 0; f < frames; ++f) {
        for (uint16_t c = 0; c < channels; ++c) {
            // The generator steps once per sample, not per frame, so each channel gets its own
            // noise. Unsigned overflow wraps, which the sequence relies on.
            state = state * 1664525u + 1013904223u;
            // Dropping the low 8 bits leaves 24, and dividing by 2^24 gives a value from -0.5 up
            // to but not including 0.5.
            const double noise = static_cast<double>(state >> 8) / 16777216.0 - 0.5;
            // Adding c shifts each channel by one radian, so the channels differ. The sum stays
            // within 0.55, and 0.55 * 32000 = 17600 fits in 16 bits.
            const double v = 0.5 * std::sin(2 * M_PI * 220.0 * f / rate + c) + 0.1 * noise;
            put(static_cast<uint16_t>(static_cast<int16_t>(v * 32000)), 2);
        }
    }
    return out;
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

namespace {
// Writes the low byte first, as ZIP fields require, and drops bits above the lowest 16.
void put16(std::string& s, uint32_t v) {
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
void put32(std::string& s, uint32_t v) {
    for (int k = 0; k < 4; ++k) s += char((v >> (8 * k)) & 0xFF);
}

// Returns the bare stream that follows a local header. A method other than 0, 12 or 93 falls
// through to deflate, while write_zip still records the number it was given.
std::string compress(const std::string& data, uint16_t method) {
    if (method == 0) return data;
    if (method == 93) {
        std::string out(ZSTD_compressBound(data.size()), '\0');
        out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
        return out;
    }
    if (method == 12) {
        // bzip2 asks for room of one percent more than the input plus 600 bytes. len goes in as
        // the capacity and comes back as the size used, hence the resize.
        unsigned int len = static_cast<unsigned int>(data.size() * 1.02 + 600);
        std::string out(len, '\0');
        BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(data.data()),
                                 static_cast<unsigned int>(data.size()), 9, 0, 0);
        out.resize(len);
        return out;
    }
    z_stream z{};
    // Negative window bits select raw deflate, without the zlib header and checksum that a ZIP
    // entry must not contain.
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // The bound is large enough for a single Z_FINISH call to complete the stream.
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}
} // namespace

// Each entry goes to file as header, name and data, while its directory record collects in cd. The
// directory can then be appended in one piece once all local offsets are known.
void write_zip(const std::string& path, const std::vector<ZipEntry>& entries) {
    std::string file, cd;
    for (const ZipEntry& e : entries) {
        const std::string packed = compress(e.data, e.method);
        // The checksum covers the uncompressed bytes, as ZIP defines it.
        uint32_t crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
        // XOR with a nonzero constant gives a different checksum for any input, and both headers
        // carry the same wrong value.
        if (e.damage_crc) crc ^= 0x1234;
        // ZIP stores the version needed to extract as ten times its number, so 63 means 6.3.
        const uint16_t version = e.method == 93 ? 63 : (e.method == 12 ? 46 : 20);
        // Taken before the header is appended, since the directory must point at the header's
        // first byte.
        const uint32_t offset = static_cast<uint32_t>(file.size());
        put32(file, 0x04034b50);
        put16(file, version);
        put16(file, 0);
        put16(file, e.method);
        put16(file, 0);
        // A fixed DOS date, 1 January 1980, so the archive bytes do not depend on the clock.
        put16(file, 0x21);
        put32(file, crc);
        put32(file, static_cast<uint32_t>(packed.size()));
        put32(file, static_cast<uint32_t>(e.data.size()));
        put16(file, static_cast<uint32_t>(e.name.size()));
        put16(file, 0);
        file += e.name;
        file += packed;
        put32(cd, 0x02014b50);
        // The high byte 3 names Unix as the host, which makes readers take the upper half of the
        // external attributes as a file mode.
        put16(cd, (3 << 8) | version);
        put16(cd, version);
        put16(cd, 0);
        put16(cd, e.method);
        put16(cd, 0);
        put16(cd, 0x21);
        put32(cd, crc);
        put32(cd, static_cast<uint32_t>(packed.size()));
        put32(cd, static_cast<uint32_t>(e.data.size()));
        put16(cd, static_cast<uint32_t>(e.name.size()));
        put16(cd, 0);
        put16(cd, 0);
        put16(cd, 0);
        put16(cd, 0);
        // The mode of a regular file, rw-r--r--, in the upper 16 bits.
        put32(cd, 0100644u << 16);
        put32(cd, offset);
        cd += e.name;
    }
    const uint32_t cd_offset = static_cast<uint32_t>(file.size());
    file += cd;
    // The zero comment length written last makes this record exactly 22 bytes, which
    // central_records and add_aliases count on.
    put32(file, 0x06054b50);
    put16(file, 0);
    put16(file, 0);
    put16(file, static_cast<uint32_t>(entries.size()));
    put16(file, static_cast<uint32_t>(entries.size()));
    put32(file, static_cast<uint32_t>(cd.size()));
    put32(file, cd_offset);
    put16(file, 0);
    write_file(path, file);
}

std::vector<ZipEntry> read_zip(const std::string& path) {
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (!za) throw std::runtime_error("zip_open failed");
    std::vector<ZipEntry> out;
    const zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t k = 0; k < n; ++k) {
        zip_stat_t st;
        zip_stat_index(za, static_cast<zip_uint64_t>(k), 0, &st);
        zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(k), 0);
        std::string data;
        if (f) { // libzip cannot open every method (Zstandard); such entries read as empty
            data.resize(st.size);
            if (st.size > 0) zip_fread(f, data.data(), st.size);
            zip_fclose(f);
        }
        // The entry copies the name, which libzip owns and releases with the archive.
        out.push_back({st.name, data, st.comp_method});
    }
    zip_discard(za);
    return out;
}

// Returns an empty string if the shell cannot be started; the exit status of the command is not
// passed on.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

} // namespace session_test

namespace session_test {
namespace {

// Starts at the highest byte: 78 56 34 12 reads as 0x12345678. The unsigned cast stops bytes above
// 0x7F from being sign-extended.
uint32_t get32(const std::string& s, std::size_t at) {
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(s[at + k]);
    return v;
}
uint16_t get16(const std::string& s, std::size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
}
void set32(std::string& s, std::size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) s[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

// at is the offset of a directory record in the file, and length covers its 46 fixed bytes plus
// the name, extra field and comment.
struct CentralRecord {
    std::size_t at;
    std::size_t length;
    std::string name;
};

// Needs a file of at least 22 bytes with no archive comment, because it looks for the end record
// only at that distance from the end.
std::vector<CentralRecord> central_records(const std::string& file) {
    const std::size_t end = file.size() - 22;
    if (get32(file, end) != 0x06054b50) throw std::runtime_error("end record not found");
    std::vector<CentralRecord> out;
    std::size_t at = get32(file, end + 16);
    for (uint16_t k = 0; k < get16(file, end + 10); ++k) {
        // The three variable lengths decide where the next record starts: a five-letter name with
        // no extra field or comment makes a record of 51 bytes.
        const std::size_t n = get16(file, at + 28), m = get16(file, at + 30), c = get16(file, at + 32);
        out.push_back({at, 46 + n + m + c, file.substr(at + 46, n)});
        at += 46 + n + m + c;
    }
    return out;
}

} // namespace

// Only the declared sizes change; the packed data and checksum stay. The first entry of that name
// is edited, and an unknown name throws before anything is written.
void set_declared_size(const std::string& path, const std::string& name, uint32_t size) {
    std::string file = read_file(path);
    for (const CentralRecord& r : central_records(file)) {
        if (r.name != name) continue;
        set32(file, r.at + 24, size);
        // Offset 42 of the directory record leads to the local header, whose own uncompressed size
        // sits at 22.
        set32(file, get32(file, r.at + 42) + 22, size);
        write_file(path, file);
        return;
    }
    throw std::runtime_error("no entry " + name);
}

// Local headers and data stay where they are, so existing offsets remain valid; only the directory
// and end record are rebuilt. Each target must name exactly one entry, because the new count adds
// one per pair.
void add_aliases(const std::string& path, const std::vector<std::pair<std::string, std::string>>& alias_of_target) {
    std::string file = read_file(path);
    const auto records = central_records(file);
    const std::size_t cd_at = get32(file, file.size() - 22 + 16);
    std::string cd = file.substr(cd_at, file.size() - 22 - cd_at);
    for (const auto& [alias, target] : alias_of_target) {
        for (const CentralRecord& r : records) {
            if (r.name != target) continue;
            // The copied fixed part keeps the method, checksum, sizes and local offset of the
            // target. Only the name length is replaced, and the extra and comment lengths are
            // cleared because those bytes are not copied.
            std::string rec = file.substr(r.at, 46);
            rec[28] = static_cast<char>(alias.size() & 0xFF);
            rec[29] = static_cast<char>(alias.size() >> 8);
            rec[30] = rec[31] = rec[32] = rec[33] = 0;
            cd += rec + alias;
        }
    }
    const uint16_t count = static_cast<uint16_t>(records.size() + alias_of_target.size());
    std::string out = file.substr(0, cd_at) + cd;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, count);
    put16(out, count);
    put32(out, static_cast<uint32_t>(cd.size()));
    put32(out, static_cast<uint32_t>(cd_at));
    put16(out, 0);
    write_file(path, out);
}

} // namespace session_test
