/*
 * Checks microphone capture at two levels. The first two tests feed hand-made samples to the
 * helpers that mix channels down, convert 16-bit integers and measure loudness. The others start
 * real recordings against a PulseAudio server each test brings up for itself, so the server must
 * be ready before start_microphone is called. One plays speech and follows it from the source into
 * the stopped recording, and the rest cover refused starts and recordings dropped without being
 * stopped.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "platform/microphone.hpp"
#include "support/audio_fixtures.hpp"
#include "support/desktop.hpp"

using namespace harlum;
using namespace harlum::test;
using namespace std::chrono_literals;

// Each output sample is the mean of one frame: with three channels, 0.3, 0.6 and 0.9 give 0.6.
TEST(Microphone, DownMix) {
    struct Case {
        std::vector<float> interleaved;
        unsigned channels;
        std::vector<float> mono;
    };
    const Case cases[] = {
        {{0.5f, -0.5f, 0.25f, 0.75f}, 2, {0.0f, 0.5f}},
        {{0.5f, -0.5f, 0.3f}, 2, {0.0f, 0.3f}},  // a short last frame is its lone sample
        {{0.1f, 0.2f, 0.3f}, 1, {0.1f, 0.2f, 0.3f}},
        {{0.3f, 0.6f, 0.9f}, 3, {0.6f}},
        {{0.4f, -0.2f}, 0, {0.4f, -0.2f}},  // no channel count counts as mono
        {{}, 2, {}},
    };
    for (const auto& c : cases) {
        SampleBuffer buffer;
        append_mono_samples(buffer, c.interleaved, c.channels);
        ASSERT_EQ(buffer.samples.size(), c.mono.size());
        for (size_t i = 0; i < c.mono.size(); ++i) EXPECT_FLOAT_EQ(buffer.samples[i], c.mono[i]) << i;
    }
    // The scale is 1/32768, so the lowest value lands exactly on -1 while the highest, 32767,
    // stops just short of 1.
    auto f = i16_to_float(std::vector<std::int16_t>{-32768, 32767, 0, 16384});
    EXPECT_FLOAT_EQ(f[0], -1.0f);
    EXPECT_NEAR(f[1], 0.999969f, 1e-6);
    EXPECT_FLOAT_EQ(f[2], 0.0f);
    EXPECT_FLOAT_EQ(f[3], 0.5f);
}

TEST(Microphone, Level) {
    std::vector<float> fifteen(15, 1.0f);
    EXPECT_EQ(level_of(fifteen, 16000, 300), 0.0f) << "fewer than 16 samples";
    std::vector<float> ramp(1000, 0.0f);
    for (size_t i = 900; i < 1000; ++i) ramp[i] = 0.5f;
    // At 1000 Hz a 100 ms window is 100 samples, which is exactly the loud tail from 900 to 999.
    // One sample more would pull in silence and lower the result.
    EXPECT_FLOAT_EQ(level_of(ramp, 1000, 100), 0.5f) << "the newest 100 samples alone";
    EXPECT_NEAR(level_of(ramp, 1000, 10000), std::sqrt(100 * 0.25 / 1000), 1e-6) << "a long window takes every sample";
    std::vector<float> alternating(32);
    for (size_t i = 0; i < alternating.size(); ++i) alternating[i] = i % 2 ? 0.2f : -0.2f;
    // The level is a root mean square, so samples of opposite sign do not cancel; a plain mean
    // would give 0 here.
    EXPECT_FLOAT_EQ(level_of(alternating, 16000, 300), 0.2f);
}

TEST(Microphone, RecordsWhatIsPlayedIntoTheDefaultSource) {
    PrivatePulse pulse;
    ASSERT_TRUE(pulse.ready());
    TempDir dir;
    auto speech = spoken_wav(dir.path(), "hello world, this is a test of the microphone", "hello.wav");
    auto rec = start_microphone();
    ASSERT_TRUE(rec) << rec.error().message;
    EXPECT_EQ((*rec)->sample_rate, 44100u);
    ASSERT_TRUE(pulse.play(speech));
    float seconds = recording_seconds(**rec);
    EXPECT_GT(seconds, 1.0f);
    auto audio = stop_recorder(*rec);
    ASSERT_TRUE(audio) << audio.error().message;
    EXPECT_EQ(audio->sample_rate, 44100u);
    // The length was read while capture was still running, so the finished recording can be longer
    // than that but not shorter.
    EXPECT_GE(audio->samples.size(), static_cast<size_t>(seconds * 44100));
    EXPECT_GT(level_of(audio->samples, audio->sample_rate, 100000), 0.01f) << "the speech reached the recording";
    auto second = start_microphone();
    ASSERT_TRUE(second);
    EXPECT_NE((*second)->serial, (*rec)->serial);
}

TEST(Microphone, StartFailures) {
    {
        ScopedEnv env;
        env.set("PULSE_SERVER", "unix:/nonexistent/harlum/native");
        auto rec = start_microphone();
        ASSERT_FALSE(rec);
        EXPECT_EQ(rec.error().message, "no microphone found");
    }
    PrivatePulse pulse("s32le");
    ASSERT_TRUE(pulse.ready());
    auto rec = start_microphone();
    ASSERT_FALSE(rec);
    EXPECT_EQ(rec.error().message, "unsupported sample format s32le");
}

TEST(Microphone, DroppingARecordingReleasesTheDevice) {
    PrivatePulse pulse;
    ASSERT_TRUE(pulse.ready());
    auto streams = [] { return run_program({"pactl", "list", "short", "source-outputs"}, 5s).out; };
    auto before = streams();  // the remapped microphone reads the sink's monitor itself
    // No stop_recorder here: `rec` leaves scope at the end of each turn, and that alone has to
    // close the stream.
    for (int i = 0; i < 3; ++i) {
        auto rec = start_microphone();
        ASSERT_TRUE(rec) << rec.error().message;
    }
    // Each dropped recording's capture thread ends and disconnects on its own.
    for (int i = 0; i < 50; ++i) {
        // Polls for about five seconds, 50 turns of 100 ms, because the streams close some time
        // after the drop.
        if (streams() == before) return;
        std::this_thread::sleep_for(100ms);
    }
    FAIL() << "a capture stream was left open";
}
