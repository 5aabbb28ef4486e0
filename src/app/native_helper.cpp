#include "app/native_helper.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>
#include <system_error>

#include "app/helper_answer_line.hpp"
#include "base/files.hpp"
#include "base/output_file.hpp"
#include "base/json.hpp"
#include "base/paths.hpp"
#include "base/temp_files.hpp"
#include "base/helper_subcommands.hpp"
#include "base/instrumented.hpp"
#include "base/utf8.hpp"

namespace harlum {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kHelperName = "trellick";

// The part of the helper that runs each subcommand, from the helper's own table. The front
// `trellick` only hands the command line to that part: started directly, the part spares each
// request one program start. The front keeps the capabilities report (it answers that itself,
// without starting a part), names it does not know (it answers those with the usage), and a
// folder where the part is not installed beside it (a stand-in front alone, say).
struct Route {
    std::string_view subcommand, part;
};
#define HARLUM_HELPER_ROUTE(part, name, answer, stream, limits) Route{name, #part},
constexpr Route kRoutes[] = {TRELLICK_SUBCOMMANDS(HARLUM_HELPER_ROUTE)};
#undef HARLUM_HELPER_ROUTE

fs::path helper_program(const fs::path& folder, std::string_view subcommand) {
    if (subcommand != "caps")
        for (const auto& route : kRoutes) {
            if (route.subcommand != subcommand) continue;
            auto part = folder / (std::string(kHelperName) + "-" + std::string(route.part));
            if (::access(part.c_str(), X_OK) == 0) return part;
        }
    return folder / kHelperName;
}

struct Deadline {
    std::string_view subcommand;
    std::chrono::milliseconds limit;
};
constexpr Deadline kDeadlines[] = {
    {"caps", 30s},         {"voices", 30s},         {"file-info", 1min},  {"thumbnail", 1min},
    {"add-event", 1min},   {"add-reminder", 1min},  {"stt", 1h},          {"extract-audio", 1h},
    {"convert-media", 1h}, {"tts", 1h},             {"tts-speak", 1h},    {"pdf-ocr", 1h},
};
constexpr std::chrono::milliseconds kDefaultDeadline = 10min;

// The helpers of runs that wait for their answer, for kill_running_helpers.
struct Running {
    std::mutex mutex;
    std::vector<std::weak_ptr<Process>> list;
    // Those kill_running_helpers has killed, while their runs last: their signal is our own stop,
    // not a crash.
    std::set<const Process*> killed;
};
Running& running() {
    static auto* r = new Running;  // never destroyed: a run may end while the program exits
    return *r;
}

// Keeps the process on the list for the life of the run.
class RunningEntry {
public:
    explicit RunningEntry(const std::shared_ptr<Process>& process) : process_(process) {
        auto& r = running();
        std::lock_guard lock(r.mutex);
        r.list.push_back(process);
    }
    ~RunningEntry() {
        auto& r = running();
        std::lock_guard lock(r.mutex);
        std::erase_if(r.list, [&](const std::weak_ptr<Process>& p) {
            auto held = p.lock();
            return !held || held == process_;
        });
        r.killed.erase(process_.get());
    }
    RunningEntry(const RunningEntry&) = delete;
    RunningEntry& operator=(const RunningEntry&) = delete;

private:
    std::shared_ptr<Process> process_;
};

// A run-to-end request: its starter waits for it, so it may die with the starter.
Result<std::shared_ptr<Process>> start_run(App& app, std::string subcommand, std::vector<std::string> args,
                                           bool pipe_stdin = false) {
    auto options = TRY(native_sidecar_command(app, std::move(subcommand), std::move(args)));
    options.die_with_parent = true;
    options.pipe_stdin = pipe_stdin;
    return Process::spawn(options);
}

struct Output {
    std::string out, err;
};

// What a helper that died by a signal was doing, in the user's words: the kind of work from the
// subcommand, and the input named by its first argument (or `--inputs`).
struct Work {
    std::string_view prefix, helper;
};
constexpr Work kWorks[] = {
    {"pdf-", "the PDF helper"},        {"text-to-pdf", "the PDF helper"},     {"images-to-pdf", "the PDF helper"},
    {"ocr", "the text recogniser"},    {"convert-image", "the picture helper"}, {"remove-bg", "the picture helper"},
    {"thumbnail", "the preview helper"}, {"file-info", "the preview helper"}, {"extract-audio", "the media helper"},
    {"convert-media", "the media helper"}, {"tts", "the speech helper"},    {"voices", "the speech helper"},
    {"stt", "the transcription helper"}, {"office-", "the Office reader"},
};

std::string input_named(const std::vector<std::string>& args) {
    auto name = [](std::string_view path) { return fs::path(path).filename().string(); };
    if (!args.empty() && !args[0].starts_with("--")) return name(args[0]);
    for (size_t i = 0; i + 1 < args.size() && args[i] != "--"; ++i) {
        if (args[i] != "--inputs") continue;
        std::string_view list = args[i + 1];
        auto others = std::count(list.begin(), list.end(), ',');
        std::string first = name(list.substr(0, list.find(',')));
        if (others == 0) return first;
        return first + " and " + std::to_string(others) + (others == 1 ? " other file" : " other files");
    }
    return {};
}

std::string crash_sentence(std::string_view subcommand, const std::string& input) {
    std::string helper = "trellick " + std::string(subcommand);
    for (const auto& work : kWorks)
        if (subcommand.starts_with(work.prefix)) {
            helper = std::string(work.helper);
            break;
        }
    return helper + " crashed" + (input.empty() ? std::string() : " on " + input);
}

// Collects a run's output; each line of standard output that is a JSON object goes to `on_line`,
// or each piece of it to `on_output` as it comes (then not kept). At the deadline the helper (and
// whatever it started) is killed.
// A stop of the job that waits (its HTTP client hung up) ends the helper too, and the run fails
// with the kind `cancelled`.
// A helper ended by any other signal crashed: the run fails with crash_sentence, whatever it wrote
// before (a progress line is no answer).
// The helper names its outputs only when they are complete. What a helper that did not finish its
// work left where a file system has no unnamed files, or in the staging folder of a job of many
// files, is cleared away here once it has ended, however it ended (a stop it was sent lets it exit
// with a code of its own), as the notes it left in the scratch folder say. A helper that finished
// left no note, and then this finds nothing.
Result<Output> collect(std::shared_ptr<Process> process, const std::function<void(const Json&)>* on_line, std::string_view subcommand,
                       const std::string& input, std::chrono::milliseconds limit,
                       const std::function<void(std::string_view)>* on_output = nullptr) {
    RunningEntry entry(process);
    ChildStop stop(process);
    struct SweepWhenEnded {
        pid_t pid;
        ~SweepWhenEnded() { files::sweep_unfinished_outputs(pid); }
    } sweep{process->pid()};
    std::string out, err;
    // Without a reader of lines, standard output is kept as it came, in its chunks, and joined
    // once at the end: the answer of pdf-words is one line of half a megabyte, and cutting it
    // into lines copied it twice more, into buffers grown step by step.
    std::vector<std::string> chunks;
    LineSplitter splitter;
    auto deliver = [&](const std::string& line) {
        out += line;
        out += '\n';
        if (!on_line) return;
        auto text = text::trim(line);
        if (!text.starts_with('{')) return;
        if (auto parsed = parse_json(text); parsed && parsed->is_object()) (*on_line)(*parsed);
    };
    auto deadline = std::chrono::steady_clock::now() + limit;
    int ended_by = 0;
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            process->kill(SIGKILL);
            (void)process->wait(ChildStop::kGrace);
            return fail("trellick " + std::string(subcommand) + " did not finish within " + duration_text(limit) +
                        " and was stopped");
        }
        auto event = process->next_event(stop.slice(left));
        stop.tick();
        if (!event) continue;
        switch (event->kind) {
            case ProcessEvent::Kind::Stdout:
                if (on_output) (*on_output)(event->data);
                else if (!on_line) chunks.push_back(std::move(event->data));
                else
                    for (auto& line : splitter.push(event->data)) deliver(line);
                break;
            case ProcessEvent::Kind::Stderr: err += event->data; break;
            case ProcessEvent::Kind::Error: break;  // a pipe that failed: what arrived still counts
            case ProcessEvent::Kind::Terminated: ended_by = event->signal; break;  // the exit code decides nothing
        }
        if (event->kind == ProcessEvent::Kind::Terminated) break;
    }
    if (stop.stopped())
        return fail(ErrorKind::cancelled, "trellick " + std::string(subcommand) + " was stopped: its request was cancelled");
    if (ended_by != 0) {
        bool ours = false;
        {
            auto& r = running();
            std::lock_guard lock(r.mutex);
            ours = r.killed.contains(process.get());
        }
        if (ours) return fail(ErrorKind::cancelled, "trellick " + std::string(subcommand) + " was stopped: the program is quitting");
        return fail(crash_sentence(subcommand, input));
    }
    if (auto last = splitter.finish()) deliver(*last);
    if (!on_line) {
        size_t size = 0;
        for (const auto& chunk : chunks) size += chunk.size();
        out.reserve(size);
        for (const auto& chunk : chunks) out += chunk;
    }
    return Output{std::move(out), std::move(err)};
}

