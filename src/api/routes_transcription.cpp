// POST /v1/audio/transcriptions: the upload goes to a scratch file as it arrives, is decoded and
// transcribed, and is answered as JSON, detailed JSON, text, SRT or WebVTT.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include <fmt/format.h>

#include "engines/model_map.hpp"
#include "api/routes.hpp"
#include "api/subtitles.hpp"
#include "app/app.hpp"
#include "base/files.hpp"
#include "base/temp_files.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "speech/audio.hpp"

namespace harlum {
namespace fs = std::filesystem;

namespace {

// Turns a multipart upload into a transcript reply. begin_part, part_data and end_part take the
// request part by part: the part named "file" goes to a scratch file on disk, a few short text
// fields are kept in memory. finish then checks what arrived, decodes the audio, transcribes it
// and shapes the answer in the format asked for. Disk errors met on the way are held in
// write_error_ until finish, so the parts keep being accepted and the client still gets a proper
// reply. The scratch file belongs to the upload object and goes with discard, which may be called
// repeatedly.
constexpr size_t kMaxField = 64 * 1024;
// Matched exactly, so "JSON" is refused. Each name other than "json" needs its own branch in
// reply(); a name added here alone would be answered as plain JSON.
const std::set<std::string, std::less<>> kFormats = {"json", "verbose_json", "text", "srt", "vtt"};

// The extension of the client's file name: its last path component's, letters and digits only.
std::string upload_extension(const std::optional<std::string>& filename) {
    // A part without a file name is treated as a WAV upload.
    std::string_view name = filename ? std::string_view(*filename) : std::string_view("audio.wav");
    // Both separators count, since a client may send a whole Windows path: "C:\clips\a.b.MP3"
    // becomes "a.b.MP3" and then "MP3", its case kept.
    auto slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return "wav";
    auto ext = name.substr(dot + 1);
    // The result becomes part of a scratch file's name, so an empty extension, one over 10
    // characters or one with any other character falls back to "wav": "clip.m-4a" gives "wav".
    bool ok = !ext.empty() && ext.size() <= 10;
    for (char c : ext)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) ok = false;
    return ok ? std::string(ext) : "wav";
}

// A member that is missing or of the wrong type leaves the TimedText default in place. A segment
// that is not an object still adds an entry, so the output has as many entries as the input.
std::vector<TimedText> timed_texts(const Json& segments) {
    std::vector<TimedText> out;
    for (const auto& seg : segments) {
        TimedText t;
        if (seg.is_object()) {
            if (auto it = seg.find("start"); it != seg.end() && it->is_number()) t.start = it->get<double>();
            if (auto it = seg.find("duration"); it != seg.end() && it->is_number()) t.duration = it->get<double>();
            if (auto it = seg.find("text"); it != seg.end() && it->is_string()) t.text = it->get<std::string>();
        }
        out.push_back(std::move(t));
    }
    return out;
}

// The ids are positions counted from 0. The transcript gives a start and a duration, while this
// format wants an end: start 1.5 with duration 2.25 gives end 3.75.
Json verbose_json(const Json& transcript, const std::string& text, const Json& segments) {
    Json list = Json::array();
    int id = 0;
    for (const auto& seg : segments) {
        // Absent members are passed on as null instead of being left out, so each segment in the
        // answer has the same keys.
        auto member = [&](const char* key) -> Json {
            if (!seg.is_object()) return nullptr;
            auto it = seg.find(key);
            return it == seg.end() ? Json(nullptr) : *it;
        };
        // For the sum alone a missing number counts as 0; the "start" sent to the client stays
        // null in that case.
        auto num = [](const Json& v) { return v.is_number() ? v.get<double>() : 0.0; };
        double end = num(member("start")) + num(member("duration"));
        // JSON has no infinity or NaN, so a sum that is not finite is sent as null.
        list.push_back(Json{{"end", std::isfinite(end) ? Json(end) : Json(nullptr)},
                            {"id", id++},
                            {"start", member("start")},
                            {"text", member("text")}});
    }
    Json language = transcript.is_object() && transcript.contains("locale") ? transcript["locale"] : Json(nullptr);
    return Json{{"language", language}, {"segments", list}, {"task", "transcribe"}, {"text", text}};
}

// Holds one request's parts. begin_part, part_data and end_part share current_, field_ and out_,
// which describe the part being read; fields_, file_path_ and has_file_ are what finish works
// from.
class Upload final : public TranscriptionUpload {
public:
    ~Upload() override { discard(); }

