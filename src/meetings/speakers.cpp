/*
 * Turns a recording into a transcript with speaker labels. The recording is decoded to 16 kHz
 * mono, an external program splits it into turns, and each turn is cut out and transcribed by
 * itself. Without naming, the program's cluster numbers become the labels. With naming, enrolled
 * voice samples are written in front of the recording, so a cluster that covers a sample takes
 * that voice's name, and the offset kept with the samples moves the turns back to the recording's
 * own time.
 */
#include "meetings/speakers.hpp"

#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>

#include "app/app.hpp"
#include "app/command.hpp"
#include "app/events.hpp"
#include "app/registry.hpp"
#include "base/json.hpp"
#include "base/process.hpp"
#include "base/temp_files.hpp"
#include "base/ascii.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "engines/catalogue.hpp"
#include "engines/packs.hpp"
#include "media/wav.hpp"
#include "voice/voices.hpp"
#include "speech/audio.hpp"

namespace harlum {
namespace {

namespace fs = std::filesystem;

// Seconds. The gap has to be smaller than this, so a turn starting exactly 1.0 s after the last
// one stays separate.
constexpr double kMergeGap = 1.0;
// Seconds that one turn must share with a voice sample. A sample of 0.8 s or less can therefore
// never give its name.
constexpr double kNamingOverlap = 0.8;
// Seconds. Shorter turns are not transcribed and do not appear in the result.
constexpr double kShortestTurn = 0.4;
constexpr const char* kProgram = "sherpa-onnx-offline-speaker-diarization";

// The whole field must be a number: "1.5s" and an empty field give nothing. from_chars ignores the
// locale but does accept "inf" and "nan", so later steps have to cope with times that are not
// finite.
std::optional<double> decimal(std::string_view text) {
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// Reads the digits after the last underscore: "speaker_02" gives 2. A field that cannot be read
// gives 0, so its turn is kept under cluster 0 instead of being lost.
std::uint32_t cluster_number(std::string_view field) {
    auto under = field.rfind('_');
    if (under != std::string_view::npos) field.remove_prefix(under + 1);
    if (field.starts_with('+')) field.remove_prefix(1);
    std::uint32_t n = 0;
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), n);
    if (ec != std::errc() || end != field.data() + field.size() || field.empty()) return 0;
    return n;
}

// Trailing line breaks go first, otherwise the answer would be the empty text after them. Used to
// quote the program's last words in an error.
std::string last_line(std::string_view joined) {
    while (!joined.empty() && (joined.back() == '\n' || joined.back() == '\r')) joined.remove_suffix(1);
    auto nl = joined.rfind('\n');
    return std::string(nl == std::string_view::npos ? joined : joined.substr(nl + 1));
}

// JSON has no number for infinity or NaN.
Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// A 16-bit PCM WAV read in pieces: a long meeting never sits in memory whole.
class PcmFile {
public:
    // Walks the chunks until "data" and notes where the samples begin, without reading them. The
    // format chunk has to come before the data, since the frame count needs the channel count.
    static Result<PcmFile> open(const fs::path& path) {
        PcmFile f;
        f.in_.open(path, std::ios::binary);
        if (!f.in_) return fail("cannot open " + path.filename().string());
        char riff[12];
        if (!f.in_.read(riff, 12) || std::string_view(riff, 4) != "RIFF" || std::string_view(riff + 8, 4) != "WAVE")
            return fail(path.filename().string() + " is not a WAV file");
        bool fmt = false;
        for (;;) {
            char head[8];
            if (!f.in_.read(head, 8)) return fail(path.filename().string() + " has no sound data");
            std::uint32_t size = u32(head + 4);
            std::string_view id(head, 4);
            if (id == "fmt ") {
                std::vector<char> body(size);
                // The fields below lie within the first 16 bytes, so a shorter chunk is refused
                // before they are read.
                if (size < 16 || !f.in_.read(body.data(), size)) return fail(path.filename().string() + " has a damaged header");
                if (u16(body.data()) != 1 || u16(body.data() + 14) != 16) return fail(path.filename().string() + " is not 16-bit PCM");
                f.channels_ = u16(body.data() + 2);
                f.rate_ = u32(body.data() + 4);
                fmt = true;
                // RIFF pads a chunk of odd size with one byte that its size does not count.
                // Without the skip the next chunk header would be read one byte off.
                if (size % 2) f.in_.seekg(1, std::ios::cur);
            } else if (id == "data") {
                if (!fmt || f.channels_ == 0 || f.rate_ == 0) return fail(path.filename().string() + " has a damaged header");
                f.data_at_ = f.in_.tellg();
                // A frame is one 16-bit sample per channel: 400 bytes in stereo are 100 frames.
                f.frames_ = size / (2u * f.channels_);
                return f;
            } else {
                f.in_.seekg(size + (size % 2), std::ios::cur);
            }
        }
    }
    std::uint32_t rate() const { return rate_; }
    int channels() const { return channels_; }
    std::uint64_t frames() const { return frames_; }