Result<Json> answer_of(Result<Output> output) {
    if (!output) return std::unexpected(output.error());
    return helper_answer(output->out, output->err);
}

}  // namespace

Result<ProcessOptions> native_sidecar_command(App&, std::string subcommand, std::vector<std::string> args) {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail("the folder of the running program could not be determined: " + files::errno_text(ec.value()));
    ProcessOptions options;
    options.argv.reserve(args.size() + 2);
    options.argv.push_back(helper_program(exe.parent_path(), subcommand).string());
    options.argv.push_back(std::move(subcommand));
    for (auto& a : args) options.argv.push_back(std::move(a));
    // The helper's OpenMP code (Tesseract's recogniser above all) spins while its threads wait
    // for each other: on a busy machine one page then takes minutes instead of a second or two.
    // One request is one job on one thread, unless the user's environment says otherwise.
    if (!std::getenv("OMP_THREAD_LIMIT")) options.env_set.emplace_back("OMP_THREAD_LIMIT", "1");
    return options;
}

Result<std::shared_ptr<Process>> start_native_helper(App& app, std::string subcommand, std::vector<std::string> args) {
    auto options = TRY(native_sidecar_command(app, std::move(subcommand), std::move(args)));
    return Process::spawn(options);
}

void kill_running_helpers() {
    std::vector<std::shared_ptr<Process>> live;
    {
        auto& r = running();
        std::lock_guard lock(r.mutex);
        for (const auto& p : r.list)
            if (auto held = p.lock()) {
                r.killed.insert(held.get());
                live.push_back(std::move(held));
            }
    }
    // Outside the lock: a run that ends meanwhile takes itself off the list.
    for (const auto& p : live) p->kill(SIGKILL);
}

