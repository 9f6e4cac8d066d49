// Writes the six preset window files (vawt layout, 32-bit float samples)
// into the folder given as the only argument.
#include "commands/window/gaussian.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

using Frame = std::vector<float>;
constexpr std::size_t kLength = 2048;
constexpr double kPi = std::numbers::pi;

void put_le(std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

bool write_table(const std::filesystem::path& path, const std::vector<Frame>& frames) {
    std::string bytes = "vawt";
    put_le(bytes, static_cast<std::uint32_t>(frames.front().size()), 4);
    put_le(bytes, static_cast<std::uint32_t>(frames.size()), 2);
    put_le(bytes, 0, 2); // flags: float samples, no metadata
    for (const Frame& f : frames)
        for (float v : f) {
            std::uint32_t u;
            std::memcpy(&u, &v, 4);
            put_le(bytes, u, 4);
        }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// t in [0, 1] along the window.
template <class F>
Frame shape(F f) {
    Frame frame(kLength);
    for (std::size_t i = 0; i < kLength; ++i) frame[i] = static_cast<float>(f(static_cast<double>(i) / (kLength - 1)));
    return frame;
}

double rise(double t) { return 0.5 - 0.5 * std::cos(kPi * std::clamp(t, 0.0, 1.0)); }

// Attack over `attack` of the span, then a decay of curvature `power`.
double attack_decay(double t, double attack, double power) {
    if (t < attack) return rise(t / attack);
    return std::pow(1.0 - (t - attack) / (1.0 - attack), power);
}

// A: from a symmetric raised cosine to a sharp, percussive envelope.
std::vector<Frame> preset_a() {
    std::vector<Frame> frames;
    for (int k = 0; k < 8; ++k) {
        const double m = k / 7.0;
        const double attack = 0.5 + (0.02 - 0.5) * m;
        const double power = 1.0 + 3.0 * m;
        frames.push_back(shape([&](double t) { return attack_decay(t, attack, power) * rise((1.0 - t) * 40.0); }));
    }
    return frames;
}

// B: raised-cosine edges around a flat top that widens frame by frame.
std::vector<Frame> preset_b() {
    std::vector<Frame> frames;
    for (int k = 0; k < 8; ++k) {
        const double edge = 0.5 - 0.45 * (k / 7.0);
        frames.push_back(shape([&](double t) {
            if (t < edge) return rise(t / edge);
            if (t > 1.0 - edge) return rise((1.0 - t) / edge);
            return 1.0;
        }));
    }
    return frames;
}

// C: from a slow swell with a quick release to a quick attack with a slow
// release, through the symmetric shape.
std::vector<Frame> preset_c() {
    std::vector<Frame> frames;
    for (int k = 0; k < 8; ++k) {
        const double peak = 0.9 - 0.8 * (k / 7.0);
        frames.push_back(shape([&](double t) { return t < peak ? rise(t / peak) : rise((1.0 - t) / (1.0 - peak)); }));
    }
    return frames;
}

// D: 140 envelopes drawn by hand, as it were: smooth curves through a few
// seeded random heights, faded in and out at the edges, peak 1.
std::vector<Frame> preset_d() {
    std::uint32_t state = 0x7a1b2c3du;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / static_cast<double>(1u << 24);
    };
    std::vector<Frame> frames;
    for (int k = 0; k < 140; ++k) {
        const int points = 3 + static_cast<int>(next() * 6);
        std::vector<double> heights(points + 2, 0.0);
        for (int p = 1; p <= points; ++p) heights[p] = 0.15 + 0.85 * next();
        const double fade = 0.01 + 0.1 * next();
        Frame frame = shape([&](double t) {
            const double x = t * (points + 1);
            const int j = std::min(static_cast<int>(x), points);
            const double u = rise(x - j);
            const double v = heights[j] + (heights[j + 1] - heights[j]) * u;
            return v * rise(t / fade) * rise((1.0 - t) / fade);
        });
        const float peak = *std::max_element(frame.begin(), frame.end());
        for (float& v : frame) v /= peak;
        frames.push_back(std::move(frame));
    }
    return frames;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: tarvix-preset-windows <folder>\n", stderr);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::pair<const char*, std::vector<Frame>> tables[] = {
        {"factory_flat.wt", {Frame(kLength, 1.0f)}},
        {"factory_gaussian.wt", {commands::window::build_gaussian_window()}},
        {"Tarvix_preset_A.wt", preset_a()},
        {"tarvix_preset_B.wt", preset_b()},
        {"tarvix_preset_C.wt", preset_c()},
        {"tarvix_preset_D.wt", preset_d()},
    };
    for (const auto& [name, frames] : tables)
        if (!write_table(dir / name, frames)) {
            std::fprintf(stderr, "cannot write %s\n", (dir / name).c_str());
            return 1;
        }
    return 0;
}