    Result<void> begin_part(const FormPartHead& head) override {
        current_ = head.name.value_or("");
        field_.clear();
        field_bytes_ = 0;
        text_field_ = current_ != "file";
        if (head.name && *head.name == "file") {
            // With a repeated "file" part the last one wins: the earlier scratch file is closed
            // and removed before a new one is made, or its path would be lost and the file left on
            // disk.
            drop_file();
            in_file_ = true;
            auto scratch = new_scratch_file("api-audio", upload_extension(head.filename));
            if (!scratch) {
                // The part is still accepted: out_ stays null, its bytes are dropped in part_data,
                // and finish answers with this error.
                write_error_ = scratch.error().message;
                return {};
            }
            file_path_ = scratch->keep();  // removed by drop_file
            out_ = std::fopen(file_path_.c_str(), "wb");
            if (!out_) write_error_ = fmt::format("could not write {}: {}", file_path_.string(), files::errno_text(errno));
        } else {
            in_file_ = false;
        }
        return {};
    }

    Result<void> part_data(std::string_view bytes) override {
        if (in_file_) {
            // After a failed open there is nothing to write to. The first error is the one kept,
            // as later ones tend to follow from it.
            if (out_ && std::fwrite(bytes.data(), 1, bytes.size(), out_) != bytes.size() && !write_error_)
                write_error_ = fmt::format("could not write {}: {}", file_path_.string(), files::errno_text(errno));
            return {};
        }
        if (!text_field_) return {};
        // Every text field is held to the limit, the ones that are read and the ones skipped.
        field_bytes_ += bytes.size();
        // The count includes the current bytes, so a field of exactly 65536 bytes passes and one
        // of 65537 is refused. It is kept apart from field_.size() because a skipped field adds
        // nothing to field_.
        if (field_bytes_ > kMaxField)
            return fail(current_.empty() ? std::string("a text field is longer than 64 KiB")
                                         : fmt::format("the field '{}' is longer than 64 KiB", current_));
        if (is_field(current_)) field_.append(bytes);
        return {};
    }

    Result<void> end_part() override {
        if (in_file_) {
            // fclose flushes what stdio still buffers, so a full disk may show up only here.
            if (out_ && std::fclose(out_) != 0 && !write_error_)
                write_error_ = fmt::format("could not write {}: {}", file_path_.string(), files::errno_text(errno));
            out_ = nullptr;
            in_file_ = false;
            // The path is empty if no scratch file could be made. An empty "file" part still
            // counts as a file.
            has_file_ = !file_path_.empty();
        } else if (is_field(current_)) {
            // A field that is not valid text counts as absent.
            if (text::is_valid_utf8(field_)) fields_[current_] = field_;
            else fields_.erase(current_);
        }
        return {};
    }

