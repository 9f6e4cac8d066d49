/*
 * Reads minisign public keys and signatures and checks a file against them with libsodium. The
 * parsers accept the file text or its Base64, check line count, prefixes and exact decoded sizes,
 * and only then copy fixed-size fields out. verify_file takes the parsed values and compares key
 * ids, then checks the signature over the trusted comment, then the one over the package. The
 * package is either hashed in blocks or mapped whole, as the signature's algorithm letter demands.
 * Errors come back as text, and an empty text from verify_file means that every check passed.
 */
#include "platform/updater/minisign.hpp"

#include <cstring>
#include <fstream>
#include <vector>

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kMaxText = 4096; // a key or signature text is a few hundred bytes

bool sodium_ready() {
    // sodium_init returns 1 when it was already done, so only a negative value is failure. The
    // static runs it once, even with several threads calling.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The buffer is never too small: 56 characters give room for 45 bytes, and at most 42 are needed.
// Spaces and line breaks are skipped; with no end pointer passed, libsodium fails on anything left
// undecoded. Empty text succeeds with no bytes, so callers must check the size.
std::vector<std::uint8_t> base64(std::string_view text, bool& ok) {
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t n = 0;
    ok = sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \r\n\t", &n, nullptr,
                           sodium_base64_VARIANT_ORIGINAL) == 0;
    out.resize(ok ? n : 0);
    return out;
}

// Returns views into `text`, which must outlive them. Handles CRLF endings and drops blank lines
// at the end, but keeps inner ones, so they still count against the expected number of lines.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

// The text itself when it starts like a minisign file, else its Base64 decoding.
core::Result<std::string> as_file_text(std::string_view text, const char* what) {
    if (text.size() > kMaxText) return core::err(std::string(what) + " is too long");
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\r'))
        text.remove_prefix(1);
    // Only the first line's prefix decides the form; callers check the rest, also after decoding.
    if (text.substr(0, kUntrusted.size()) == kUntrusted) return std::string(text);
    bool ok = false;
    auto bytes = base64(text, ok);
    if (!ok) return core::err(std::string(what) + " is neither minisign text nor its Base64");
    return std::string(bytes.begin(), bytes.end());
}

// The length comes from the destination, so `from` must hold at least N more bytes; the parsers
// check the decoded size before calling.
template <std::size_t N>
void copy_to(std::array<std::uint8_t, N>& out, const std::uint8_t* from) {
    std::memcpy(out.data(), from, N);
}

std::string hex_id(const std::array<std::uint8_t, 8>& id) {
    // minisign prints the id as a little-endian 64-bit number.
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    // Goes from the last byte to the first: an id ending in the bytes 0x2B, 0x1A prints as 1A2B
    // followed by the rest.
    for (int i = 7; i >= 0; --i) {
        s += digits[id[i] >> 4];
        s += digits[id[i] & 15];
    }
    return s;
}

// BLAKE2b-512 of the file, read in blocks.
std::string file_hash(const std::filesystem::path& file, std::array<std::uint8_t, 64>& hash) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return "cannot read the update package";
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, hash.size());
    std::vector<char> block(std::size_t{1} << 20);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        // The last read is usually short and sets the fail bit along with end of file, yet its
        // bytes still have to be hashed.
        const std::streamsize n = in.gcount();
        if (n > 0)
            crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(block.data()), std::size_t(n));
    }
    // Tells a real read error from the normal end of file; without it, a partial hash would look
    // like a bad signature.
    if (in.bad()) return "cannot read the update package";
    crypto_generichash_final(&state, hash.data(), hash.size());
    return {};
}

// A legacy signature covers the whole file: mapped, not copied.
std::string verify_whole_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "cannot read the update package";
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return "cannot read the update package";
    }
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    // mmap refuses a length of zero, so an empty file is checked through a pointer to a dummy byte
    // with size 0. The mapping stays valid after the descriptor is closed.
    void* map = size ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
    ::close(fd);
    if (size && map == MAP_FAILED) return "cannot read the update package";
    static const unsigned char empty = 0;
    const auto* bytes = size ? static_cast<const unsigned char*>(map) : &empty;
    const bool good = crypto_sign_verify_detached(sig.signature.data(), bytes, size, key.key.data()) == 0;
    if (size) ::munmap(map, size);
    return good ? "" : "the update package's signature does not match";
}

} // namespace