std::chrono::milliseconds helper_deadline(std::string_view subcommand) {
    auto limit = kDefaultDeadline;
    for (const auto& d : kDeadlines)
        if (d.subcommand == subcommand) limit = d.limit;
    // An instrumented helper does the same work several times slower: stopped by the clock meant
    // for the real one, it would fail where the real one answers.
    return std::chrono::duration_cast<std::chrono::milliseconds>(limit * kInstrumentedSlowdown);
}

Result<Json> run_native_helper(App& app, std::string subcommand, std::vector<std::string> args,
                               std::optional<std::chrono::milliseconds> deadline) {
    auto limit = deadline.value_or(helper_deadline(subcommand));
    auto input = input_named(args);
    auto process = TRY(start_run(app, subcommand, std::move(args)));
    return answer_of(collect(std::move(process), nullptr, subcommand, input, limit));
}

Result<std::string> run_native_helper_feeding(App& app, std::string subcommand, std::vector<std::string> args,
                                              const std::function<void(std::string_view)>& on_output) {
    auto limit = helper_deadline(subcommand);
    auto input = input_named(args);
    auto process = TRY(start_run(app, subcommand, std::move(args)));
    auto output = TRY(collect(std::move(process), nullptr, subcommand, input, limit, &on_output));
    return std::move(output.err);
}

