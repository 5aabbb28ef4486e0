// Figures for scripts/bench.d/speech-decode.sh; disabled, so never part of a test run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "speech/audio.hpp"
#include "speech/itn.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

namespace {
// Uses the steady clock, so a change of the system time during a run cannot distort the figure.
double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
}  // namespace

// BENCH_MP3 must name the file to decode. The best of three runs is reported, since the minimum is
// least disturbed by cold caches and other load.
TEST(SpeechBench, DISABLED_DecodeToWav) {
    const char* mp3 = std::getenv("BENCH_MP3");
    ASSERT_TRUE(mp3);
    TempHome home;
    TestApp app;
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        auto wav = decode_to_wav(app.app(), mp3, 16000, 1);
        best = std::min(best, seconds_since(t0));
        // Checked only after the time is taken, so the assertion is not part of the measurement.
        ASSERT_TRUE(wav) << wav.error().message;
    }
    std::printf("decode_to_wav_seconds %.3f\n", best);
}

TEST(SpeechBench, DISABLED_NormalizeNumbers) {
    std::string transcript;
    const char* sentences[] = {
        "so at nine thirty we met in two thousand and five to talk about the budget ",
        "which was one hundred and twenty five thousand dollars and twenty cents ",
        "the twenty first of March we shipped three point one four gigabytes in five minutes ",
        "and honestly I think it went fine for the first time since nineteen eighty four ",
    };
    // Whole rounds of the four sentences are added, so the text ends slightly over a million
    // bytes, never in mid-sentence.
    while (transcript.size() < 1'000'000)
        for (const char* s : sentences) transcript += s;
    auto t0 = std::chrono::steady_clock::now();
    auto out = normalize_numbers(transcript);
    double s = seconds_since(t0);
    ASSERT_FALSE(out.empty());
    // A megabyte here is 1,000,000 bytes, and the rate is measured on the input's size, not the
    // output's.
    std::printf("normalize_numbers_bytes %zu seconds %.3f mb_per_second %.2f\n", transcript.size(), s,
                static_cast<double>(transcript.size()) / 1e6 / s);
}
