/*
 * Speaks a text into a WAV file through one of three back ends: the native helper, the sidecar, or
 * the program of a downloaded engine pack. synthesize_speech picks the back end from the engine id
 * and is shared by the commands here, the read-aloud job and the HTTP route. The commands first
 * have the speech written to a private scratch file, then either place it as an attachment or play
 * it; only the "apple" engine speaks directly, without a file. Success reported by a back end is
 * not enough: the output must also hold some bytes.
 */
#include "voice/speech_synthesis.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

#include "app/command.hpp"
#include "app/native_helper.hpp"
#include "app/registry.hpp"
#include "app/settings.hpp"
#include "app/vault.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "base/temp_files.hpp"
#include "base/text.hpp"
#include "engines/catalogue.hpp"
#include "engines/packs.hpp"
#include "engines/sidecar.hpp"
#include "media/silence.hpp"
#include "media/wav.hpp"

namespace harlum {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNothingToRead = "Nothing to read.";
// One program argument may not exceed 128 KiB on Linux; longer texts go to a pack in pieces.
constexpr size_t kPackTextLimit = 100 * 1024;

// The engine wrote something: the file it was given may exist already, claimed and empty.
bool has_audio(const fs::path& path) {
    // The error_code form does not throw, so a missing or unreadable file simply counts as no
    // audio.
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    return !ec && size > 0;
}

// Voice and rate are passed only when set, and an empty voice counts as unset. The output is
// checked even after the helper succeeds, because the caller may have created the file beforehand.
Result<void> speak_with_helper(App& app, const std::string& text, const VoiceChoice& choice, const fs::path& out) {
    std::vector<std::string> options{"--out", out.string()};
    if (choice.voice && !choice.voice->empty()) options.insert(options.end(), {"--voice", *choice.voice});
    if (choice.rate) options.insert(options.end(), {"--rate", shortest_number(*choice.rate)});
    auto helper_text = TRY(HelperText::make(text));
    TRY(run_native_helper(app, "tts", helper_text.after(options)));
    if (!has_audio(out)) return fail("text-to-speech failed: no audio was written");
    return {};
}

Result<void> speak_with_sidecar(App& app, const std::string& text, const VoiceChoice& choice, const fs::path& out) {
    std::string voice = choice.voice.value_or("af_heart");
    Json ref = nullptr;
    std::string model;
    if (voice.starts_with("ref:")) {
        ref = voice.substr(4);
        voice = "af_heart";
        model = setting_string(app, "mlx_clone_model");
    } else {
        model = setting_string(app, "mlx_tts_model");
    }
    double speed = choice.rate ? static_cast<double>(*choice.rate) : 1.0;
    Json request = {{"cmd", "speak"},
                    {"text", text},
                    {"out", out.string()},
                    {"voice", voice},
                    {"speed", std::isfinite(speed) ? Json(speed) : Json(nullptr)},
                    {"model", model},
                    {"ref_audio", ref}};
    TRY(sidecar_request(app, "tts", request));
    std::error_code ec;
    auto status = fs::status(out, ec);
    // A missing file may show up as an error code or only as a "not found" status, so both are
    // tested, and the second gets its own text. An existing but empty file is told apart below.
    if (ec || !fs::exists(status)) return fail("MLX voice produced no audio: " + (ec ? files::error_code_text(ec) : std::string("No such file or directory")));
    if (!has_audio(out)) return fail("MLX voice produced no audio: the file is empty");
    return {};
}

// The last line of a program's error output, for use in a message. Trailing white space goes
// first, so "loading\nbad model\n" gives "bad model" and not an empty line. The bytes can be
// anything, hence the conversion to valid UTF-8.
std::string last_line(std::string_view err) {
    auto trimmed = text::trim_end(err);
    auto nl = trimmed.rfind('\n');
    std::string line(nl == std::string_view::npos ? trimmed : trimmed.substr(nl + 1));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return to_valid_utf8(line);
}

// Runs the pack program; it must end with status 0 and leave the out file.
Result<void> run_pack_program(const fs::path& program, std::vector<std::string> args, const fs::path& out) {
    ProcessOptions options;
    options.argv.push_back(program.string());
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    auto run = Process::run(options);
    // Failing to start and failing to speak are reported differently: here the cause goes to the
    // log and the caller gets a general message, while below the program's own last error line
    // goes into the message.
    if (!run) {
        log::warn("meetings", "the speech engine did not start: {}", run.error().message);
        return fail("failed to run the speech engine");
    }
    if (run->exit_code != 0 || !has_audio(out)) {
        auto line = last_line(run->err);
        return fail("text-to-speech failed: " + (line.empty() ? std::string("unknown error") : line));
    }
    return {};
}

Result<void> speak_with_pack(const std::string& text, const VoiceChoice& choice, const fs::path& out) {
    // A bare "ref:" names no file and leaves the pack's own reference audio in place.
    std::optional<std::string> ref;
    if (choice.voice && choice.voice->starts_with("ref:") && choice.voice->size() > 4) ref = choice.voice->substr(4);
    auto pack = find_pack(choice.engine);
    if (!pack) return fail("unknown voice " + choice.engine);
    if (!pack_installed(choice.engine))
        return fail_missing_pack(choice.engine, "the voice '" + pack->label + "' is not downloaded yet");
    // A pack that names no engine of its own runs on the shared "engine.sherpa".
    auto program = TRY(engine_file(pack->engine.value_or("engine.sherpa"), "sherpa-onnx-offline-tts"));
    auto expanded = expand_pack_args(pack->args, pack_content_dir(choice.engine));

    // The limit counts bytes, not characters: a text of exactly 102400 bytes still goes in one
    // run, and one byte more takes the path through pieces.
    if (text.size() <= kPackTextLimit) return run_pack_program(program, pack_tts_arguments(expanded, ref, choice, out, text), out);
    // The scratch files must outlive the join below, so they are held here for the whole function;
    // an early return drops them as well.
    std::vector<ScratchFile> scratch;
    std::vector<fs::path> pieces;
    for (const auto& piece : cut_long_text(text, kPackTextLimit)) {
        // This reference is good for one round only, since the next emplace_back may move the
        // vector's elements; `pieces` therefore keeps paths of its own.
        auto& file = scratch.emplace_back(TRY(new_scratch_file("speech-piece", "wav")));
        pieces.push_back(file.path());
        TRY_VOID(run_pack_program(program, pack_tts_arguments(expanded, ref, choice, file.path(), piece), file.path()));
    }
    return join_wav_files(pieces, out);
}

bool blank(std::string_view text) { return text::trim(text).empty(); }

VoiceChoice choice_of(std::string engine, std::optional<std::string> voice, std::optional<float> rate,
                      std::optional<std::uint32_t> speaker) {
    return VoiceChoice{std::move(engine), std::move(voice), rate, speaker};
}

Result<Json> tts_to_file(App& app, const std::string& text, const VoiceChoice& choice) {
    if (blank(text)) return fail(std::string(kNothingToRead));
    // The engine writes a private scratch file; the vault gets the whole file or nothing.
    auto scratch = TRY(new_scratch_file("speech", "wav"));
    TRY_VOID(synthesize_speech(app, text, choice, scratch.path()));
    // A text with nothing to say aloud (".") gives a moment of silence: no file is kept for it.
    if (auto silent = file_is_silent(scratch.path()); silent && *silent)
        return fail(ErrorKind::invalid_input, std::string(kNothingToRead));
    // Reached also when the silence check itself failed: only a definite "silent" rejects the
    // file. The attachment is named after the opening words of the text.
    return Json(harlum::path_text(TRY(harlum::place_attachment(first_words(text), "wav", scratch.path()))));
}

// Plays a WAV file with the first player that starts; true when it exited with status 0.
Result<bool> play_wav(const fs::path& file) {
    // Kept from the latest player that did not start, and returned only when none did.
    std::string last_error = "no audio player could be started";
    for (const auto& player : speech_players()) {
        ProcessOptions options;
        options.argv = {player, file.string()};
        auto run = Process::run(options);
        if (!run) {
            last_error = run.error().message;
            continue;
        }
        if (run->exit_code != 0) log::warn("meetings", "{} ended with status {}: {}", player, run->exit_code, last_line(run->err));
        // Only a failure to start moves on to the next player. If paplay is missing and pw-play
        // starts but ends with status 1, the answer is false and aplay is not tried.
        return run->exit_code == 0;
    }
    return fail(last_error);
}

Result<Json> tts_speak(App& app, const std::string& text, const VoiceChoice& choice) {
    if (blank(text)) return fail(std::string(kNothingToRead));
    // The helper plays the speech itself, so its own JSON is the answer here, while the other
    // engines answer with `path` and `played`.
    if (choice.engine == "apple") {
        std::vector<std::string> options;
        if (choice.voice && !choice.voice->empty()) options.insert(options.end(), {"--voice", *choice.voice});
        if (choice.rate) options.insert(options.end(), {"--rate", shortest_number(*choice.rate)});
        auto helper_text = TRY(HelperText::make(text));
        return run_native_helper(app, "tts-speak", helper_text.after(options));
    }
    // A failed synthesis leaves no scratch file; the one that was played stays for the answer.
    auto scratch = TRY(new_scratch_file("speech", "wav"));
    TRY_VOID(synthesize_speech(app, text, choice, scratch.path()));
    // Must come after the synthesis: until keep() is called, an early return still deletes the
    // file. A player that ended badly is no error, only `played` false.
    auto out = scratch.keep();
    bool played = TRY(play_wav(out));
    return Json{{"path", harlum::path_text(out)}, {"played", played}};
}

}  // namespace

