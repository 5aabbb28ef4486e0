/*
 * Turns a media file into a transcript in two stages: decode_to_wav makes a WAV file in the
 * scratch folder, then transcribe_wav checks it for silence, runs the engine and may rewrite
 * numbers as digits. transcribe_to_text and the "transcribe_file" command both chain the stages at
 * 16000 Hz mono; the first returns only the words, the second the whole transcript. A ScratchFile
 * owns each temporary file, so it must stay in scope while its path is in use.
 */
#include "speech/audio.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "app/app.hpp"
#include "app/command.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "app/native_helper.hpp"
#include "app/registry.hpp"
#include "app/settings.hpp"
#include "base/files.hpp"
#include "base/temp_files.hpp"
#include "media/audio_convert.hpp"
#include "media/silence.hpp"
#include "speech/itn.hpp"
#include "base/text.hpp"

namespace harlum {

namespace fs = std::filesystem;

namespace {

// These lists choose the route: video has its sound track extracted first, audio goes straight to
// the converter, and anything else is refused. Entries must be lower case and without the dot to
// match lower_extension.
constexpr std::array<std::string_view, 5> kVideo = {"mp4", "mov", "m4v", "mkv", "webm"};
constexpr std::array<std::string_view, 9> kAudio = {"wav", "mp3", "m4a", "aac", "aiff", "aif", "flac", "caf", "ogg"};

template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view ext) {
    return std::find(list.begin(), list.end(), ext) != list.end();
}

// "Clip.MP4" gives "mp4"; a name without an extension gives "", which is on neither list.
std::string lower_extension(const fs::path& path) {
    auto ext = path.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    for (auto& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

// A missing or blank locale counts as English, as do "en-GB" and "EN"; "de" does not.
bool counts_as_english(const std::optional<std::string>& locale) {
    if (!locale || text::trim(*locale).empty()) return true;
    return text::to_lower(*locale).starts_with("en");
}

}  // namespace

Result<ScratchFile> decode_to_wav(App& app, const fs::path& input, std::uint32_t rate,
                                  std::optional<std::uint8_t> channels) {
    TRY_VOID(files::require_regular(input));
    auto ext = lower_extension(input);
    fs::path source = input;
    // Declared outside the branch so that an extracted track lasts until the conversion has read
    // it.
    ScratchFile track;
    if (listed(kVideo, ext)) {
        track = TRY(new_scratch_file("track", "m4a"));
        TRY(run_native_helper(app, "extract-audio", {input.string(), "--out", track.string()}));
        source = track.path();
    } else if (!listed(kAudio, ext)) {
        return fail(fmt::format("'{}' is not an audio or video format we can read", ext));
    }
    auto output = TRY(new_scratch_file(fmt::format("audio{}k", rate / 1000), "wav"));
    auto converted = convert_to_wav(source, output.path(), rate, channels);
    // A second try makes sense only if a channel count was asked for, and not for invalid input,
    // which another count would not cure. After it the WAV may have a different number of channels
    // from the one requested.
    if (!converted && channels && !converted.error().is(ErrorKind::invalid_input)) {
        log::debug("audio", "decoding {} with {} channels failed ({}); trying the source's channels",
                   input.string(), *channels, converted.error().message);
        converted = convert_to_wav(source, output.path(), rate, std::nullopt);
    }
    if (!converted) {
        // A file that is not sound we can read gets the sentence every reader of sound gives.
        if (converted.error().is(ErrorKind::invalid_input) || converted.error().is(ErrorKind::too_large))
            return std::unexpected(converted.error());
        return fail("could not decode audio: " + std::string(text::trim(converted.error().message)));
    }
    TRY_VOID(ensure_plain_wav(output.path()));
    return output;
}

Result<Transcript> transcribe_wav(App& app, const fs::path& wav, const std::string& engine,
                                  const std::optional<std::string>& locale, NumberMode mode) {
    bool english = counts_as_english(locale);
    // English is required in both modes: with "de" even On gives false. Auto also needs the
    // setting.
    bool digits = mode == NumberMode::On ? english
                : mode == NumberMode::Auto ? english && setting_bool(app, "numbers_as_digits")
                                           : false;
    // Recognisers answer silence with a word of their own; a take with no sound in it has no text.
    if (auto silent = file_is_silent(wav); silent && *silent) {
        // Reached only when the check worked and found silence; if the check itself fails, the
        // engine is asked as usual.
        log::info("audio", "no speech in {}: the recogniser was not asked", wav.string());
        return Json{{"text", ""}, {"segments", Json::array()}, {"engine", engine}, {"noSpeech", true}};
    }
    auto transcript = TRY(run_transcription_engine(app, wav, engine, locale));
    if (digits && transcript.is_object()) {
        // Only the top-level text is rewritten; any segments keep the engine's wording.
        auto it = transcript.find("text");
        if (it != transcript.end() && it->is_string()) *it = normalize_numbers(it->get<std::string>());
    }
    return transcript;
}

Result<std::string> transcribe_to_text(App& app, const fs::path& file) {
    std::string engine = setting_string(app, "transcribe_engine");
    if (engine.starts_with("py-stt")) engine = "py-stt";
    auto wav = TRY(decode_to_wav(app, file, 16000, 1));
    // With no locale the language counts as English, so the setting alone decides about digits.
    auto transcript = TRY(transcribe_wav(app, wav.path(), engine, std::nullopt, NumberMode::Auto));
    auto it = transcript.find("text");
    // A transcript without a text string gives an empty answer, not an error.
    return it != transcript.end() && it->is_string() ? it->get<std::string>() : std::string();
}

namespace {

Result<Json> transcribe_file(App& app, std::string path, std::string engine, std::optional<std::string> locale) {
    TRY_VOID(files::require_regular(path));
    TRY_VOID(files::require_present(path));
    auto wav = TRY(decode_to_wav(app, path, 16000, 1));
    auto transcript = TRY(transcribe_wav(app, wav.path(), engine, locale, NumberMode::Auto));
    // Records the path the caller gave, since the scratch WAV is gone once this returns.
    if (transcript.is_object()) transcript["source"] = path;
    return transcript;
}

}  // namespace

HARLUM_MODULE(audio) {
    // The names stand in the order of the function's parameters after the application.
    reg.command(make_command("transcribe_file", Mode::Async, {"path", "engine", "locale"}, &transcribe_file));
}

}  // namespace harlum