    // The checks run from cheap to costly, and each way out calls discard, so the audio does not
    // stay on disk once the reply is made.
    ApiReply finish(App& app, const std::optional<UploadFailure>& read_error) override {
        if (read_error) {
            discard();
            if (read_error->status == 413)
                return api_error_reply(413, fmt::format("could not read the upload: {}. The limit is {} MB.", read_error->text, 1024));
            return api_error_reply(read_error->status, fmt::format("could not read the upload: {}.", read_error->text));
        }
        // Comes before the has_file_ check: when no scratch file could be made has_file_ is false
        // too, and the client would be told that it sent no file.
        if (write_error_) {
            discard();
            return api_error_reply(500, *write_error_);
        }
        if (!has_file_) {
            discard();
            return api_error_reply(400, "missing multipart field 'file'");
        }
        // Refused before the audio is transcribed for nothing.
        if (auto format = field("response_format"); format && !kFormats.contains(*format)) {
            discard();
            return api_error_reply(400, fmt::format("unknown response_format '{}': use json, verbose_json, text, srt or vtt", *format));
        }
        auto model = map_api_model(app, field("model"), "transcribe", "transcribe_engine");
        if (auto known = check_api_model(model); !known) {
            discard();
            return api_error_reply(502, known.error().message);
        }
        // Model names that begin with "py-stt" share one engine: "py-stt-small" runs as "py-stt".
        // Other names are the engine's name themselves.
        std::string engine = model.starts_with("py-stt") ? "py-stt" : model;
        auto wav = decode_to_wav(app, file_path_, 16000, 1);
        if (!wav) {
            discard();
            return api_error_reply(502, wav.error().message);
        }
        std::optional<std::string> language = field("language");
        // A form may send the field with nothing in it; that means the same as leaving it out.
        if (language && language->empty()) language.reset();
        auto transcript = transcribe_wav(app, wav->path(), engine, language, number_mode());
        *wav = {};
        discard();
        if (!transcript) return api_error_reply(502, transcript.error().message);
        return reply(*transcript);
    }

    void discard() override {
        drop_file();
        has_file_ = false;
    }

private:
    // The fields that are kept. Others are still counted against the limit in part_data, then
    // ignored.
    static bool is_field(const std::string& name) {
        return name == "model" || name == "language" || name == "normalize" || name == "response_format";
    }
    std::optional<std::string> field(const std::string& name) const {
        auto it = fields_.find(name);
        return it == fields_.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    // Three outcomes: no field gives Auto, one of the four negative words gives Off, and any other
    // text, an empty one included, gives On. " No " is trimmed and lowered to "no", so it gives
    // Off.
    NumberMode number_mode() const {
        auto value = field("normalize");
        if (!value) return NumberMode::Auto;
        auto v = text::to_lower(text::trim(*value));
        return v == "0" || v == "no" || v == "off" || v == "false" ? NumberMode::Off : NumberMode::On;
    }
    // Closes before removing, then clears both members so that a second call does nothing. The
    // destructor comes through here, so the removal takes an error code instead of throwing.
    void drop_file() {
        if (out_) std::fclose(out_);
        out_ = nullptr;
        if (!file_path_.empty()) {
            std::error_code ec;
            fs::remove(file_path_, ec);
            file_path_.clear();
        }
    }
    // Missing or mistyped members become an empty text or an empty list, not an error. The
    // subtitle formats are built from the segments alone and do not look at the text.
    ApiReply reply(const Json& transcript) const {
        std::string text;
        Json segments = Json::array();
        if (transcript.is_object()) {
            if (auto it = transcript.find("text"); it != transcript.end() && it->is_string()) text = it->get<std::string>();
            if (auto it = transcript.find("segments"); it != transcript.end() && it->is_array()) segments = *it;
        }
        auto format = field("response_format").value_or("json");
        if (format == "text") return ApiReply{200, "text/plain; charset=utf-8", text};
        if (format == "srt") return ApiReply{200, "text/plain; charset=utf-8", to_srt(timed_texts(segments))};
        if (format == "vtt") return ApiReply{200, "text/plain; charset=utf-8", to_vtt(timed_texts(segments))};
        if (format == "verbose_json") return api_json_reply(verbose_json(transcript, text, segments));
        return api_json_reply(Json{{"text", text}});
    }

    std::string current_;
    std::string field_;
    // Bytes seen in the current part, whether they were stored or not.
    size_t field_bytes_ = 0;
    bool text_field_ = false;
    bool in_file_ = false;
    bool has_file_ = false;
    // Null between file parts and also when opening the scratch file failed.
    std::FILE* out_ = nullptr;
    // Not empty means there is a scratch file that drop_file must remove.
    fs::path file_path_;
    std::optional<std::string> write_error_;
    // Complete fields in valid UTF-8, by name. A repeated field replaces the earlier value, or
    // removes it if the new one is not valid UTF-8.
    std::map<std::string, std::string> fields_;
};

}  // namespace

std::unique_ptr<TranscriptionUpload> new_transcription_upload() { return std::make_unique<Upload>(); }

}  // namespace harlum
