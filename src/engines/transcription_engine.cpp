/*
 * Turns a WAV file into a transcript along one of three routes picked by engine name: the native
 * helper, the speech sidecar or a speech pack's offline program. The first two hand back the
 * answer they get. For a pack, the locale adjusts the arguments, the arguments decide the piece
 * length, and one process run takes every piece of the recording. Results are paired with pieces
 * purely by position, so the counts must agree before merging puts the times back on the
 * recording's clock.
 */
#include "engines/transcription_engine.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "base/json.hpp"
#include "base/locale.hpp"
#include "base/log.hpp"
#include "app/native_helper.hpp"
#include "base/process.hpp"
#include "app/settings.hpp"
#include "engines/catalogue.hpp"
#include "engines/packs.hpp"
#include "engines/sidecar.hpp"
#include "engines/speech_pieces.hpp"
#include "media/wav.hpp"
#include "base/text.hpp"

namespace harlum {

namespace {

// For substring searches only: an argument that itself contains a space can no longer be told
// apart, so the result must not be used to run a program.
std::string join_args(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) {
        if (!out.empty()) out.push_back(' ');
        out += a;
    }
    return out;
}

// Transcription in the spoken language: the recogniser's language options follow the locale.
void apply_locale(std::vector<std::string>& args, const std::string& locale) {
    // "fr-FR", "fr_FR" and " FR " all come down to "fr"; without a separator the whole string is
    // kept.
    auto language = text::to_lower(text::trim(locale));
    language = language.substr(0, language.find_first_of("_-"));
    // An empty locale or a three-letter code leaves the pack's arguments as they are.
    if (language.size() != 2) return;
    auto joined = join_args(args);
    if (joined.find("--canary") != std::string::npos) {
        // Any other language keeps the source and target flags the pack came with.
        if (language != "en" && language != "es" && language != "de" && language != "fr") return;
        // The pack's own flags go first so that each is given once. Source and target are then the
        // same language, which asks for a transcript rather than a translation.
        std::erase_if(args, [](const std::string& a) {
            return a.starts_with("--canary-src-lang=") || a.starts_with("--canary-tgt-lang=");
        });
        args.push_back("--canary-src-lang=" + language);
        args.push_back("--canary-tgt-lang=" + language);
    } else if (joined.find("--whisper-encoder") != std::string::npos &&
               joined.find("--whisper-language") == std::string::npos) {
        // Reached only when the pack names no Whisper language itself; one that it fixes wins over
        // the locale.
        args.push_back("--whisper-language=" + language);
    }
}

// The first match wins, searched over all arguments joined, so model paths count too. The value is
// the upper bound for quiet_cut_points: with 28 the target is 1400 frames of 20 ms, and each piece
// but the last ends between about 14.1 and 27.9 seconds after its start.
double piece_seconds(const std::vector<std::string>& args) {
    auto joined = join_args(args);
    auto has = [&](std::string_view s) { return joined.find(s) != std::string::npos; };
    if (has("--moonshine")) return 40;
    if (has("--whisper") || has("--dolphin")) return 28;
    if (has("--canary")) return 35;
    if (has("nemo_transducer")) return 25;
    if (has("--omnilingual")) return 40;
    return 60;
}

// What one run printed; the results stand in printed order, those of standard output before those
// of standard error.
struct EngineOutput {
    std::vector<Json> results;
    std::string last_line;         // the last non-blank line of all output
    std::string last_error_line;   // the last non-blank line of standard error
};

// The splitter holds back a line that has no line feed yet; finish() hands it over, or the end of
// the output would be lost.
std::vector<std::string> lines_of(const std::string& all) {
    LineSplitter splitter;
    auto lines = splitter.push(all);
    if (auto last = splitter.finish()) lines.push_back(std::move(*last));
    return lines;
}

// Gives the line untrimmed, or an empty string when there is nothing but blanks.
std::string last_non_blank(const std::vector<std::string>& lines) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (!text::trim(*it).empty()) return *it;
    return "";
}