    // Up to `count` frames from `first`; fewer at the end of the file.
    Result<std::vector<std::int16_t>> read(std::uint64_t first, std::uint64_t count) {
        // Reading past the end is an empty result and not a failure. The check also keeps the
        // subtraction below from wrapping.
        if (first >= frames_) return std::vector<std::int16_t>{};
        count = std::min(count, frames_ - first);
        std::vector<std::int16_t> out(count * static_cast<std::uint64_t>(channels_));
        // A read that failed earlier leaves the stream in a failed state, in which seeking and
        // reading would fail too.
        in_.clear();
        in_.seekg(data_at_ + static_cast<std::streamoff>(first * 2 * static_cast<std::uint64_t>(channels_)));
        if (!in_.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * 2)))
            return fail("cannot read the recording");
        return out;
    }

private:
    // The casts to unsigned char matter where char is signed: a byte of 0x80 or more would
    // otherwise turn negative and spoil the upper bits.
    static std::uint16_t u16(const char* p) {
        return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8);
    }
    static std::uint32_t u32(const char* p) { return u16(p) | static_cast<std::uint32_t>(u16(p + 2)) << 16; }
    std::ifstream in_;
    // Where the first sample lies in the file; read() counts its frames from here.
    std::streampos data_at_{};
    std::uint64_t frames_ = 0;
    std::uint32_t rate_ = 0;
    int channels_ = 0;
};

// Copies every frame of `from` into the writer, a minute at a time.
Result<void> append_all(PcmFile& from, WavWriter& to) {
    // Counted in frames: 960,000 at 16 kHz. open() refuses a rate of 0, so the loop always
    // advances.
    const std::uint64_t piece = 60ull * from.rate();
    for (std::uint64_t at = 0; at < from.frames(); at += piece) {
        auto samples = TRY(from.read(at, piece));
        TRY_VOID(to.write(samples));
    }
    return {};
}

std::string pack_label(std::string_view id) {
    auto pack = find_pack(id);
    return pack ? pack->label : std::string(id);
}

}  // namespace

// The input also holds the program's other messages, so a line that does not have the shape of a
// turn is skipped without an error. "0.3 -- 6.8 speaker_01" gives a turn from 0.3 to 6.8 of
// cluster 1.
std::vector<DiarizedTurn> parse_diarization_output(std::string_view output) {
    std::vector<DiarizedTurn> turns;
    for (size_t from = 0; from <= output.size();) {
        auto nl = output.find('\n', from);
        auto line = output.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
        // Going one past the size ends the loop after the last line, which needs no line break of
        // its own.
        from = nl == std::string_view::npos ? output.size() + 1 : nl + 1;
        std::vector<std::string_view> fields;
        for (size_t i = 0; i < line.size();) {
            while (i < line.size() && text::ascii_is_space(line[i])) ++i;
            size_t start = i;
            while (i < line.size() && !text::ascii_is_space(line[i])) ++i;
            if (i > start) fields.push_back(line.substr(start, i - start));
        }
        if (fields.size() < 4 || fields[1] != "--") continue;
        auto start = decimal(fields[0]), end = decimal(fields[2]);
        if (!start || !end) continue;
        turns.push_back({*start, *end, cluster_number(fields[3])});
    }
    return turns;
}

// Only the last merged turn is compared, so a turn of another speaker in between keeps two turns
// apart. For one cluster, 0–2 and 2.5–4 become 0–4, while 0–2 and 3–4 stay two.
std::vector<DiarizedTurn> merge_turns(const std::vector<DiarizedTurn>& turns) {
    std::vector<DiarizedTurn> merged;
    for (const auto& t : turns) {
        if (!merged.empty() && merged.back().speaker == t.speaker && t.start - merged.back().end < kMergeGap)
            merged.back().end = t.end;
        else
            merged.push_back(t);
    }
    return merged;
}

std::vector<LabeledTurn> number_turns(const std::vector<DiarizedTurn>& turns) {
    std::vector<LabeledTurn> out;
    // Widened to 64 bits before adding, so the highest cluster number does not wrap round to
    // "Speaker 0".
    for (const auto& t : turns) out.push_back({t.start, t.end, "Speaker " + std::to_string(std::uint64_t{t.speaker} + 1)});
    return out;
}

