// Speech synthesis with espeak-ng: the list of voices, rendering into a WAV file, and speaking
// aloud through PulseAudio.
#include <espeak-ng/speak_lib.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/files.hpp"
#include "base/sound_words.hpp"
#include "base/utf8.hpp"
#include "commands.hpp"
#include "output_file.hpp"
#include "wav.hpp"

namespace trellick {
namespace {

constexpr int kFallbackRate = 22050;

// Initialises espeak-ng once for synchronous synthesis; its sample rate, or nullopt.
std::optional<int> engine_rate() {
    static std::optional<int> rate = [] () -> std::optional<int> {
        int r = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
        return r > 0 ? std::optional(r) : std::nullopt;
    }();
    return rate;
}

// espeak-ng writes languages in lower case ("en-us"); BCP 47 writes a region in capitals.
std::string bcp47(std::string_view language) {
    std::string out;
    size_t part = 0;
    size_t start = 0;
    while (start <= language.size()) {
        size_t dash = language.find('-', start);
        if (dash == std::string_view::npos) dash = language.size();
        std::string piece(language.substr(start, dash - start));
        if (part > 0 && piece.size() == 2)
            for (auto& c : piece) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (part > 0) out += '-';
        out += piece;
        ++part;
        start = dash + 1;
    }
    return out;
}

// The first language a voice names: the list is (priority byte, name, NUL)* ending in a NUL.
std::string first_language(const espeak_VOICE& voice) {
    if (!voice.languages || !voice.languages[0]) return "";
    return voice.languages + 1;
}

std::vector<const espeak_VOICE*> installed_voices() {
    std::vector<const espeak_VOICE*> out;
    if (!engine_rate()) return out;
    for (const espeak_VOICE** v = espeak_ListVoices(nullptr); v && *v; ++v) out.push_back(*v);
    return out;
}

struct Utterance {
    std::string voice = "default";  // the identifier of the voice used, or "default"
};

// The rate is the platform's 0..1 scale, with 0.5 the normal pace. espeak-ng speaks 80 to 450
// words a minute with 175 normal: the lower half maps onto 80-175 and the upper half onto
// 175-450, so 0.5 keeps the default pace.
int words_per_minute(float rate) {
    if (std::isnan(rate) || rate > 1.0f) rate = 1.0f;
    if (rate < 0.0f) rate = 0.0f;
    if (rate <= 0.5f) return static_cast<int>(std::lround(80 + (espeakRATE_NORMAL - 80) * (rate / 0.5f)));
    return static_cast<int>(std::lround(espeakRATE_NORMAL + (450 - espeakRATE_NORMAL) * ((rate - 0.5f) / 0.5f)));
}

// Chooses the voice and rate; an unknown voice leaves espeak-ng's default voice speaking.
Utterance make_utterance(const std::optional<std::string>& voice_id, std::optional<float> rate) {
    Utterance u;
    espeak_SetVoiceByName("en");
    if (voice_id) {
        for (const auto* v : installed_voices()) {
            if (v->identifier && *voice_id == v->identifier && espeak_SetVoiceByName(v->identifier) == EE_OK) {
                u.voice = v->identifier;
                break;
            }
        }
    }
    espeak_SetParameter(espeakRATE, rate ? words_per_minute(*rate) : espeakRATE_NORMAL, 0);
    return u;
}

std::vector<int16_t>* g_samples = nullptr;

int collect_samples(short* wav, int count, espeak_EVENT*) {
    if (wav && count > 0 && g_samples) g_samples->insert(g_samples->end(), wav, wav + count);
    return 0;
}

std::vector<int16_t> synthesise(const std::string& text) {
    std::vector<int16_t> samples;
    // espeak-ng answers a blank text with a moment of silence; there is nothing to say.
    if (harlum::text::trim(text).empty()) return samples;
    g_samples = &samples;
    espeak_SetSynthCallback(collect_samples);
    espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr);
    espeak_Synchronize();
    g_samples = nullptr;
    return samples;
}

// Samples go into the file as espeak-ng makes them, rather than into memory first: a long text
// is tens of megabytes of sound.
struct WavSink {
    std::FILE* file = nullptr;
    std::uint64_t frames = 0;
    bool failed = false;
    bool too_long = false;  // the sound outgrew what a WAV file can describe
};

WavSink* g_sink = nullptr;

int write_samples(short* wav, int count, espeak_EVENT*) {
    if (!wav || count <= 0 || !g_sink || g_sink->failed) return 0;
    auto bytes = static_cast<std::uint64_t>(count) * sizeof(short);
    if (!wav_can_take(g_sink->frames * sizeof(short), bytes)) {
        g_sink->failed = g_sink->too_long = true;
        return 1;  // stops the synthesis
    }
    if (std::fwrite(wav, sizeof(short), static_cast<size_t>(count), g_sink->file) != static_cast<size_t>(count))
        g_sink->failed = true;
    else
        g_sink->frames += static_cast<std::uint64_t>(count);
    return 0;
}

// Speaks the text into a WAV file at `path`; the number of frames, or nullopt with `error` set.
std::optional<std::uint64_t> speak_into_wav(const std::string& path, const std::string& text, int rate, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        error = harlum::files::errno_text(errno);
        return std::nullopt;
    }
    WavSink sink{file};
    std::string head = wav_header(0, rate);
    if (std::fwrite(head.data(), 1, head.size(), file) != head.size()) sink.failed = true;
    // espeak-ng answers a blank text with a moment of silence; there is nothing to say.
    if (!sink.failed && !harlum::text::trim(text).empty()) {
        g_sink = &sink;
        espeak_SetSynthCallback(write_samples);
        espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr);
        espeak_Synchronize();
        g_sink = nullptr;
    }
    if (!sink.failed) {
        head = wav_header(static_cast<std::uint32_t>(sink.frames * 2), rate);
        if (std::fseek(file, 0, SEEK_SET) != 0 || std::fwrite(head.data(), 1, head.size(), file) != head.size()) sink.failed = true;
    }
    int saved = errno;
    if (std::fclose(file) != 0 && !sink.failed) {
        sink.failed = true;
        saved = errno;
    }
    if (sink.too_long) {
        error = "the speech would be longer than a WAV file can hold; split the text into smaller parts";
        return std::nullopt;
    }
    if (sink.failed) {
        error = harlum::files::errno_text(saved);
        return std::nullopt;
    }
    return sink.frames;
}