// Narrowing to float first is what keeps the text short: a rate of 1.1f widened to double is about
// 1.10000002, yet prints as "1.1". std::to_chars ignores the locale, so the decimal sign stays a
// point.
std::string shortest_number(double value) {
    char buf[64];
    auto f = static_cast<float>(value);
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f);
    if (ec != std::errc()) return "0";
    return std::string(buf, end);
}

// Builds the pack program's argument list from the pack's expanded arguments. With a reference
// given, the pack's own --reference-audio is left out and replaced, so the option does not appear
// twice. Speaker defaults to 0 and speed to 1.
std::vector<std::string> pack_tts_arguments(std::vector<std::string> expanded, const std::optional<std::string>& ref,
                                            const VoiceChoice& choice, const fs::path& out, const std::string& text) {
    std::vector<std::string> args;
    constexpr std::string_view kRef = "--reference-audio=";
    for (auto& a : expanded)
        if (!ref || !a.starts_with(kRef)) args.push_back(std::move(a));
    if (ref) args.push_back(std::string(kRef) + *ref);
    args.push_back("--sid=" + std::to_string(choice.speaker.value_or(0)));
    args.push_back("--speed=" + (choice.rate ? shortest_number(*choice.rate) : std::string("1")));
    args.push_back("--output-filename=" + out.string());
    // Ends the options, so a text that begins with a dash is not taken for one. The text has to
    // stay the last argument.
    args.push_back("--");
    args.push_back(text);
    return args;
}