Result<Json> run_native_helper(App& app, std::string subcommand, std::vector<std::string> args, HelperInput input,
                               std::optional<std::chrono::milliseconds> deadline) {
    auto limit = deadline.value_or(helper_deadline(subcommand));
    auto named = input_named(args);
    auto process = TRY(start_run(app, subcommand, std::move(args), true));
    // A helper that ends without reading its input is answered by its own output below.
    (void)process->write_stdin(input.bytes, limit);
    process->close_stdin();
    return answer_of(collect(std::move(process), nullptr, subcommand, named, limit));
}

Result<Json> run_native_helper_streaming(App& app, std::string subcommand, std::vector<std::string> args,
                                         const std::function<void(const Json&)>& on_line,
                                         std::optional<std::chrono::milliseconds> deadline) {
    auto limit = deadline.value_or(helper_deadline(subcommand));
    auto input = input_named(args);
    auto process = TRY(start_run(app, subcommand, std::move(args)));
    return answer_of(collect(std::move(process), &on_line, subcommand, input, limit));
}

Result<std::string> helper_answer_line(std::string_view out, std::string_view err) {
    // From the last line back: the first one that begins with "{" (after white space) is the
    // answer; lines before it are progress and never looked at.
    std::string_view rest = out;
    while (!rest.empty()) {
        size_t nl = rest.rfind('\n');
        std::string_view line = nl == std::string_view::npos ? rest : rest.substr(nl + 1);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        std::string_view body = text::trim(line);
        if (body.starts_with('{')) return to_valid_utf8(body);
    }
    return fail("trellick produced no output: " + std::string(text::trim(to_valid_utf8(err))));
}

Result<Json> helper_answer(std::string_view out, std::string_view err) {
    auto line = TRY(helper_answer_line(out, err));
    auto parsed = TRY(parse_json(line));
    if (auto error = json_string(parsed, "error"))
        return fail_missing(kind_from_name(json_string(parsed, "kind").value_or("")),
                            json_string(parsed, "missing").value_or(""), *error);
    return parsed;
}

std::vector<std::string> LineSplitter::push(std::string_view chunk) {
    std::vector<std::string> lines;
    // Only the new bytes can hold a line feed: a long line arriving in many chunks is not
    // searched again from its start at each one.
    size_t first = pending_.size();
    pending_.append(chunk);
    if (pending_.find('\n', first) == std::string::npos) return lines;
    size_t start = 0;
    for (size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string line = pending_.substr(start, nl - start);
        if (line.ends_with('\r')) line.pop_back();
        lines.push_back(std::move(line));
    }
    pending_.erase(0, start);
    return lines;
}

std::optional<std::string> LineSplitter::finish() {
    if (pending_.empty()) return std::nullopt;
    std::string line = std::move(pending_);
    pending_.clear();
    if (line.ends_with('\r')) line.pop_back();
    return line;
}

Result<HelperText> HelperText::make(std::string_view text) {
    HelperText out;
    if (text.size() <= kInlineLimit) {
        out.args_ = {"--", std::string(text)};
        return out;
    }
    out.file_ = TRY(new_scratch_file("helper-text", "txt"));  // removed with `out` also when writing fails
    TRY_VOID(files::write_atomic(out.file_.path(), to_valid_utf8(text), 0600));
    out.args_ = {"--file", out.file_.string()};
    return out;
}

std::vector<std::string> HelperText::after(std::vector<std::string> options) const {
    options.insert(options.end(), args_.begin(), args_.end());
    return options;
}

}  // namespace harlum