// Results are accepted from either stream. The line feed put between the two keeps an unfinished
// last line of standard output from running into the first line of standard error.
EngineOutput read_output(const ProcessOutput& run) {
    EngineOutput out;
    auto lines = lines_of(to_valid_utf8(run.out) + "\n" + to_valid_utf8(run.err));
    for (const auto& line : lines) {
        auto trimmed = std::string(text::trim(line));
        // Logs are mixed in with the results, so only lines that look like a JSON object with a
        // "text" key are parsed. One that fails to parse is dropped and shows up later as a
        // missing result.
        if (trimmed.empty() || trimmed[0] != '{' || line.find("\"text\"") == std::string::npos) continue;
        if (auto parsed = parse_json(trimmed)) out.results.push_back(std::move(*parsed));
    }
    out.last_line = last_non_blank(lines);
    // Split again from standard error alone, because last_line may come from either stream. Empty
    // here means the engine gave no reason of its own.
    out.last_error_line = text::trim(last_non_blank(lines_of(to_valid_utf8(run.err))));
    return out;
}

// JSON has no form for infinity or NaN, so these become null.
Json seconds(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// A sentence ends at a full stop, exclamation or question mark before white space or the end,
// once it holds at least 12 characters.
std::vector<std::string> sentences_of(std::string_view piece_text) {
    std::vector<std::string> sentences;
    std::string current;
    auto is_end = [](char32_t c) {
        return c == U'.' || c == U'!' || c == U'?' || c == U'\u3002' || c == U'\uFF01' || c == U'\uFF1F';
    };
    for (size_t i = 0; i < piece_text.size();) {
        char32_t c = text::next_code_point(piece_text, i);
        text::append_utf8(current, c);
        if (!is_end(c)) continue;
        // Looks ahead on a copy of the index, so the next character is still read by the loop. In
        // "3.5" the stop is followed by a digit and does not cut.
        size_t peek = i;
        if (i < piece_text.size() && !text::is_space(text::next_code_point(piece_text, peek))) continue;
        auto trimmed = text::trim(current);
        if (text::char_count(trimmed) < 12) continue;
        sentences.emplace_back(trimmed);
        current.clear();
    }
    // Text after the last cut is kept however short it is or whether it has an end mark.
    auto rest = text::trim(current);
    if (!rest.empty()) sentences.emplace_back(rest);
    return sentences;
}

// A piece's text with its place in the recording, kept for the case where no token times exist.
struct PieceRecord {
    double start;
    double duration;
    std::string text;
};

// Result k belongs to piece k. Once any result carries token times, the segments are made from
// tokens alone; otherwise each piece's time is shared out among its sentences.
Json merge_results(const std::vector<Json>& results, const std::vector<AudioPiece>& pieces, const std::string& engine) {
    std::vector<std::string> texts;
    std::vector<PieceRecord> records;
    std::vector<double> stamps;
    std::vector<Json> tokens;
    for (size_t k = 0; k < results.size(); ++k) {
        const auto& r = results[k];
        double start = k < pieces.size() ? pieces[k].start : 0;
        double duration = k < pieces.size() ? pieces[k].duration : 0;
        auto text = std::string(text::trim(json_string(r, "text").value_or("")));
        if (!text.empty()) texts.push_back(text);
        records.push_back({start, duration, text});
        auto ts = r.is_object() ? r.find("timestamps") : r.end();
        auto tk = r.is_object() ? r.find("tokens") : r.end();
        if (ts == r.end() || tk == r.end() || !ts->is_array() || !tk->is_array()) continue;
        // Tokens and times are paired by index; the surplus of the longer list is ignored.
        size_t n = std::min(ts->size(), tk->size());
        for (size_t i = 0; i < n; ++i) {
            const auto& t = (*ts)[i];
            // The engine counts from the start of each piece: 1.2 in a piece that starts at 27.5
            // becomes 28.7. An entry that is not a number falls on the piece's start.
            stamps.push_back((t.is_number() ? t.get<double>() : 0.0) + start);
            tokens.push_back((*tk)[i]);
        }
    }
    Json segments = Json::array();
    if (!stamps.empty()) {
        for (size_t i = 0; i < stamps.size(); ++i) {
            // A token lasts until the next one, and the last gets 0.3 s: stamps 1.0 and 1.4 give
            // durations 0.4 and 0.3. Should a stamp go backwards, the duration is held at 0.
            double end = i + 1 < stamps.size() ? stamps[i + 1] : stamps[i] + 0.3;
            segments.push_back({{"text", tokens[i].is_string() ? tokens[i].get<std::string>() : ""},
                                {"start", seconds(stamps[i])},
                                {"duration", seconds(std::max(end - stamps[i], 0.0))}});
        }
    } else {
        for (const auto& rec : records) {
            // Duration 0 marks a recording that could not be measured or cut; with no length to
            // share out it gets text but no segments.
            if (!(rec.duration > 0) || rec.text.empty()) continue;
            auto sentences = sentences_of(rec.text);
            size_t total = 0;
            for (const auto& s : sentences) total += text::char_count(s);
            total = std::max<size_t>(total, 1);
            double at = rec.start;
            for (const auto& s : sentences) {
                // An estimate by character count: in a 10 s piece, sentences of 30 and 20
                // characters get 6 s and 4 s.
                double duration = rec.duration * static_cast<double>(text::char_count(s)) / static_cast<double>(total);
                segments.push_back({{"text", s}, {"start", seconds(at)}, {"duration", seconds(duration)}});
                at += duration;
            }
        }
    }
    std::string merged;
    for (const auto& t : texts) merged += (merged.empty() ? "" : " ") + t;
    return Json{{"text", merged}, {"segments", std::move(segments)}, {"engine", engine}, {"onDevice", true}};
}

}  // namespace