// The first pass collects names over all turns, the second labels them. With a sample at 0–5 and
// an offset of 6, a cluster's turn at 0–5 earns the name, and its turn at 8–10 comes out as 2–4
// under that name.
std::vector<LabeledTurn> name_turns(const std::vector<DiarizedTurn>& turns, const std::vector<VoiceSpan>& spans, double offset) {
    std::map<std::uint32_t, std::string> names;
    for (const auto& t : turns)
        for (const auto& s : spans) {
            double overlap = std::max(0.0, std::min(t.end, s.end) - std::max(t.start, s.start));
            // The first match in turn order decides a cluster's name and later ones do not change
            // it. Two clusters can end up with the same name.
            if (overlap > kNamingOverlap && !names.contains(t.speaker)) names[t.speaker] = s.name;
        }
    std::vector<LabeledTurn> out;
    int unnamed = 0;
    for (const auto& t : turns) {
        // Written as a negation so that a NaN end is dropped as well.
        if (!(t.end > offset)) continue;
        auto it = names.find(t.speaker);
        // Counted only for turns that are kept, so the first unnamed speaker in the recording is
        // "Speaker 1" whatever the cluster number.
        if (it == names.end()) it = names.emplace(t.speaker, "Speaker " + std::to_string(++unnamed)).first;
        // A turn that began before the recording's start is cut to begin at 0.
        out.push_back({std::max(0.0, t.start - offset), t.end - offset, it->second});
    }
    return out;
}

std::string turn_time(double seconds) {
    // llround has no usable result for NaN or infinity, so these give "00:00.0", as do negative
    // times.
    auto tenths = std::isfinite(seconds) ? std::llround(std::max(0.0, seconds) * 10) : 0LL;
    // Integers only: the decimal point is a point whatever the locale.
    auto rest = tenths % 600;
    char buf[48];
    // 125.5 s is 1255 tenths: 1255 / 600 is 2 minutes and the rest of 55 is 5.5 seconds, giving
    // "02:05.5".
    std::snprintf(buf, sizeof buf, "%02lld:%02lld.%lld", tenths / 600, rest / 10, rest % 10);
    return buf;
}

// Packs and model files are checked before the program starts, so that the error can name what is
// missing.
Result<std::vector<DiarizedTurn>> run_speaker_diarization(const fs::path& wav, std::optional<std::uint32_t> speakers) {
    for (const char* id : {"model.pyannote-seg", "model.speaker-embed"})
        if (!pack_installed(id)) return fail_missing_pack(id, "speaker labelling needs the '" + pack_label(id) + "' pack");
    auto program = find_file_in_dir(pack_dir("engine.sherpa"), kProgram, 0);
    if (!program) return fail_missing_pack("engine.sherpa", "speaker labelling needs the Speech engine. Open Models and download it, then try again.");
    auto segmentation = best_onnx_file(pack_dir("model.pyannote-seg"));
    if (!segmentation) return fail("segmentation model missing");
    auto embedding = best_onnx_file(pack_dir("model.speaker-embed"));
    if (!embedding) return fail("speaker model missing");
    ProcessOptions options;
    options.argv = {program->string(), "--segmentation.pyannote-model=" + segmentation->string(),
                    "--embedding.model=" + embedding->string()};
    // A count of 0 is treated like no count: the program then clusters by threshold instead of a
    // fixed number.
    if (speakers && *speakers != 0) options.argv.push_back("--clustering.num-clusters=" + std::to_string(*speakers));
    else options.argv.push_back("--clustering.threshold=0.5");
    options.argv.push_back(wav.string());
    auto run = TRY(Process::run(options));
    // The line break keeps the last line of the output from running into the first line of the
    // errors. With the errors last, last_line() quotes them if there are any.
    std::string joined = to_valid_utf8(run.out) + "\n" + to_valid_utf8(run.err);
    // A program that crashed part-way has printed only some of the turns: that is no result.
    if (run.exit_code != 0) return fail("speaker labelling failed: " + last_line(joined));
    auto turns = parse_diarization_output(joined);
    if (turns.empty()) return fail("no speech segments found: " + last_line(joined));
    return merge_turns(turns);
}

// The cursor is the time in seconds at which the next piece starts. Samples of 4 s and 3 s get the
// spans 0–4 and 5–8, and the recording starts at the offset 9.
Result<VoiceRoll> name_speakers_from_voices(const fs::path& wav) {
    auto voices = TRY(list_enrolled_voices());
    if (voices.empty()) return fail("no enrolled voices");
    auto recording = TRY(PcmFile::open(wav));
    VoiceRoll roll;
    roll.file = TRY(new_scratch_file("named", "wav"));
    auto writer = TRY(WavWriter::create(roll.file.path(), recording.channels(), recording.rate()));
    double cursor = 0;
    for (const auto& voice : voices) {
        auto sample = TRY(PcmFile::open(voice.path));
        // Raw samples are copied without conversion, so another rate or channel count would not
        // fit this file. Such a voice is left out and takes up no time.
        if (sample.rate() != recording.rate() || sample.channels() != recording.channels()) continue;
        TRY_VOID(append_all(sample, writer));
        double end = cursor + static_cast<double>(sample.frames() * static_cast<std::uint64_t>(sample.channels())) /
                                  recording.rate() / recording.channels();
        roll.spans.push_back({cursor, end, voice.name});
        // This many samples make one second of mono, the layout transcribe_with_speakers() decodes
        // to. The cursor moves on by the same second, so the two must change together.
        std::vector<std::int16_t> silence(recording.rate(), 0);
        TRY_VOID(writer.write(silence));
        cursor = end + 1;
    }
    TRY_VOID(append_all(recording, writer));
    TRY_VOID(writer.finish());
    roll.offset = cursor;
    return roll;
}

