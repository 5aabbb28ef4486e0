#include "engines/sidecar.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "app/app.hpp"
#include "app/events.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "base/utf8.hpp"
#include "engines/catalogue.hpp"
#include "engines/packs.hpp"
#include "engines/watchdog.hpp"
#include "base/text.hpp"

namespace harlum {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

Result<ProcessOptions> sidecar_program(std::string_view kind) {
    const std::string k(kind);
    const std::string pack = "sidecar." + k + "-mlx";
    ProcessOptions opts;
    opts.pipe_stdin = true;
    if (pack_installed(pack)) {
        if (auto program = find_file_in_dir(pack_dir(pack), "harlum-" + k + "-sidecar", 0)) {
            opts.argv = {program->string()};
            return opts;
        }
    }
    const char* repo = std::getenv("HARLUM_REPO");
    if (!repo) return fail(kMlxUnavailable);
    fs::path python = fs::path(repo) / "sidecar" / ".venv" / "bin" / "python";
    std::error_code ec;
    if (!fs::exists(python, ec)) return fail(kMlxUnavailable);
    opts.argv = {python.string(), "-m", k + "_sidecar"};
    opts.env_set = {{"PYTHONPATH", (fs::path(repo) / "sidecar").string()}};
    return opts;
}

Result<void> start_sidecar(App& app, std::shared_ptr<MlxSidecar>& slot, std::string_view kind) {
    // A sidecar started now would outlive the quit hook that stops engines.
    if (app.tasks().stopping()) return fail("the application is quitting");
    auto opts = TRY(sidecar_program(kind));
    auto child = Process::spawn(opts);
    if (!child) {
        log::warn("engines", "failed to start the MLX {} runtime: {}", kind, child.error().message);
        return fail("failed to start the MLX " + std::string(kind) + " runtime");
    }
    track_engine_process(app, *child);
    auto sidecar = std::make_shared<MlxSidecar>();
    sidecar->child = *child;
    sidecar->kind = kind;
    sidecar->last_use = Clock::now();
    slot = sidecar;
    emit_event(app, "engine-state", Json{{"engine", "mlx"}, {"running", true}, {"kind", std::string(kind)}});
    ensure_engine_watchdog(app);
    return {};
}

enum class LineKind { Skip, Answer };

// Classifies one output line: blank and noise lines are skipped, events forwarded.
LineKind take_line(App& app, std::string_view raw, Json& answer) {
    auto line = text::trim(raw);
    if (line.empty()) return LineKind::Skip;
    auto parsed = parse_json(to_valid_utf8(line));
    if (!parsed) {
        log::debug("engines", "sidecar noise: {}", raw);
        return LineKind::Skip;
    }
    if (parsed->is_object() && parsed->contains("event")) {
        emit_event(app, "sidecar-event", *parsed);
        return LineKind::Skip;
    }
    answer = std::move(*parsed);
    return LineKind::Answer;
}

std::chrono::milliseconds time_left(Clock::time_point deadline) {
    return std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()), std::chrono::milliseconds(0));
}

// Reads output until the answer line. Fails when the output ends or cannot be read; nothing when
// the deadline passes first.
std::optional<Result<Json>> read_answer(App& app, std::shared_ptr<MlxSidecar>& slot, Clock::time_point deadline) {
    auto& sc = *slot;
    const std::string exited = "the MLX " + sc.kind + " runtime exited unexpectedly";
    Json answer;
    for (;;) {
        while (!sc.lines.empty()) {
            std::string line = std::move(sc.lines.front());
            sc.lines.pop_front();
            if (take_line(app, line, answer) == LineKind::Answer) return answer;
        }
        auto left = time_left(deadline);
        if (left.count() == 0) return std::nullopt;
        auto ev = sc.child->next_event(left);
        if (!ev) continue;  // the deadline is checked above; Terminated always comes
        switch (ev->kind) {
            case ProcessEvent::Kind::Stdout:
                for (auto& line : sc.output.push(ev->data)) sc.lines.push_back(std::move(line));
                break;
            // Its diagnostics belong on our standard error, as if it had inherited it.
            case ProcessEvent::Kind::Stderr: std::fwrite(ev->data.data(), 1, ev->data.size(), stderr); break;
            case ProcessEvent::Kind::Error: return fail(std::move(ev->data));
            case ProcessEvent::Kind::Terminated: {
                // A last line without its line feed still counts.
                auto last = sc.output.finish();
                bool got = last && take_line(app, *last, answer) == LineKind::Answer;
                slot.reset();
                if (got) return answer;
                return fail(exited);
            }
        }
    }
}

}  // namespace

MlxSidecar::~MlxSidecar() {
    if (child) kill_engine_process(*child);
}

Result<void> sidecar_available(std::string_view kind) {
    if (auto program = sidecar_program(kind); !program) return std::unexpected(program.error());
    return {};
}

std::string_view sidecar_kind(const Pack& pack) { return pack.has_capability("tts") ? "tts" : "stt"; }

std::chrono::milliseconds sidecar_deadline(const Json& request) {
    auto cmd = request.is_object() ? json_string(request, "cmd").value_or("") : "";
    if (cmd == "load" || cmd == "transcribe") return 1h;
    if (cmd == "speak") return 30min;
    return 5min;
}

EngineSlot<MlxSidecar>& mlx_sidecar_slot(App& app) { return app.feature_state<EngineSlot<MlxSidecar>>(); }

// The slot's lock is held for the whole request, so requests keep their order on the pipe; the
// deadline bounds that hold (the watchdog does not wait for it at all).
Result<Json> sidecar_request(App& app, std::string_view kind, const Json& request,
                             std::optional<std::chrono::milliseconds> deadline) {
    auto limit = deadline.value_or(sidecar_deadline(request));
    auto& slot_ref = mlx_sidecar_slot(app);
    std::lock_guard lock(slot_ref.lock());
    auto until = Clock::now() + limit;  // the wait for earlier requests does not count
    auto& slot = slot_ref.value();
    if (slot && slot->kind != kind) slot.reset();  // no event for this stop
    if (!slot) TRY_VOID(start_sidecar(app, slot, kind));

    // A sidecar that missed its deadline is out of step with its requests: a late answer would
    // be taken for the next request's. It goes.
    auto too_late = [&] {
        slot.reset();
        emit_event(app, "engine-state", Json{{"engine", "mlx"}, {"running", false}});
        return fail("the MLX " + std::string(kind) + " runtime did not answer within " + duration_text(limit) +
                    " and was stopped");
    };
    if (auto written = slot->child->write_stdin(dump(request) + "\n", time_left(until)); !written) {
        // Still running at the deadline: it stopped taking input.
        if (time_left(until).count() == 0 && slot->child->running()) return too_late();
        // The sidecar is gone (or its input closed): the next request must start a new one.
        slot.reset();
        return std::unexpected(written.error());
    }
    auto read = read_answer(app, slot, until);
    if (!read) return too_late();
    auto answer = TRY(std::move(*read));
    if (slot) slot->last_use = Clock::now();
    if (answer.is_object()) {
        if (auto error = json_string(answer, "error")) return fail(*error);
    }
    return answer;
}

}  // namespace harlum
