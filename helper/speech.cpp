// Speech recognition of files with PocketSphinx and its US-English model: the only offline
// recogniser Debian ships, so every other locale is answered as unsupported.
#include <pocketsphinx.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "audio_source.hpp"
#include "base/locale.hpp"
#include "commands.hpp"
#include "silence_gate.hpp"
#include "streaming_recognizer.hpp"

extern "C" {
#include <libavutil/frame.h>
}

namespace trellick {
namespace {

// model_present() looks for the model directory, language model and dictionary under this path,
// and recognise() and open_streaming_recognizer() load the same three.
constexpr const char* kModelDir = "/usr/share/pocketsphinx/model/en-us";
constexpr int kRecogniserRate = 16000;

std::string model_file(const char* name) { return std::string(kModelDir) + "/" + name; }

// Passing an error_code makes a missing or unreadable path answer false instead of throwing. Only
// presence is tested, so loading can still fail later.
bool model_present() {
    std::error_code ec;
    return std::filesystem::is_directory(model_file("en-us"), ec) && std::filesystem::exists(model_file("en-us.lm.bin"), ec) &&
           std::filesystem::exists(model_file("cmudict-en-us.dict"), ec);
}

std::string lower(std::string s) {
    std::ranges::transform(s, s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Recogniser output that is not a word: silences, fillers and sentence marks.
bool is_filler(std::string_view word) {
    // The empty test has to come first, since front() on an empty view is undefined.
    return word.empty() || word.front() == '<' || word.front() == '[' || word.front() == '+';
}

// "read(2)" is the dictionary's second pronunciation of "read".
std::string dictionary_word(std::string_view word) {
    // For "read(2)" the parenthesis is found at 4 and the first four characters stay; a word that
    // doesn't end in ")" is left whole.
    if (auto paren = word.find('('); paren != std::string_view::npos && word.ends_with(')')) word = word.substr(0, paren);
    return std::string(word);
}

// The whole recording is held in memory: an hour at 16 kHz is 57.6 million samples, about 115 MB.
Result<std::vector<int16_t>> decode_for_recogniser(const std::string& path) {
    auto source = TRY(AudioSource::open(path));
    std::vector<int16_t> samples;
    TRY_VOID(source->read({kRecogniserRate, 1, AV_SAMPLE_FMT_S16}, [&](const AVFrame& frame) -> Result<void> {
        // Packed mono sound lies entirely in data[0], so nb_samples is also the number of values
        // to copy.
        auto* data = reinterpret_cast<const int16_t*>(frame.data[0]);
        samples.insert(samples.end(), data, data + frame.nb_samples);
        return {};
    }));
    return samples;
}

struct Recognition {
    std::string text;
    Json segments = Json::array();
};

// Each stretch of sound is an utterance of its own; long silences between them are never fed.
// The decoder's search grows faster than the audio on long utterances: longer stretches are cut
// into utterances of at most 30 s, each at the quietest moment between 20 s and 30 s.
std::vector<std::pair<size_t, size_t>> utterance_spans(const std::vector<int16_t>& samples) {
    constexpr size_t kFrame = kRecogniserRate / 100;  // 10 ms
    constexpr size_t kMin = 20 * kRecogniserRate, kMax = 30 * kRecogniserRate, kWindow = 10 * kFrame;
    std::vector<std::pair<size_t, size_t>> spans;
    for (auto [start, end] : sounding_spans(samples, kRecogniserRate)) {
        // A 70 s stretch might be cut at 24 s and again at 50 s, leaving 20 s. Pieces meet without
        // gap or overlap, and as a cut falls at most 29.95 s in, something always remains after
        // it.
        while (end - start > kMax) {
            size_t best = start + kMax, best_energy = SIZE_MAX;
            // A 100 ms window (1600 samples) moves in 10 ms steps. The last one ends at start +
            // kMax, which is below end here, so the reads stay inside the samples.
            for (size_t at = start + kMin; at + kWindow <= start + kMax; at += kFrame) {
                size_t energy = 0;
                for (size_t i = at; i < at + kWindow; ++i) energy += static_cast<size_t>(std::abs(samples[i]));
                // The strict comparison keeps the earliest of equally quiet windows. Cutting at
                // the window's middle leaves 50 ms of the quiet on either side.
                if (energy < best_energy) best_energy = energy, best = at + kWindow / 2;
            }
            spans.emplace_back(start, best);
            start = best;
        }
        spans.emplace_back(start, end);
    }
    return spans;
}

// Loads the model anew for each call and runs one decoder over the utterances in turn. Every
// return after a successful load must release the config, and the decoder too once it exists.
Result<Recognition> recognise(const std::vector<int16_t>& samples) {
    // The temporary strings behind c_str() live until the call ends, and the closing nullptr marks
    // the end of the argument list.
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model_file("en-us").c_str(), "-lm",
                                   model_file("en-us.lm.bin").c_str(), "-dict", model_file("cmudict-en-us.dict").c_str(),
                                   "-logfn", "/dev/null",
                                   // Dropped silence would be missing from the frame count, and every
                                   // word after a pause would get an early time.
                                   "-remove_silence", "no", nullptr);
    if (!config) return harlum::fail("the speech model could not be loaded");
    ps_decoder_t* ps = ps_init(config);
    if (!ps) {
        cmd_ln_free_r(config);
        return harlum::fail("the speech model could not be loaded");
    }
    int frame_rate = cmd_ln_int32_r(config, "-frate");
    logmath_t* lmath = ps_get_logmath(ps);
    Recognition out;
    for (auto [begin, end] : utterance_spans(samples)) {
        // Frame numbers restart with each utterance, so its place in the recording is added back:
        // begin 320000 gives 20 s, and a word at frame 150, at 100 frames a second, starts at 21.5
        // s.
        double offset = static_cast<double>(begin) / kRecogniserRate;
        ps_start_utt(ps);
        // The last argument, TRUE, declares this block the complete utterance, so it must be
        // handed over in a single call.
        if (end > begin) ps_process_raw(ps, samples.data() + begin, end - begin, FALSE, TRUE);
        ps_end_utt(ps);
        // ps_seg_next() frees the iterator when it reaches the end; leaving the loop early would
        // require ps_seg_free().
        for (ps_seg_t* seg = ps_seg_iter(ps); seg; seg = ps_seg_next(seg)) {
            std::string_view raw = ps_seg_word(seg);
            if (is_filler(raw)) continue;
            std::string word = dictionary_word(raw);
            int start_frame = 0, end_frame = 0;
            ps_seg_frames(seg, &start_frame, &end_frame);
            int32 acoustic = 0, language = 0, backoff = 0;
            int32 posterior = ps_seg_prob(seg, &acoustic, &language, &backoff);
            // The posterior is an integer in the decoder's log base; logmath_exp() turns it into a
            // probability, and the clamp keeps it within 0 to 1.
            float confidence = static_cast<float>(std::clamp(logmath_exp(lmath, posterior), 0.0, 1.0));
            if (!out.text.empty()) out.text += ' ';
            out.text += word;
            // end_frame is inclusive, hence the + 1: frames 150 to 179 are 30 frames, or 0.3 s at
            // 100 a second.
            out.segments.push_back({{"text", word},
                                    {"start", offset + static_cast<double>(start_frame) / frame_rate},
                                    {"duration", static_cast<double>(end_frame + 1 - start_frame) / frame_rate},
                                    {"confidence", confidence}});
        }
    }
    // lmath belongs to the decoder and must not be used after this.
    ps_free(ps);
    cmd_ln_free_r(config);
    return out;
}

}  // namespace

std::vector<std::string> recogniser_locales() {
    if (!model_present()) return {};
    return {"en-US"};
}

bool recogniser_supports(const std::string& locale) {
    // "en_US" becomes "en-us" and matches; "en-GB" and "en_US.UTF-8" do not.
    std::string id = lower(locale);
    std::ranges::replace(id, '_', '-');
    return model_present() && (id == "en" || id == "en-us");
}

namespace {

// Owns both pointers and frees them on destruction, so they must be non-null and held by one
// object only. Calls go begin_utterance(), feed() as often as needed, then end_utterance().
class SphinxStream final : public StreamingRecognizer {
public:
    SphinxStream(cmd_ln_t* config, ps_decoder_t* ps) : config_(config), ps_(ps) {}
    ~SphinxStream() override {
        ps_free(ps_);
        cmd_ln_free_r(config_);
    }
    Result<void> begin_utterance() override {
        if (ps_start_utt(ps_) < 0) return harlum::fail("the recogniser could not start an utterance");
        return {};
    }
    Result<void> feed(std::span<const std::int16_t> samples) override {
        // Unlike in recognise(), the last argument is FALSE, because more audio of the same
        // utterance may follow.
        if (ps_process_raw(ps_, samples.data(), samples.size(), FALSE, FALSE) < 0)
            return harlum::fail("the recogniser could not take the audio");
        return {};
    }
    std::string interim() override {
        int32 score = 0;
        const char* hyp = ps_get_hyp(ps_, &score);
        // A null hypothesis means nothing was recognised yet; building a std::string from it would
        // be undefined.
        return hyp ? hyp : "";
    }
    Result<std::string> end_utterance() override {
        if (ps_end_utt(ps_) < 0) return harlum::fail("the recogniser could not finish the utterance");
        // Read only after ps_end_utt(), when the hypothesis is the final one.
        return interim();
    }

private:
    cmd_ln_t* config_;
    ps_decoder_t* ps_;
};

}  // namespace

// Also answers nullptr when the model files exist but fail to load. -remove_silence keeps its
// default here, as this interface reports text without word times.
std::unique_ptr<StreamingRecognizer> open_streaming_recognizer(const std::string& locale) {
    if (!recogniser_supports(locale)) return nullptr;
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model_file("en-us").c_str(), "-lm",
                                   model_file("en-us.lm.bin").c_str(), "-dict", model_file("cmudict-en-us.dict").c_str(),
                                   "-logfn", "/dev/null", nullptr);
    if (!config) return nullptr;
    ps_decoder_t* ps = ps_init(config);
    if (!ps) {
        cmd_ln_free_r(config);
        return nullptr;
    }
    return std::make_unique<SphinxStream>(config, ps);
}

Json cmd_stt() {
    auto path = positional_arg(1);
    // The dereference of path further down relies on fail_with_code() not returning.
    if (!path) fail_with_code("stt <audio> [--locale en-US]");
    std::string locale = option_value("--locale").value_or(harlum::environment_locale());
    // PocketSphinx takes no contextual phrases: a vocabulary is accepted and not used.
    (void)comma_list_option("--vocab", true);
    // Tested before decoding, so an unsupported locale fails without the file being read.
    if (!recogniser_supports(locale)) fail_with_kind(harlum::ErrorKind::unavailable, "no recognizer for locale " + locale);

    auto samples = decode_for_recogniser(*path);
    if (!samples) {
        // A file that is not sound we can read gets the sentence every reader of sound gives.
        const auto& error = samples.error();
        if (error.is(harlum::ErrorKind::invalid_input)) fail_with_kind(error.kind, error.message);
        fail_with_code("stt failed: " + error.message);
    }
    auto result = recognise(*samples);
    if (!result) fail_with_code("stt failed: " + result.error().message);
    // The locale is returned as it was given, not in the normalised form used for matching.
    return Json{{"text", result->text}, {"segments", result->segments}, {"onDevice", true}, {"locale", locale}};
}

}  // namespace trellick
