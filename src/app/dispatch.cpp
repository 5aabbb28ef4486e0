/*
 * Finds a command by name, runs it and sees that its request is answered once. A synchronous body
 * runs inside the dispatch call; an asynchronous one becomes a task that carries the request with
 * it. Both pass through the same guard, which turns standard exceptions into failures, and both
 * answer through the request's responder.
 */
#include "app/dispatch.hpp"

#include <algorithm>
#include <new>

#include "app/app.hpp"
#include "app/request.hpp"
#include "base/out_of_memory.hpp"
#include "base/json.hpp"
#include "base/log.hpp"

namespace harlum {

Responder::Responder(Fn fn) : fn_(std::move(fn)) {}

Responder::~Responder() {
    if (!answered_.load()) answer(fail("the command ended without an answer"));
}

bool Responder::answer(const Result<Json>& result) {
    // The exchange lets one caller through even when two threads answer at once; a later one gets
    // false and sends nothing.
    if (answered_.exchange(true)) return false;
    if (fn_) fn_(result);
    return true;
}

void Dispatcher::add(CommandSpec spec) {
    // Copied first, because `spec` is moved from before the log line needs the name.
    auto name = spec.name;
    if (!commands_.emplace(name, std::make_shared<const CommandSpec>(std::move(spec))).second) {
        log::error("dispatch", "command {} is registered twice", name);
        std::abort();
    }
}

std::vector<std::string> Dispatcher::names() const {
    std::vector<std::string> out;
    for (const auto& [n, s] : commands_) out.push_back(n);
    std::sort(out.begin(), out.end());
    return out;
}

namespace {
// A body must report failures as values; a library exception that slips through still answers.
Result<Json> run_guarded(const CommandSpec& spec, App& app, const CommandRequest& req) {
    try {
        // std::bad_alloc derives from std::exception, so its handler has to stay ahead of the
        // general one.
        return spec.run(app, req);
    } catch (const std::bad_alloc&) {
        log::error("dispatch", "command {} ran out of memory", spec.name);
        return fail_out_of_memory();
    } catch (const std::exception& e) {
        log::error("dispatch", "command {} threw: {}", spec.name, e.what());
        return fail(std::string("the command failed: ") + e.what());
    }
}
}  // namespace

bool Dispatcher::dispatch(App& app, CommandRequest& request) const {
    auto it = commands_.find(request.name);
    if (it == commands_.end()) return false;
    auto spec = it->second;
    if (spec->mode == Mode::Sync) {
        auto responder = request.responder;
        responder->answer(run_guarded(*spec, app, request));
        return true;
    }
    // Kept apart because the lambda takes the request over; this copy still answers when the task
    // group refuses the task.
    auto responder = request.responder;
    auto started = app.tasks().spawn(spec->name, [&app, spec, req = std::move(request)](std::stop_token) {
        req.responder->answer(run_guarded(*spec, app, req));
    });
    if (!started) responder->answer(std::unexpected(started.error()));
    return true;
}

void Dispatcher::dispatch_or_reject(App& app, CommandRequest request) const {
    if (dispatch(app, request)) return;
    request.responder->answer(fail("Command " + request.name + " not found"));
}

}  // namespace harlum