core::Result<PublicKey> parse_public_key(std::string_view text) {
    // Declared out here because `key_line` may point into it until the decoding below.
    std::string file;
    std::string_view key_line = text;
    // A bare key line is 42 bytes, which is 56 Base64 characters; longer or multi-line text must
    // be a whole key file, plain or encoded.
    if (text.find('\n') != std::string_view::npos || text.size() > 60) {
        auto decoded = as_file_text(text, "the update public key");
        if (!decoded) return std::move(decoded).take_error();
        file = std::move(*decoded);
        const auto l = lines(file);
        if (l.size() != 2 || l[0].substr(0, kUntrusted.size()) != kUntrusted)
            return core::err("the update public key is not a minisign public-key file");
        key_line = l[1];
    }
    bool ok = false;
    const auto bytes = base64(key_line, ok);
    // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the Ed25519 key, hence the
    // offsets 2 and 10.
    if (!ok || bytes.size() != 42 || bytes[0] != 'E' || bytes[1] != 'd')
        return core::err("the update public key is not an Ed25519 minisign key");
    PublicKey key;
    copy_to(key.key_id, bytes.data() + 2);
    copy_to(key.key, bytes.data() + 10);
    return key;
}

core::Result<Signature> parse_signature(std::string_view text) {
    auto decoded = as_file_text(text, "the update signature");
    if (!decoded) return std::move(decoded).take_error();
    const std::string file = std::move(*decoded);
    const auto l = lines(file);
    // The four lines are the untrusted comment, the signature, the trusted comment and the global
    // signature. Blank lines in between make the count wrong and are refused.
    if (l.size() != 4 || l[0].substr(0, kUntrusted.size()) != kUntrusted || l[2].substr(0, kTrusted.size()) != kTrusted)
        return core::err("the update signature is not a minisign signature");
    bool ok = false;
    const auto sig = base64(l[1], ok);
    // The 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature. "Ed" signs
    // the file itself and "ED" its BLAKE2b-512 hash.
    if (!ok || sig.size() != 74 || sig[0] != 'E' || (sig[1] != 'd' && sig[1] != 'D'))
        return core::err("the update signature is not an Ed25519 minisign signature");
    const auto global = base64(l[3], ok);
    if (!ok || global.size() != 64) return core::err("the update signature's global signature is malformed");
    Signature s;
    s.prehashed = sig[1] == 'D';
    copy_to(s.key_id, sig.data() + 2);
    copy_to(s.signature, sig.data() + 10);
    // Kept without its prefix, because the global signature covers only the text after it.
    s.trusted_comment = std::string(l[2].substr(kTrusted.size()));
    copy_to(s.global_signature, global.data());
    return s;
}

std::string verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& file) {
    if (!sodium_ready()) return "the signature library cannot start";
    // Gives a clear message for a wrong key; the proof itself comes from the signature checks
    // below.
    if (sig.key_id != key.key_id)
        return "the update is signed with key " + hex_id(sig.key_id) + ", not the configured key " + hex_id(key.key_id);
    // The global signature covers the 64 signature bytes followed by the trusted comment, in this
    // order, which ties the comment to this one signature.
    std::vector<unsigned char> global(sig.signature.begin(), sig.signature.end());
    global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
        return "the update signature's trusted comment does not match its global signature";
    if (!sig.prehashed) return verify_whole_file(key, sig, file);
    std::array<std::uint8_t, 64> hash{};
    if (std::string e = file_hash(file, hash); !e.empty()) return e;
    // For a prehashed signature the signed message is the 64-byte hash, not the file's content.
    if (crypto_sign_verify_detached(sig.signature.data(), hash.data(), hash.size(), key.key.data()) != 0)
        return "the update package's signature does not match";
    return {};
}

} // namespace platform::updater