// Cuts after white space where it can, and the white space stays with the left piece, so the
// pieces joined together give the text again. With limit 8, "hello brave world" becomes "hello ",
// "brave " and "world".
std::vector<std::string> cut_long_text(std::string_view text, size_t limit) {
    std::vector<std::string> pieces;
    while (text.size() > limit) {
        size_t cut = limit;
        // Not inside a UTF-8 sequence: step back over continuation bytes.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        size_t space = text.find_last_of(" \t\n\r", cut - 1);
        // A space in the first half of the limit is passed over, as cutting there would make
        // needlessly small pieces; a long run without spaces is cut at the character boundary
        // instead.
        if (space != std::string_view::npos && space > limit / 2) cut = space + 1;
        // Malformed text made of continuation bytes can push the cut back to 0. Removing nothing
        // would loop forever, so the full limit is taken.
        if (cut == 0) cut = limit;
        pieces.emplace_back(text.substr(0, cut));
        text.remove_prefix(cut);
    }
    if (!text.empty()) pieces.emplace_back(text);
    return pieces;
}

// A piece at a time: a long text's speech is never held whole.
Result<void> join_wav_files(const std::vector<fs::path>& pieces, const fs::path& out) {
    std::optional<WavInfo> format;
    std::optional<WavWriter> writer;
    std::vector<std::int16_t> block;
    for (const auto& p : pieces) {
        auto reader = WavReader::open(p);
        if (!reader) return fail("text-to-speech failed: " + reader.error().message);
        const auto& info = reader->info();
        // The samples are appended as they are, without resampling or remixing, so each piece must
        // match the channels and rate of the one before it.
        if (format && (format->channels != info.channels || format->sample_rate != info.sample_rate))
            return fail("text-to-speech failed: the pieces of speech came in differing audio formats");
        format = info;
        // The output is created only once the first piece has opened, because its header needs
        // that piece's format.
        if (!writer) writer.emplace(TRY(WavWriter::create(out, info.channels, info.sample_rate)));
        // An empty block marks the end of a piece; the writer receives it once before the loop
        // stops.
        do {
            TRY_VOID(reader->read_pcm16(block, 1 << 15));
            TRY_VOID(writer->write(block));
        } while (!block.empty());
    }
    if (!writer) return fail("text-to-speech failed: no audio was written");
    // An error while completing the file must reach the caller, so finish() is called here and its
    // result returned.
    return writer->finish();
}