Result<Json> transcribe_with_speakers(App& app, const SpeakerRequest& request) {
    auto decoded_file = TRY(decode_to_wav(app, request.path, 16000, 1));
    const auto& decoded = decoded_file.path();
    std::vector<LabeledTurn> labeled;
    if (request.name_speakers && has_enrolled_voices()) {
        // A failure while naming fails the whole request; there is no falling back to numbered
        // speakers.
        auto roll = TRY(name_speakers_from_voices(decoded));
        std::optional<std::uint32_t> count;
        // The program hears the samples too, so they are added to the count: 2 speakers and 3
        // placed samples ask for 5 clusters.
        if (request.speakers) count = *request.speakers + static_cast<std::uint32_t>(roll.spans.size());
        labeled = name_turns(TRY(run_speaker_diarization(roll.file.path(), count)), roll.spans, roll.offset);
    } else {
        labeled = number_turns(TRY(run_speaker_diarization(decoded, request.speakers)));
    }

    // The turns are in the recording's own time by now, so they are cut from it and not from the
    // file with the voices in front.
    auto source = TRY(PcmFile::open(decoded));
    std::vector<std::string> seen;
    Json segments = Json::array(), turns = Json::array();
    std::string markdown;
    for (size_t i = 0; i < labeled.size(); ++i) {
        const auto& turn = labeled[i];
        // Sent before the turn's work and also for turns that are skipped, so the last value is
        // one less than the total.
        emit_event(app, "transcribe-progress", Json{{"done", i}, {"total", labeled.size()}});
        if (turn.end - turn.start < kShortestTurn) continue;
        auto first = static_cast<std::uint64_t>(std::max(0.0, std::trunc(turn.start * source.rate())));
        auto last = static_cast<std::uint64_t>(std::max(0.0, std::trunc(turn.end * source.rate())));
        // The subtraction is unsigned and would wrap if the end were not after the start; one
        // frame is read in that case.
        auto samples = source.read(first, last > first ? last - first : 1);
        // From here on, a turn that cannot be read, written or transcribed, or that has no words,
        // is left out and the others go on.
        if (!samples) continue;
        auto piece = new_scratch_file("turn-" + std::to_string(i), "wav");
        if (!piece) continue;
        if (!write_wav_pcm16(piece->path(), source.channels(), source.rate(), *samples)) continue;
        auto transcript = transcribe_wav(app, piece->path(), request.engine, request.locale, NumberMode::Auto);
        std::string said;
        if (transcript) said = std::string(text::trim(json_string(*transcript, "text").value_or("")));
        if (said.empty()) continue;
        // Numbers follow the first appearance of a label among turns with text, so "Speaker 3" can
        // have the number 1. Clusters that share a voice's name share a number.
        auto at = std::find(seen.begin(), seen.end(), turn.label);
        if (at == seen.end()) at = seen.insert(seen.end(), turn.label);
        auto speaker = static_cast<std::uint32_t>(at - seen.begin() + 1);
        if (!markdown.empty()) markdown += "\n\n";
        markdown += "**" + turn.label + "** (" + turn_time(turn.start) + "): " + said;
        segments.push_back({{"text", turn.label + ": " + said}, {"start", finite_or_null(turn.start)},
                            {"duration", finite_or_null(turn.end - turn.start)}});
        turns.push_back({{"speaker", speaker}, {"label", turn.label}, {"start", finite_or_null(turn.start)},
                         {"end", finite_or_null(turn.end)}, {"text", said}});
    }
    // If no turn gave any text, this is still a success, with an empty text and empty lists.
    return Json{{"text", markdown}, {"segments", segments}, {"turns", turns}, {"speakers", seen.size()},
                {"engine", request.engine}, {"onDevice", true}, {"source", request.path}};
}

HARLUM_MODULE(speakers) {
    reg.command(make_command(
        "transcribe_with_speakers", Mode::Async, {"path", "engine", "locale", "speakers", "nameSpeakers"},
        [](App& app, std::string path, std::string engine, std::optional<std::string> locale,
           std::optional<std::uint32_t> speakers, std::optional<bool> name) -> Result<Json> {
            return transcribe_with_speakers(app, {path, engine, locale, speakers, name.value_or(false)});
        }));
}

}  // namespace harlum
