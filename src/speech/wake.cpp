/*
 * Listens for the wake word through a child process, the sherpa-onnx keyword spotter, and starts
 * hands-free dictation when its output reports a detection. A start ends the earlier listener,
 * writes the keywords file, spawns the spotter and hands its output to a reader task. The listener
 * in the shared slot owns the process: dropping it kills the spotter. A generation number ties
 * each reader to its listener, so that a reader left over from an earlier start neither starts
 * dictation nor reports a state.
 */
#include "speech/wake.hpp"

#include <atomic>
#include <chrono>
#include <fstream>

#include "app/app.hpp"
#include "app/command.hpp"
#include "app/events.hpp"
#include "app/registry.hpp"
#include "app/settings.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "engines/catalogue.hpp"
#include "engines/packs.hpp"
#include "speech/dictation.hpp"

namespace harlum {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kKeywordsFile = "harlum-keywords.txt";
// For a catalogue entry without its keyword line: the shipped line's pieces, as tokens for any
// other phrase can only be had from the model's own tokens.txt.
constexpr const char* kBuiltInKeywords = "\u2581HE Y \u2581QUO R VE L @hey harlum";

void remember_choice(App& app, bool on) {
    if (auto store = settings_store(app)) set_setting(**store, "wake_enabled", on);
}

// Cuts output chunks at CR and LF: the spotter rewrites its status line with carriage returns.
class PieceSplitter {
public:
    // Text without a line end waits for the next chunk: "ab\rcd" returns "ab", and a following
    // "e\n" returns "cde". CR LF yields no empty piece.
    std::vector<std::string> push(std::string_view chunk) {
        std::vector<std::string> out;
        for (char c : chunk) {
            if (c == '\r' || c == '\n') {
                if (!pending_.empty()) out.push_back(std::move(pending_));
                // A moved-from string has unspecified contents, so it is emptied before it is used
                // again.
                pending_.clear();
            } else {
                pending_.push_back(c);
            }
        }
        return out;
    }
    std::string rest() { return std::exchange(pending_, {}); }

private:
    std::string pending_;
};

void read_wake_lines(App& app, std::shared_ptr<Process> spotter, std::uint64_t generation, std::stop_token stop) {
    // Each stream has its own splitter, or half lines of one would be mixed with the other.
    PieceSplitter out, err;
    auto handle = [&](const std::string& piece, bool from_stdout) {
        if (!is_wake_detection(piece, from_stdout) || wake_state(app).generation != generation) return;
        emit_event(app, "wake-detected", Json{{"line", piece}});
        (void)start_hands_free_dictation(app);
    };
    for (;;) {
        auto event = spotter->next_event(200ms);
        if (!event) {
            // A stop request is looked at when no event has come within 200 ms. The loop then goes
            // on, as only the Terminated event ends it.
            if (stop.stop_requested()) spotter->kill();
            continue;
        }
        if (event->kind == ProcessEvent::Kind::Stdout)
            for (const auto& p : out.push(event->data)) handle(p, true);
        else if (event->kind == ProcessEvent::Kind::Stderr)
            for (const auto& p : err.push(event->data)) handle(p, false);
        else if (event->kind == ProcessEvent::Kind::Terminated)
            break;
    }
    // The spotter may end without a last line end; what is left is still tested as a piece.
    handle(out.rest(), true);
    handle(err.rest(), false);
    // A reader of a listener that was replaced meanwhile says nothing: the new one is listening.
    bool current = wake_state(app).listener.with([&](std::shared_ptr<WakeListener>& slot) {
        // Comparing and emptying happen in one call on the slot, so that a new listener cannot be
        // put in between the two.
        if (!slot || slot->generation != generation) return false;
        slot.reset();
        return true;
    });
    // After stop_wake_listener the slot is already empty, so the event it sent is not repeated
    // here.
    if (current) emit_event(app, "wake-state", Json{{"listening", false}});
}

}  // namespace

WakeState& wake_state(App& app) { return app.feature_state<WakeState>(); }

WakeListener::~WakeListener() {
    if (process) process->kill();
}