std::string required_text(const char* usage) {
    auto text = text_operand();
    if (!text) fail_with_code(usage);
    return *text;
}

}  // namespace

Json cmd_voices() {
    Json list = Json::array();
    for (const auto* v : installed_voices()) {
        list.push_back({{"id", v->identifier ? v->identifier : ""},
                        {"name", v->name ? v->name : ""},
                        {"language", bcp47(first_language(*v))},
                        {"quality", 1},
                        {"gender", static_cast<int>(v->gender)}});
    }
    return Json{{"voices", list}};
}

Json cmd_tts() {
    constexpr const char* kUsage = "tts <text> --out file.wav [--voice id] [--rate 0.5]";
    std::string text = required_text(kUsage);
    auto out = option_value("--out");
    if (!out) fail_with_code(kUsage);
    auto rate = engine_rate();
    if (!rate) fail_with_code("tts write failed: the espeak-ng speech data could not be loaded");
    auto utterance = make_utterance(option_value("--voice"), float_option("--rate"));
    if (auto ok = refuse_non_regular(*out); !ok) fail_with_code("tts write failed: " + ok.error().message);
    std::uint64_t spoken = 0;
    bool silent = false;
    auto written = write_output(*out, out_mode(), [&](const std::string& path) -> harlum::Result<void> {
        std::string error;
        auto frames = speak_into_wav(path, text, *rate, error);
        if (!frames) return harlum::fail(error);
        spoken = *frames;
        // Nothing was spoken: the scratch file goes, and with it any file at the path.
        if (spoken == 0) {
            silent = true;
            return harlum::fail("nothing was spoken");
        }
        return {};
    });
    if (silent) {
        // No file is left at the path; a link stays, and the file it names goes.
        if (auto target = resolve_output(*out)) {
            std::error_code ec;
            std::filesystem::remove(*target, ec);
        }
        return Json{{"path", *out}, {"frames", 0}, {"sampleRate", static_cast<double>(kFallbackRate)}, {"duration", 0.0}, {"voice", utterance.voice}};
    }
    if (!written) fail_with_code("tts write failed: " + written.error().message);
    auto frames = static_cast<std::int64_t>(spoken);
    return Json{{"path", *out},
                {"frames", frames},
                {"sampleRate", static_cast<double>(*rate)},
                {"duration", static_cast<double>(frames) / *rate},
                {"voice", utterance.voice}};
}

Json cmd_tts_speak() {
    std::string text = required_text("tts-speak <text> [--voice id] [--rate 0.5]");
    auto rate = engine_rate();
    if (!rate) fail_with_code("speech failed: the espeak-ng speech data could not be loaded");
    auto utterance = make_utterance(option_value("--voice"), float_option("--rate"));
    auto samples = synthesise(text);
    pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(*rate), 1};
    int err = 0;
    pa_simple* stream = pa_simple_new(nullptr, "trellick", PA_STREAM_PLAYBACK, nullptr, "speech", &spec, nullptr, nullptr, &err);
    if (!stream) {
        // said as the main program says it when it finds no output before making speech to play
        bool no_server = err == PA_ERR_CONNECTIONREFUSED || err == PA_ERR_TIMEOUT || err == PA_ERR_CONNECTIONTERMINATED;
        if (no_server)
            fail_with_kind(harlum::ErrorKind::unavailable, std::string(harlum::sound_words::kNoServer), kExitFailure,
                           harlum::lacks::kSoundServer);
        fail_with_kind(harlum::ErrorKind::unavailable, harlum::sound_words::no_output(pa_strerror(err)));
    }
    if (!samples.empty() && pa_simple_write(stream, samples.data(), samples.size() * 2, &err) < 0) {
        pa_simple_free(stream);
        fail_with_code(std::string("speech playback failed: ") + pa_strerror(err));
    }
    pa_simple_drain(stream, &err);
    pa_simple_free(stream);
    return Json{{"spoken", true}, {"voice", utterance.voice}};
}

}  // namespace trellick
