#include "voice/read_aloud.hpp"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "app/app.hpp"
#include "app/command.hpp"
#include "app/events.hpp"
#include "app/registry.hpp"
#include "app/slot.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/temp_files.hpp"
#include "base/text.hpp"
#include "media/wav.hpp"
#include "platform/sound_output.hpp"
#include "voice/speech_synthesis.hpp"

namespace harlum {
namespace fs = std::filesystem;

namespace {

constexpr size_t kParagraphLimit = 600;
constexpr size_t kPartLimit = 500;

// String.prototype.trim's set: WhiteSpace (with U+FEFF and every Zs) and LineTerminator.
bool js_space(char32_t c) {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// The files one job has made, deleted together when the page is done with them. A file that
// arrives after the job was discarded is deleted at once.
class JobFiles {
public:
    void add(const fs::path& file) {
        std::lock_guard lock(mutex_);
        files_.push_back(file);
        if (discarded_) remove_file(file);
    }
    void discard() {
        std::lock_guard lock(mutex_);
        discarded_ = true;
        // The list stays: a part that was being made when this ran is finished under a name
        // already on it, and the job's own end discards again.
        for (const auto& f : files_) remove_file(f);
    }
    static void remove_file(const fs::path& file) {
        std::error_code ec;
        fs::remove(file, ec);
    }

private:
    std::mutex mutex_;
    std::vector<fs::path> files_;
    bool discarded_ = false;
};

// Jobs by request id, kept after a job ends until the page cancels it, the id is used again or
// the application quits.
struct JobTable {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<JobFiles>> jobs;

    std::shared_ptr<JobFiles> take(const std::string& id) {
        std::lock_guard lock(mutex);
        auto it = jobs.find(id);
        if (it == jobs.end()) return nullptr;
        auto files = it->second;
        jobs.erase(it);
        return files;
    }
    std::shared_ptr<JobFiles> fresh(const std::string& id) {
        auto files = std::make_shared<JobFiles>();
        std::shared_ptr<JobFiles> old;
        {
            std::lock_guard lock(mutex);
            old = std::exchange(jobs[id], files);
        }
        if (old) old->discard();
        return files;
    }
    void discard_all() {
        std::map<std::string, std::shared_ptr<JobFiles>> all;
        {
            std::lock_guard lock(mutex);
            all.swap(jobs);
        }
        for (auto& [id, files] : all) files->discard();
    }
};

// The application's reading: each job's cancel flag by request id, and the jobs' files.
struct ReadAloudState {
    Slot<std::map<std::string, std::shared_ptr<std::atomic<bool>>>> cancels;
    JobTable jobs;
};

ReadAloudState& read_aloud_state(App& app) { return app.feature_state<ReadAloudState>(); }

// The id names scratch files, so it may hold nothing that changes the folder or the name's form.
bool valid_request_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

double wav_seconds(const fs::path& file) {
    auto seconds = wav_seconds_read(file);
    return seconds ? *seconds : 0;
}

// part file: the final name with "part.wav" in place of "wav".
fs::path part_path_of(const fs::path& final_path) {
    auto s = final_path.string();
    return fs::path(s.substr(0, s.size() - 3) + "part.wav");
}

struct Job {
    std::string id;
    std::vector<std::string> parts;
    VoiceChoice choice;
    std::shared_ptr<std::atomic<bool>> cancelled;
    std::shared_ptr<JobFiles> files;
};

// The job's cancel flag goes, unless a later job of the same id has already put its own there.
void forget_job(App& app, const Job& job) {
    read_aloud_state(app).cancels.with([&](auto& map) {
        auto it = map.find(job.id);
        if (it != map.end() && it->second == job.cancelled) map.erase(it);
    });
}

void run_job(App& app, const Job& job) {
    const auto total = job.parts.size();
    // The page plays the parts, and its player goes silently to the end without a sound output:
    // the job fails at once instead, as speaking through the helper does.
    if (total > 0) {
        if (auto output = sound_output_ready(); !output) {
            emit_event(app, "tts-part", Json{{"id", job.id}, {"index", 0}, {"total", total}, {"error", output.error().message}});
            emit_event(app, "tts-done", Json{{"id", job.id}, {"total", total}, {"cancelled", false}});
            forget_job(app, job);
            return;
        }
    }
    for (size_t i = 0; i < total; ++i) {
        if (job.cancelled->load()) break;
        auto base = Json{{"id", job.id}, {"index", i}, {"total", total}};
        auto final_file = new_scratch_file("read-" + job.id + "-" + std::to_string(i), "wav");
        if (!final_file) {
            base["error"] = final_file.error().message;
            emit_event(app, "tts-part", base);
            break;
        }
        // The job's files go when the page is done with them (or with this process).
        auto final_path = final_file->keep();
        job.files->add(final_path);
        auto part_path = part_path_of(final_path);
        auto made = synthesize_speech(app, job.parts[i], job.choice, part_path);
        if (!made) {
            JobFiles::remove_file(part_path);
            JobFiles::remove_file(final_path);
            base["error"] = made.error().message;
            emit_event(app, "tts-part", base);
            break;
        }
        std::error_code ec;
        fs::rename(part_path, final_path, ec);
        if (ec) {
            fs::copy_file(part_path, final_path, fs::copy_options::overwrite_existing, ec);
            JobFiles::remove_file(part_path);
        }
        base["path"] = to_valid_utf8(final_path.native());
        base["text"] = job.parts[i];
        base["seconds"] = wav_seconds(final_path);
        emit_event(app, "tts-part", base);
    }
    bool cancelled = job.cancelled->load();
    emit_event(app, "tts-done", Json{{"id", job.id}, {"total", total}, {"cancelled", cancelled}});
    // A cancelled job's files, also the one made while the cancel arrived, are of no more use.
    if (cancelled) job.files->discard();
    forget_job(app, job);
}

Result<Json> read_aloud_start(App& app, std::string id, const std::string& text, VoiceChoice choice) {
    if (!valid_request_id(id)) return fail("invalid request id: use letters, digits, \"-\" and \"_\" only");
    auto parts = split_parts(text);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    read_aloud_state(app).cancels.with([&](auto& map) { map[id] = flag; });
    Job job{id, std::move(parts), std::move(choice), flag, read_aloud_state(app).jobs.fresh(id)};
    auto count = job.parts.size();
    auto spawned = app.tasks().spawn("read aloud " + id, [&app, job = std::move(job)](std::stop_token) { run_job(app, job); });
    if (!spawned) return std::unexpected(spawned.error());
    return Json(count);
}

void read_aloud_cancel(App& app, const std::string& id) {
    read_aloud_state(app).cancels.with([&](auto& map) {
        auto it = map.find(id);
        if (it != map.end()) it->second->store(true);
    });
    if (auto files = read_aloud_state(app).jobs.take(id)) files->discard();
}

}  // namespace

size_t utf16_length(std::string_view text) {
    size_t units = 0;
    for (size_t i = 0; i < text.size();) units += text::next_code_point(text, i) > 0xFFFF ? 2 : 1;
    return units;
}

std::string_view js_trim(std::string_view text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t next = start;
        if (!js_space(text::next_code_point(text, next))) break;
        start = next;
    }
    size_t end = text.size();
    while (end > start) {
        size_t back = end - 1;
        while (back > start && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
        size_t probe = back;
        if (!js_space(text::next_code_point(text, probe))) break;
        end = back;
    }
    return text.substr(start, end - start);
}

std::vector<std::string> split_parts(std::string_view text) {
    std::vector<std::string> parts;
    size_t from = 0;
    while (from <= text.size()) {
        size_t cut = text.find("\n\n", from);
        auto piece = js_trim(text.substr(from, cut == std::string_view::npos ? std::string_view::npos : cut - from));
        from = cut == std::string_view::npos ? text.size() + 1 : cut + 2;
        if (piece.empty()) continue;
        if (utf16_length(piece) <= kParagraphLimit) {
            parts.emplace_back(piece);
            continue;
        }
        std::string buffer;
        size_t buffer_units = 0;
        auto add_sentence = [&](std::string_view sentence) {
            size_t units = utf16_length(sentence);
            if (!buffer.empty() && buffer_units + units > kPartLimit) {
                parts.emplace_back(js_trim(buffer));
                buffer.clear();
                buffer_units = 0;
            }
            buffer += sentence;
            buffer_units += units;
        };
        size_t start = 0;
        for (size_t i = 0; i < piece.size(); ++i) {
            char c = piece[i];
            if (c == '.' || c == '!' || c == '?') {
                add_sentence(piece.substr(start, i + 1 - start));
                start = i + 1;
            }
        }
        if (start < piece.size()) add_sentence(piece.substr(start));
        auto rest = js_trim(buffer);
        if (!rest.empty()) parts.emplace_back(rest);
    }
    return parts;
}

HARLUM_MODULE(read_aloud) {
    reg.command(make_command("read_aloud_start", Mode::Sync, {"requestId", "text", "engine", "voice", "rate", "speaker"},
                             [](App& app, std::string id, std::string text, std::string engine,
                                std::optional<std::string> voice, std::optional<float> rate,
                                std::optional<std::uint32_t> speaker) -> Result<Json> {
                                 return read_aloud_start(app, std::move(id), text,
                                                         VoiceChoice{std::move(engine), std::move(voice), rate, speaker});
                             }));
    reg.command(make_command("read_aloud_cancel", Mode::Sync, {"requestId"}, [](App& app, std::string id) -> Result<void> {
        read_aloud_cancel(app, id);
        return {};
    }));
    reg.on_quit("read aloud", [](App& app) {
        read_aloud_state(app).cancels.with([](auto& map) {
            for (auto& [id, flag] : map) flag->store(true);
        });
        read_aloud_state(app).jobs.discard_all();
    });
}

}  // namespace harlum