// A JSON object with a "keyword" member decides alone, from either stream: a non-empty value is a
// detection, an empty one is not. Other text counts only from standard output.
bool is_wake_detection(std::string_view piece, bool from_stdout) {
    auto brace = piece.find('{');
    if (brace != std::string_view::npos) {
        if (auto parsed = parse_json(piece.substr(brace)); parsed && parsed->is_object()) {
            if (parsed->contains("keyword")) return !json_string(*parsed, "keyword").value_or("").empty();
        }
    }
    if (!from_stdout) return false;
    auto trimmed = text::trim(piece);
    // Without this, a line such as "--keywords-file=x" would pass the test for "keyword" below.
    if (trimmed.starts_with('-')) return false;
    return piece.find("keyword") != std::string_view::npos || text::to_lower(piece).find("hey harlum") != std::string::npos;
}

Result<void> start_wake_listener(App& app) {
    // Stopping first means that a failure in the checks below leaves no listener, with the pages
    // already told so.
    stop_wake_listener(app);
    auto pack = find_pack("model.kws-en");
    if (!pack) return fail("wake word pack missing from catalog");
    if (!pack_installed(pack->id)) return fail_missing_pack(pack->id, "download the '" + pack->label + "' pack first");
    auto program = find_file_in_dir(pack_dir("engine.sherpa"), "sherpa-onnx-keyword-spotter-microphone");
    if (!program) return fail_missing_pack("engine.sherpa", "the wake word needs the Speech engine. Open Models and download it, then try again.");
    auto dir = pack_content_dir(pack->id);
    std::string line = kBuiltInKeywords;
    std::vector<std::string> args;
    for (const auto& a : pack->args) {
        // The keywords line is taken out of the arguments, as the spotter gets it through a file;
        // 9 is the length of "keywords=".
        if (a.starts_with("keywords=")) line = a.substr(9);
        else args.push_back(a);
    }
    auto keywords = dir / kKeywordsFile;
    // Written anew at each start, so the file follows the catalogue's present line. A failed write
    // ends the start before a process exists.
    TRY_VOID(files::write_atomic(keywords, line + "\n"));
    ProcessOptions options;
    options.argv = {program->string()};
    for (auto& a : expand_pack_args(args, dir)) options.argv.push_back(std::move(a));
    options.argv.push_back("--keywords-file=" + keywords.string());
    auto spotter = TRY(Process::spawn(options));
    auto listener = std::make_shared<WakeListener>();
    listener->process = spotter;
    // From here on the readers of earlier listeners no longer match and ignore their remaining
    // output.
    listener->generation = ++wake_state(app).generation;
    wake_state(app).listener.replace(listener);
    // Sent before the reader exists, so that the "false" of a spotter that ends at once cannot
    // come ahead of it.
    emit_event(app, "wake-state", Json{{"listening", true}});
    // The reader holds the process, not the listener. If it held the listener, emptying the slot
    // would not destroy it, and the spotter would run on.
    auto spawned = app.tasks().spawn("wake word reader", [&app, spotter, generation = listener->generation](std::stop_token stop) {
        read_wake_lines(app, spotter, generation, stop);
    });
    if (!spawned) {
        wake_state(app).listener.take();
        return std::unexpected(spawned.error());
    }
    return {};
}

void stop_wake_listener(App& app) {
    // Dropping the listener kills the spotter.
    wake_state(app).listener.take();
    emit_event(app, "wake-state", Json{{"listening", false}});
}

HARLUM_MODULE(wake) {
    reg.command(make_command("wake_start", Mode::Sync, {}, [](App& app) -> Result<void> {
        // Stored before the start is tried: after a failed start the setting stays on, and the
        // setup step tries again at the next launch.
        remember_choice(app, true);
        return start_wake_listener(app);
    }));
    reg.command(make_command("wake_stop", Mode::Sync, {}, [](App& app) -> Result<void> {
        remember_choice(app, false);
        stop_wake_listener(app);
        return {};
    }));
    reg.command(make_command("wake_status", Mode::Sync, {}, [](App& app) -> Result<bool> {
        auto listener = wake_state(app).listener.get();
        // The process is asked as well, since the slot still holds the listener until the reader
        // has handled the spotter's end.
        return listener && listener->process && listener->process->running();
    }));
    reg.setup_step(SetupStep::WakeWord, [](App& app) -> Result<void> {
        if (!setting_bool(app, "wake_enabled")) return {};
        return start_wake_listener(app);
    });
    // Only the listener is dropped; wake_enabled keeps its value for the next launch, unlike with
    // wake_stop.
    reg.on_quit("wake word", [](App& app) { wake_state(app).listener.take(); });
}

}  // namespace harlum
