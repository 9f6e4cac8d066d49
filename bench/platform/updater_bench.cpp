// The update package's signature check over a 100 MB file: the streamed
// BLAKE2b-512 of a prehashed signature, and a legacy one over the mapped file.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include <sodium.h>

#include "platform/updater/minisign.hpp"

namespace {

namespace fs = std::filesystem;
using platform::updater::PublicKey;
using platform::updater::Signature;

constexpr std::size_t kFileBytes = std::size_t{100} << 20;

// Holds one file on disk with two valid signatures by the same key, one over its hash and one over
// its full contents.
struct Fixture {
    fs::path file;
    PublicKey key;
    Signature prehashed, legacy;
    Fixture() {
        // Has to come before the other libsodium calls; a negative result means the library could
        // not be set up.
        if (sodium_init() < 0) std::abort();
        file = fs::temp_directory_path() / ("tarvix-bench-package-" + std::to_string(::getpid()));
        std::vector<unsigned char> bytes(kFileBytes);
        // The fixed seed gives the same file contents on every run, though the key pair is new
        // each time.
        std::mt19937 rng(1);
        for (auto& b : bytes) b = static_cast<unsigned char>(rng());
        // The temporary stream is closed at the end of this statement, so the file is flushed
        // before it is verified.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        unsigned char sk[crypto_sign_SECRETKEYBYTES];
        crypto_sign_keypair(key.key.data(), sk);
        key.key_id = {1, 2, 3, 4, 5, 6, 7, 8};
        unsigned char hash[64];
        crypto_generichash(hash, 64, bytes.data(), bytes.size(), nullptr, 0);
        // Signs twice, and the order matters: the global signature covers the first signature's 64
        // bytes followed by the trusted comment, 75 bytes here.
        auto finish = [&](Signature& s, const unsigned char* message, std::size_t size) {
            s.key_id = key.key_id;
            s.trusted_comment = "timestamp:1";
            crypto_sign_detached(s.signature.data(), nullptr, message, size, sk);
            std::string global(reinterpret_cast<const char*>(s.signature.data()), 64);
            global += s.trusted_comment;
            crypto_sign_detached(s.global_signature.data(), nullptr,
                                 reinterpret_cast<const unsigned char*>(global.data()), global.size(), sk);
        };
        prehashed.prehashed = true;
        // Signs only the 64-byte hash, where the legacy signature below covers all the file's
        // bytes.
        finish(prehashed, hash, 64);
        finish(legacy, bytes.data(), bytes.size());
    }
    ~Fixture() { fs::remove(file); }
};

// Built on the first call and shared by both benchmarks, which call it before their timed loops.
// It is destroyed at normal program exit, which removes the file.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_VerifyPrehashed100MB(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        // An empty string means the signature was accepted; a failed check marks the run as an
        // error, so its time is not taken for a valid one.
        const std::string error = platform::updater::verify_file(f.key, f.prehashed, f.file);
        if (!error.empty()) state.SkipWithError(error.c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_VerifyPrehashed100MB)->Unit(benchmark::kMillisecond);

void BM_VerifyLegacy100MB(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        const std::string error = platform::updater::verify_file(f.key, f.legacy, f.file);
        if (!error.empty()) state.SkipWithError(error.c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_VerifyLegacy100MB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
