// Tempo of steady material whose onsets come twice per beat (notes on the
// beats, clicks on every eighth), as WAV and MP3, at 1 and 5 minutes. The
// doubled onset rate must not push the answer towards an octave the range
// cannot hold (240 or 280 BPM, which clamping turned into 170..190).
//
// At 90 BPM the eighth-note level (180) lies inside the range, and onsets
// alone cannot tell 90 with eighths from 180 with quarters: the estimator
// answers that level (178 after the hop grid), which is an octave of the
// beat, not a clamped edge.
#include "commands/analysis/tempo_command.hpp"
#include "globals/app_services.hpp"
#include "globals/statics.hpp"
#include "tests/support/audio_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <random>
#include <string>

namespace {

using namespace commands::analysis;
namespace ts = tests::support;

constexpr std::uint32_t kMaterialRate = 44100;

// Stereo: a decaying tone on every beat (four pitches in turn) and a short
// noise click on every eighth note, the left channel a little louder.
std::vector<double> eighth_note_material(double bpm, double seconds) {
    const auto frames = static_cast<std::size_t>(seconds * kMaterialRate);
    std::vector<double> mono(frames, 0.0);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    const double beat = 60.0 / bpm * kMaterialRate;
    constexpr double kPitches[] = {220.0, 277.18, 329.63, 440.0};
    const auto note_len = static_cast<std::size_t>(0.3 * kMaterialRate);
    std::size_t k = 0;
    for (double at = 0.0; at < static_cast<double>(frames); at += beat, ++k) {
        const auto start = static_cast<std::size_t>(std::lround(at));
        const double f = kPitches[k % 4];
        for (std::size_t i = 0; i < note_len && start + i < frames; ++i) {
            const double t = static_cast<double>(i) / kMaterialRate;
            mono[start + i] += 0.45 * std::exp(-t * 12.0) * std::sin(2.0 * std::numbers::pi * f * t);
        }
    }
    for (double at = 0.0; at < static_cast<double>(frames); at += beat / 2.0) {
        const auto start = static_cast<std::size_t>(std::lround(at));
        for (std::size_t i = 0; i < 400 && start + i < frames; ++i)
            mono[start + i] += 0.35 * std::exp(-static_cast<double>(i) / 60.0) * noise(rng);
    }
    std::vector<double> out(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        out[2 * i] = std::clamp(mono[i], -1.0, 1.0);
        out[2 * i + 1] = std::clamp(0.8 * mono[i], -1.0, 1.0);
    }
    return out;
}

struct Case {
    double bpm;
    int minutes;
    bool mp3;
};

// Within 1 BPM of the beat, or (where the doubled tempo is in range) within
// the hop grid's 2.5 BPM of the eighth-note level.
bool is_beat_or_eighth_level(double answer, double bpm) {
    if (std::abs(answer - bpm) <= 1.0) return true;
    return 2.0 * bpm <= kTempoMaxBpm && std::abs(answer - 2.0 * bpm) <= 2.5;
}

std::string case_name(const testing::TestParamInfo<Case>& info) {
    return std::to_string(static_cast<int>(info.param.bpm)) + "bpm_" + std::to_string(info.param.minutes) + "min_" +
           (info.param.mp3 ? "mp3" : "wav");
}

class TempoMaterial : public testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() {
        if (globals::statics::APP_HANDLE.is_set()) return;
        auto app = std::make_shared<globals::AppHandle>();
        app->manage(std::make_shared<globals::Managed<globals::VqmAppState>>(globals::AudioSender{}, nullptr, nullptr));
        globals::statics::APP_HANDLE.set(app);
    }

    // Files are made once per process and shared by the cases that need them.
    static std::string file_for(const Case& c) {
        static ts::TempDir dir;
        static std::map<std::string, std::string> made;
        const std::string stem = dir.file(std::to_string(static_cast<int>(c.bpm)) + "_" + std::to_string(c.minutes));
        const std::string wav = stem + ".wav";
        if (!made.count(wav)) {
            ts::write_file(wav, ts::make_wav({kMaterialRate, 2, 16}, eighth_note_material(c.bpm, 60.0 * c.minutes)));
            made[wav] = wav;
        }
        if (!c.mp3) return wav;
        const std::string mp3 = stem + ".mp3";
        if (!made.count(mp3)) {
            if (!ts::ffmpeg_convert(wav, mp3, "-c:a libmp3lame -b:a 192k")) return {};
            made[mp3] = mp3;
        }
        return mp3;
    }
};

TEST_P(TempoMaterial, AnswersTheBeatWithinOneBpm) {
    const Case c = GetParam();
    if (c.mp3 && !ts::ffmpeg_available()) GTEST_SKIP() << "ffmpeg tool missing";
    const std::string path = file_for(c);
    ASSERT_FALSE(path.empty()) << "could not encode the MP3 fixture";
    testing::internal::CaptureStderr();
    const auto r = estimate_tempo_for_audio_job(path, globals::app_services());
    const std::string line = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.ok()) << r.error() << "\n" << line;
    if (2.0 * c.bpm > kTempoMaxBpm)
        EXPECT_NEAR(r.value().bpm, c.bpm, 1.0) << line;
    else
        EXPECT_TRUE(is_beat_or_eighth_level(r.value().bpm, c.bpm)) << r.value().bpm << "\n" << line;
    EXPECT_GT(r.value().confidence, 0.0f) << line;
    // Decoded audio stays cached; each file is read once.
    globals::statics::with_mut_state([](globals::VqmAppState& s) { s.clear_caches(); });
}

INSTANTIATE_TEST_SUITE_P(EighthNotes, TempoMaterial,
                         testing::Values(Case{90, 1, false}, Case{120, 1, false}, Case{140, 1, false},
                                         Case{90, 1, true}, Case{120, 1, true}, Case{140, 1, true}, Case{120, 5, false},
                                         Case{140, 5, false}, Case{120, 5, true}),
                         case_name);

} // namespace
