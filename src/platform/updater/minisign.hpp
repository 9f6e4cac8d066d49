#pragma once
// minisign public keys and signatures, and the check of a file against them
// (Ed25519 with libsodium; "ED" signatures sign the BLAKE2b-512 of the file).
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace platform::updater {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false; // "ED": over the file's BLAKE2b-512
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;                     // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{}; // over signature + trusted comment
};

// A public key as the key line alone, as the two-line key file, or as the
// Base64 of that file.
core::Result<PublicKey> parse_public_key(std::string_view text);

// A signature as the four-line .minisig text or as the Base64 of it.
core::Result<Signature> parse_signature(std::string_view text);

// Checks the key id, the global signature over signature and trusted comment,
// and the signature of the file (streamed for "ED"). "" when all hold.
std::string verify_file(const PublicKey& key, const Signature& signature, const std::filesystem::path& file);

} // namespace platform::updater