// A 60 s recording adds 180,000 ms to the base limit.
std::chrono::milliseconds recogniser_deadline(const std::filesystem::path& wav) {
    // Recognition takes time in proportion to the audio, so a long recording gets a limit to match.
    auto base = helper_deadline("stt");
    auto seconds = wav_header_seconds(wav);
    // A header that gives no usable length leaves just the base limit.
    if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) return base;
    // The cap keeps the product at 3e12 or below, well inside 64 bits; converting a double beyond
    // that range would be undefined.
    return base + std::chrono::milliseconds(static_cast<std::int64_t>(std::min(*seconds, 1e9) * 3000.0));
}

namespace {

// "French" for "fr-FR"; the code itself when the language has no English name.
std::string language_name(const std::string& locale) {
    std::string id = locale;
    std::replace(id.begin(), id.end(), '-', '_');
    icu::UnicodeString name;
    icu::Locale(id.c_str()).getDisplayLanguage(icu::Locale::getEnglish(), name);
    std::string out;
    name.toUTF8String(out);
    return out.empty() ? locale : out;
}

// Only "unavailable" turns into a missing-pack error, with an empty id because no particular pack
// is meant. Other failures get a general message, and their detail goes to the log.
Result<Transcript> run_system_recogniser(App& app, const std::filesystem::path& wav,
                                         const std::optional<std::string>& locale) {
    std::vector<std::string> args = {wav.string()};
    if (locale && !locale->empty()) args.insert(args.end(), {"--locale", *locale});
    auto vocabulary = setting_string(app, "vocabulary");
    if (!vocabulary.empty()) args.insert(args.end(), {"--vocab", vocabulary});
    auto answer = run_native_helper(app, "stt", std::move(args), recogniser_deadline(wav));
    if (!answer) {
        log::warn("engines", "on-device speech recognition failed: {}", answer.error().message);
        // The helper answers "unavailable" when it has no recogniser for the locale it used:
        // the one asked for, else the environment's (which the helper reads the same way).
        if (answer.error().is(ErrorKind::unavailable))
            return fail_missing_pack("",
                                "no recogniser for " +
                                    language_name(locale && !locale->empty() ? *locale : environment_locale()) +
                                    " on this computer; get a speech pack for it in Models");
        return fail("on-device speech recognition failed");
    }
    return std::move(*answer);
}

// Without a locale the language is sent as null. No deadline is passed, so sidecar_deadline's hour
// for "transcribe" applies.
Result<Transcript> run_sidecar_recogniser(App& app, const std::filesystem::path& wav,
                                          const std::optional<std::string>& locale) {
    Json request = {{"cmd", "transcribe"},
                    {"path", wav.string()},
                    {"model", setting_string(app, "mlx_stt_model")},
                    {"language", locale ? Json(*locale) : Json(nullptr)}};
    return sidecar_request(app, "stt", request);
}

Result<Transcript> run_speech_pack(App& app, const std::filesystem::path& wav, const std::string& id,
                                   const std::optional<std::string>& locale) {
    auto pack = find_pack(id);
    if (!pack) return fail("unknown model " + id);
    if (!pack_installed(id)) return fail_missing_pack(id, "the model '" + pack->label + "' is not downloaded yet");
    auto program = TRY(engine_file(pack->engine.value_or("engine.sherpa"), "sherpa-onnx-offline"));
    auto args = expand_pack_args(pack->args, pack_content_dir(id));
    if (locale) apply_locale(args, *locale);

    // Cutting comes after the checks on pack and program, so their early returns leave no piece
    // files behind.
    auto pieces = cut_into_pieces(wav, piece_seconds(args));
    ProcessOptions options;
    options.argv.push_back(program.string());
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    // The order of the paths matters: merge_results takes the results to be in the same order.
    for (const auto& p : pieces) options.argv.push_back(to_valid_utf8(p.path.string()));
    log::info("engines", "running {} over {} piece(s) of {}", id, pieces.size(), wav.string());
    auto run = Process::run(options);
    // Done before the run is judged, so that each return below leaves no pieces behind. An uncut
    // recording is listed under its own path, and the comparison keeps the caller's file from
    // being deleted.
    for (const auto& p : pieces) {
        std::error_code ec;
        if (p.path != wav) std::filesystem::remove(p.path, ec);
    }
    if (!run) {
        log::warn("engines", "failed to run the speech engine: {}", run.error().message);
        return fail("failed to run the speech engine");
    }
    auto output = read_output(*run);
    if (output.results.empty()) return fail("no transcript in engine output: " + output.last_line);
    // A recogniser that died part-way must not pass for a complete transcript.
    if (run->exit_code != 0) {
        if (!output.last_error_line.empty()) return fail("the speech engine failed: " + output.last_error_line);
        return fail(run->signal ? fmt::format("the speech engine was stopped by signal {}", run->signal)
                                : fmt::format("the speech engine failed with exit status {}", run->exit_code));
    }
    // With one result missing, later texts could be paired with the wrong piece and get its times,
    // so a differing count fails the whole transcript.
    if (output.results.size() != pieces.size()) {
        auto detail = output.last_error_line.empty() ? "" : ": " + output.last_error_line;
        return fail(fmt::format("the speech engine answered {} of {} pieces of audio{}",
                                output.results.size(), pieces.size(), detail));
    }
    return merge_results(output.results, pieces, id);
}

}  // namespace

// Any name but the two fixed ones is taken as a pack id; an unknown one fails in run_speech_pack.
Result<Transcript> run_transcription_engine(App& app, const std::filesystem::path& wav, const std::string& engine,
                                            const std::optional<std::string>& locale) {
    if (engine == "apple") return run_system_recogniser(app, wav, locale);
    if (engine == "py-stt") return run_sidecar_recogniser(app, wav, locale);
    return run_speech_pack(app, wav, engine, locale);
}

}  // namespace harlum