// Joins up to `count` words with single spaces, whatever white space stood between them, then
// strips the end back to a letter or digit. "Hello,  world - again" with count 3 collects "Hello,
// world -" and returns "Hello, world". A text with no letter or digit among those words gives an
// empty string.
std::string first_words(std::string_view text, size_t count) {
    std::string out;
    size_t taken = 0;
    size_t i = 0;
    while (i < text.size() && taken < count) {
        size_t start = i;
        while (start < text.size()) {
            size_t next = start;
            if (!text::is_space(text::next_code_point(text, next))) break;
            start = next;
        }
        if (start >= text.size()) break;
        size_t end = start;
        while (end < text.size()) {
            size_t next = end;
            if (text::is_space(text::next_code_point(text, next))) break;
            end = next;
        }
        if (!out.empty()) out += ' ';
        out += text.substr(start, end - start);
        ++taken;
        i = end;
    }
    // A name ends on a word, not on the comma or dash that followed it in the text.
    while (!out.empty()) {
        size_t at = out.size();
        char32_t last = text::code_point_before(out, at);
        if (text::is_alphanumeric(last)) break;
        // Finds the byte length of the last character by counting back over its continuation
        // bytes, so a three-byte dash is removed whole and no broken UTF-8 remains.
        size_t len = 1;
        while (len < out.size() && (static_cast<unsigned char>(out[out.size() - len]) & 0xC0) == 0x80) ++len;
        out.resize(out.size() - len);
    }
    return out;
}

// In order of preference: the PulseAudio, PipeWire and ALSA command-line players.
const std::vector<std::string>& speech_players() {
    static const std::vector<std::string> players{"paplay", "pw-play", "aplay"};
    return players;
}

// Any id other than the two named here is taken for a pack id, and speak_with_pack refuses it if
// no such pack exists. Blank text is not refused here; the two commands and the HTTP route do that
// before calling.
Result<void> synthesize_speech(App& app, const std::string& text, const VoiceChoice& choice, const fs::path& out) {
    if (choice.engine == "apple") return speak_with_helper(app, text, choice, out);
    if (choice.engine == "py-tts") return speak_with_sidecar(app, text, choice, out);
    return speak_with_pack(text, choice, out);
}

HARLUM_MODULE(speech_synthesis) {
    using Opt = std::optional<std::string>;
    reg.command(make_command("tts_to_file", Mode::Async, {"text", "engine", "voice", "rate", "speaker"},
                             [](App& app, std::string text, std::string engine, Opt voice, std::optional<float> rate,
                                std::optional<std::uint32_t> speaker) -> Result<Json> {
                                 return tts_to_file(app, text, choice_of(std::move(engine), std::move(voice), rate, speaker));
                             }));
    reg.command(make_command("tts_speak", Mode::Async, {"text", "engine", "voice", "rate", "speaker"},
                             [](App& app, std::string text, std::string engine, Opt voice, std::optional<float> rate,
                                std::optional<std::uint32_t> speaker) -> Result<Json> {
                                 return tts_speak(app, text, choice_of(std::move(engine), std::move(voice), rate, speaker));
                             }));
    // Answers with the helper's own list; packs and the sidecar are not asked.
    reg.command(make_command("voices", Mode::Async, {}, [](App& app) -> Result<Json> { return run_native_helper(app, "voices", {}); }));
}

}  // namespace harlum
