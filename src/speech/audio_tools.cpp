/*
 * Turns one media file into new WAV attachments, either by running a program of the speech engine
 * pack or by cutting frames out directly. Both routes decode the input first, write into scratch
 * files and place those in the vault only after the step that made them has succeeded. Filler
 * removal adds a pass: the decoded WAV is transcribed, segments that are a lone filler become time
 * spans, and the spans are cut from that same WAV.
 */
#include "speech/audio_tools.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <charconv>

#include "app/app.hpp"
#include "app/command.hpp"
#include "app/registry.hpp"
#include "app/vault.hpp"
#include "base/process.hpp"
#include "base/temp_files.hpp"
#include "base/text.hpp"
#include "engines/packs.hpp"
#include "media/wav.hpp"
#include "speech/audio.hpp"

namespace harlum {
namespace fs = std::filesystem;

namespace {

// Entries must be lower case and hold only letters, digits or apostrophes, because clean_segment
// reduces the spoken text to that form before the lookup.
constexpr std::array<std::string_view, 16> kFillers = {"um", "uh",  "erm",  "hmm",   "mmm", "ah",  "eh",   "like",
                                                       "äh", "ähm", "also", "genau", "euh", "ben", "este", "eee"};

// Runs one program of the speech engine pack; it succeeded when it exited with 0 and its first
// output exists. Otherwise fails with `failure` and the last line of its standard error.
Result<void> run_pack_program(const std::vector<std::string>& argv, const std::vector<fs::path>& outputs,
                              const std::string& failure) {
    ProcessOptions options;
    options.argv = argv;
    auto run = TRY(Process::run(options));
    // An output counts once something is in it: its name was claimed with an empty file.
    bool made = std::all_of(outputs.begin(), outputs.end(), [](const fs::path& p) {
        std::error_code ec;
        auto size = fs::file_size(p, ec);
        return !ec && size > 0;
    });
    // An exit code of 0 is not enough: one empty or missing file among the outputs is a failure
    // too.
    if (run.exit_code == 0 && made) return {};
    std::string err = run.err;
    while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
    auto cut = err.find_last_of("\r\n");
    std::string last = cut == std::string::npos ? err : err.substr(cut + 1);
    return fail(failure + last);
}

// Only the last extension goes, so "talk.final.mp3" gives "talk.final"; file names need not be
// UTF-8, hence the conversion.
std::string stem_of(const fs::path& path) { return to_valid_utf8(path.stem().native()); }

Result<fs::path> engine_program(std::string_view name, std::string_view needs) {
    auto found = find_file_in_dir(pack_dir("engine.sherpa"), name);
    if (!found)
        return fail_missing_pack("engine.sherpa",
                                 std::string(needs) + " needs the Speech engine. Open Models and download it, then try again.");
    return *found;
}

std::optional<fs::path> first_of(const fs::path& dir, std::string_view a, std::string_view b) {
    if (auto f = find_file_in_dir(dir, a)) return f;
    return find_file_in_dir(dir, b);
}

// Spaces and punctuation vanish, so "Um," becomes "um" and matches, while "um yes" becomes "umyes"
// and does not.
std::string clean_segment(std::string_view text) {
    std::u32string kept;
    for (char32_t c : text::code_points(text::to_lower(text)))
        if (text::is_alphanumeric(c) || c == U'\'') kept.push_back(c);
    return text::from_code_points(kept);
}

// JSON has no number for infinity or NaN, so such a value is sent as null.
Json seconds_json(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

}  // namespace

// The packs and programs are looked for before anything is decoded: a missing pack costs nothing.
Result<fs::path> denoise_file(App& app, const fs::path& path) {
    if (!pack_installed("model.denoiser")) return fail_missing_pack("model.denoiser", "Download the 'Noise removal' pack first.");
    auto program = TRY(engine_program("sherpa-onnx-offline-denoiser", "noise removal"));
    auto model = best_onnx_file(pack_dir("model.denoiser"));
    if (!model) return fail("denoiser model missing");
    auto wav = TRY(decode_to_wav(app, path, 16000, 1));
    auto out = TRY(new_scratch_file("clean", "wav"));
    TRY_VOID(run_pack_program({program.string(), "--speech-denoiser-gtcrn-model=" + model->string(),
                               "--input-wav=" + wav.string(), "--output-wav=" + out.string()},
                              {out.path()}, "denoising failed: "));
    return place_attachment(stem_of(path) + " clean", "wav", out.path());
}

Result<Json> separate_vocals_file(App& app, const fs::path& path) {
    if (!pack_installed("model.vocal-separation")) return fail_missing_pack("model.vocal-separation", "Download the 'Vocal separation' pack first.");
    auto program = TRY(engine_program("sherpa-onnx-offline-source-separation", "separating vocals"));
    auto dir = pack_content_dir("model.vocal-separation");
    auto wav = TRY(decode_to_wav(app, path, 44100, 2));
    auto vocals = TRY(new_scratch_file("vocals", "wav"));
    auto accompaniment = TRY(new_scratch_file("accompaniment", "wav"));
    std::vector<std::string> argv = {program.string(), "--num-threads=4"};
    // A vocals file marks a pack with a separate model for each part, and the int8 file wins over
    // the plain one; otherwise the model goes in through the other option.
    if (auto v = first_of(dir, "vocals.int8.onnx", "vocals.onnx")) {
        argv.push_back("--spleeter-vocals=" + v->string());
        if (auto a = first_of(dir, "accompaniment.int8.onnx", "accompaniment.onnx"))
            argv.push_back("--spleeter-accompaniment=" + a->string());
    } else {
        auto uvr = best_onnx_file(dir);
        argv.push_back("--uvr-model=" + (uvr ? uvr->string() : std::string()));
    }
    argv.push_back("--input-wav=" + wav.string());
    argv.push_back("--output-vocals-wav=" + vocals.string());
    argv.push_back("--output-accompaniment-wav=" + accompaniment.string());
    // Half a separation is no separation: both files must be there.
    TRY_VOID(run_pack_program(argv, {vocals.path(), accompaniment.path()}, "separation failed: "));
    auto placed_vocals = TRY(place_attachment(stem_of(path) + " vocals", "wav", vocals.path()));
    auto placed_accompaniment = TRY(place_attachment(stem_of(path) + " accompaniment", "wav", accompaniment.path()));
    return Json{{"vocals", harlum::path_text(placed_vocals)}, {"accompaniment", harlum::path_text(placed_accompaniment)}};
}

// Malformed entries are tolerated: those that are not objects are skipped, and a missing or
// non-numeric start counts as 0. A filler inside a longer segment yields no span and stays in the
// audio.
std::vector<CutSpan> filler_spans(const Json& segments) {
    std::vector<CutSpan> spans;
    for (const auto& seg : segments) {
        if (!seg.is_object()) continue;
        auto text = json_string(seg, "text").value_or("");
        auto cleaned = clean_segment(text);
        if (std::find(kFillers.begin(), kFillers.end(), cleaned) == kFillers.end()) continue;
        double start = seg.contains("start") && seg["start"].is_number() ? seg["start"].get<double>() : 0.0;
        // A duration that is missing or below 60 ms is raised to 60 ms, so that even a segment
        // without a length is cut.
        double duration = seg.contains("duration") && seg["duration"].is_number() ? std::max(seg["duration"].get<double>(), 0.06) : 0.06;
        // A start of 1.00 with a duration of 0.30 gives 0.96 to 1.34; near the beginning the start
        // is held at 0.
        spans.push_back({std::max(start - 0.04, 0.0), start + duration + 0.04});
    }
    return spans;
}

// Read and written a block at a time; the cuts are kept as sorted frame ranges, not one mark
// per frame, so memory stays the same for a minute or three hours.
Result<CutLengths> cut_filler_spans(const fs::path& input, const std::vector<CutSpan>& spans, const fs::path& output) {
    auto reader = TRY(WavReader::open(input));
    const std::size_t channels = reader.channels();
    const double rate = reader.info().sample_rate;
    std::vector<std::pair<double, double>> cuts;  // frame ranges [from, to)
    for (const auto& s : spans) {
        // Rounded outwards so that a partly covered frame is cut as well: 0.5 to 1.0 s at 16000 Hz
        // is frames 8000 up to, not including, 16000.
        double from = std::max(std::floor(s.start * rate), 0.0), to = std::ceil(s.end * rate);
        // This also drops reversed spans and those with a NaN, for which the comparison is false.
        if (from < to) cuts.emplace_back(from, to);
    }
    // The loop below moves through the cuts once, front to back, which works only on sorted
    // ranges; overlapping ones need no merging.
    std::sort(cuts.begin(), cuts.end());
    auto writer = TRY(WavWriter::create(output, static_cast<int>(channels), reader.info().sample_rate));
    const std::size_t fade = static_cast<std::size_t>(std::floor(rate * 0.008));
    std::vector<float> block;
    std::vector<std::int16_t> out;
    // These live outside the block loop, so a cut or a fade that crosses a block border carries on
    // in the next block. `j` counts the frames kept since the last cut and begins at 0, so the
    // opening of the output is faded in as well.
    std::size_t next_cut = 0, frame = 0, j = 0, written = 0;
    for (;;) {
        TRY_VOID(reader.read(block, 1 << 15));
        if (block.empty()) break;
        out.clear();
        for (std::size_t f = 0; f < block.size() / channels; ++f, ++frame) {
            auto at = static_cast<double>(frame);
            while (next_cut < cuts.size() && cuts[next_cut].second <= at) ++next_cut;
            if (next_cut < cuts.size() && cuts[next_cut].first <= at) {
                j = 0;
                continue;
            }
            // The first frame after a cut has gain 0 and the gain climbs evenly; at 16000 Hz the
            // fade is 128 frames, so frame 64 plays at half level. The `j < fade` test also keeps
            // a fade of 0 frames from dividing by zero.
            float gain = j < fade ? static_cast<float>(j) / static_cast<float>(fade) : 1.0f;
            for (std::size_t c = 0; c < channels; ++c) out.push_back(pcm16_from_float(block[f * channels + c] * gain));
            ++j;
            ++written;
        }
        TRY_VOID(writer.write(out));
    }
    TRY_VOID(writer.finish());
    // Frames read make up the first length and frames kept the second, so the difference is what
    // was really cut, with overlapping spans counted once.
    return CutLengths{static_cast<double>(frame) / rate, static_cast<double>(written) / rate};
}

Result<Json> remove_filler_words(App& app, const fs::path& path, const std::string& engine, const std::optional<std::string>& locale) {
    // The transcript's times refer to this WAV and the cut below is made in it too, so they need
    // no conversion; the result is therefore 16 kHz mono.
    auto wav = TRY(decode_to_wav(app, path, 16000, 1));
    auto transcript = TRY(transcribe_wav(app, wav.path(), engine, locale, NumberMode::Auto));
    if (!transcript.contains("segments") || !transcript["segments"].is_array())
        return fail("That model does not report word timings, so fillers cannot be located. Parakeet or SenseVoice do.");
    auto spans = filler_spans(transcript["segments"]);
    // Nothing to cut is a success without an "audio" member, and no attachment is made.
    if (spans.empty()) return Json{{"removed", 0}, {"note", "No filler words were found."}};
    std::string stem = stem_of(path);
    if (path.stem().empty() || !text::is_valid_utf8(path.stem().native())) stem = "audio";
    auto scratch = TRY(new_scratch_file("tightened", "wav"));
    auto lengths = TRY(cut_filler_spans(wav.path(), spans, scratch.path()));
    auto out = TRY(place_attachment(stem + " tightened", "wav", scratch.path()));
    // to_chars: one decimal with a point whatever the desktop's locale.
    char shorter[32];
    // The end pointer is kept because to_chars writes no terminating zero.
    auto end = std::to_chars(shorter, shorter + sizeof shorter, lengths.before - lengths.after, std::chars_format::fixed, 1).ptr;
    std::string note = std::to_string(spans.size()) + " filler words cut, " + std::string(shorter, end) + "s shorter";
    return Json{{"audio", harlum::path_text(out)},
                {"removed", spans.size()},
                {"before", seconds_json(lengths.before)},
                {"after", seconds_json(lengths.after)},
                {"note", note}};
}

// Noise removal is registered twice, as an automation action and as a command, and both give back
// the new file's path as text.
HARLUM_MODULE(audio_tools) {
    reg.automation_action("denoise", [](App& app, const fs::path& file) -> Result<std::string> {
        return harlum::path_text(TRY(denoise_file(app, file)));
    });
    reg.command(make_command("denoise_audio", Mode::Async, {"path"}, [](App& app, std::string path) -> Result<std::string> {
        return harlum::path_text(TRY(denoise_file(app, path)));
    }));
    reg.command(make_command("separate_vocals", Mode::Async, {"path"}, [](App& app, std::string path) -> Result<Json> {
        return separate_vocals_file(app, path);
    }));
    reg.command(make_command("remove_fillers", Mode::Async, {"path", "engine", "locale"},
                             [](App& app, std::string path, std::string engine, std::optional<std::string> locale) -> Result<Json> {
                                 return remove_filler_words(app, path, engine, locale);
                             }));
}

}  // namespace harlum
