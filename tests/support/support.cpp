/*
 * Gives tests temporary directories and environments, an `App` run inside the test process, child
 * processes, file helpers and a clock of processor time. `TempHome` builds on `TempDir` and
 * `ScopedEnv` to point the usual home variables into a fresh directory. `TestApp` posts commands
 * to the shell's main loop and then runs that loop itself until the answer or event is there or
 * time runs out. Answers and events are kept under a mutex.
 */
#include "support/support.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "app/request.hpp"

namespace harlum::test {

fs::path build_dir() { return HARLUM_BUILD_DIR; }
fs::path source_dir() { return HARLUM_SOURCE_DIR; }
fs::path setup_cache() { return HARLUM_SETUP_CACHE; }

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "harlum-test-XXXXXX").string();
    // `mkdtemp` writes the real name over the X's, so the string must be writable and is read
    // afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error code keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
}

ScopedEnv::~ScopedEnv() {
    // Newest first, so that a variable changed twice ends at its original value, not at the one
    // between. An empty entry means that the variable was not set before.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else ::unsetenv(it->first.c_str());
    }
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
    const char* old = ::getenv(name.c_str());
    // Copied before the change, since `setenv` may invalidate the pointer from `getenv`.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::unset(const std::string& name) {
    const char* old = ::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::unsetenv(name.c_str());
}

TempHome::TempHome() {
    auto h = dir_.path();
    // The runtime directory must belong to its user alone, mode 0700, by the XDG rules; the mode
    // is set separately because creation follows the umask.
    fs::create_directories(h / "run");
    ::chmod((h / "run").c_str(), 0700);
    env_.set("HOME", h.string());
    // Set one by one, as values inherited from the session would take precedence over the defaults
    // under HOME.
    env_.set("XDG_CONFIG_HOME", (h / ".config").string());
    env_.set("XDG_DATA_HOME", (h / ".local/share").string());
    env_.set("XDG_STATE_HOME", (h / ".local/state").string());
    env_.set("XDG_CACHE_HOME", (h / ".cache").string());
    env_.set("XDG_RUNTIME_DIR", (h / "run").string());
    env_.unset("HF_HOME");
}

TestApp::TestApp() {
    // Set before the `App` is built, so that events sent during its construction are recorded too.
    // A payload that does not parse is kept as raw text.
    shell_.set_event_sink([this](std::string_view window, std::string_view name, const std::string& payload) {
        auto p = parse_json(payload);
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(window), std::string(name), p ? *p : Json(payload)});
    });
    app_ = std::make_unique<App>(shell_);
}

TestApp::~TestApp() { app_->shutdown(); }

Result<Json> TestApp::call(const std::string& command, Json args, std::chrono::milliseconds timeout) {
    // Shared with the responder, so an answer that arrives after the time-out still writes to
    // living memory. The optional tells "no answer yet" from an answer that is an error.
    auto answer = std::make_shared<std::optional<Result<Json>>>();
    auto m = std::make_shared<std::mutex>();
    CommandRequest req;
    req.name = command;
    req.args = std::move(args);
    req.responder = std::make_shared<Responder>([answer, m](const Result<Json>& r) {
        std::lock_guard lock(*m);
        *answer = r;
    });
    shell_.post_to_main([this, req = std::move(req)]() mutable { app_->dispatcher().dispatch_or_reject(*app_, std::move(req)); });
    shell_.run_until(
        [&] {
            std::lock_guard lock(*m);
            return answer->has_value();
        },
        std::chrono::steady_clock::now() + wait_limit(timeout));
    std::lock_guard lock(*m);
    if (!answer->has_value()) return fail("test: no answer within the time-out");
    return **answer;
}

std::vector<Result<Json>> TestApp::call_together(const std::string& command, const std::vector<Json>& args,
                                                 std::chrono::milliseconds timeout) {
    // One slot per request, so results come back in the order of `args` whatever the order of the
    // answers.
    auto answers = std::make_shared<std::vector<std::optional<Result<Json>>>>(args.size());
    auto m = std::make_shared<std::mutex>();
    for (size_t i = 0; i < args.size(); ++i) {
        CommandRequest req;
        req.name = command;
        req.args = args[i];
        req.responder = std::make_shared<Responder>([answers, m, i](const Result<Json>& r) {
            std::lock_guard lock(*m);
            (*answers)[i] = r;
        });
        shell_.post_to_main([this, req = std::move(req)]() mutable { app_->dispatcher().dispatch_or_reject(*app_, std::move(req)); });
    }
    // All requests are posted before the loop is run here, so they wait together. With no requests
    // this is true at once.
    auto all_in = [&] {
        std::lock_guard lock(*m);
        return std::all_of(answers->begin(), answers->end(), [](const auto& a) { return a.has_value(); });
    };
    shell_.run_until(all_in, std::chrono::steady_clock::now() + wait_limit(timeout));
    std::lock_guard lock(*m);
    std::vector<Result<Json>> out;
    for (auto& a : *answers) out.push_back(a ? std::move(*a) : Result<Json>(fail("test: no answer within the time-out")));
    return out;
}

std::optional<RecordedEvent> TestApp::wait_event(const std::string& name, std::chrono::milliseconds timeout) {
    std::optional<RecordedEvent> found;
    // Finds the oldest event of that name, including one recorded before the call. Events are not
    // used up, so a second call finds the same one.
    auto look = [&] {
        std::lock_guard lock(mutex_);
        for (const auto& e : events_)
            if (e.name == name) {
                found = e;
                return true;
            }
        return false;
    };
    shell_.run_until(look, std::chrono::steady_clock::now() + wait_limit(timeout));
    // Looks once more for an event recorded just as the time ran out.
    look();
    return found;
}

std::vector<RecordedEvent> TestApp::events() {
    std::lock_guard lock(mutex_);
    return events_;
}

ProcessOutput run_program(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    auto r = Process::run({.argv = argv}, wait_limit(timeout));
    // A run that yields no result is not thrown: its message goes where a program's error output
    // would be.
    if (!r) {
        ProcessOutput out;
        out.err = r.error().message;
        return out;
    }
    return *r;
}

void write_text(const fs::path& path, const std::string& content) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    // The stream is a temporary, so the file is flushed and closed before the function returns.
    std::ofstream(path, std::ios::binary) << content;
}

std::vector<std::string> sorted_names(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // A directory that cannot be read gives an empty list. Sorting is needed because the system
    // lists names in no set order.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A file that cannot be opened reads as an empty string.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

namespace {
double processor_seconds() {
    double total = 0;
    // Adds user and system time. Child processes count once they have ended and been waited for,
    // so a running one is left out.
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage use{};
        ::getrusage(who, &use);
        for (const timeval& tv : {use.ru_utime, use.ru_stime}) total += tv.tv_sec + tv.tv_usec / 1e6;
    }
    return total;
}
}  // namespace

WorkClock::WorkClock() : started_(processor_seconds()) {}

std::chrono::duration<double> WorkClock::elapsed() const {
    // Processor time, not time on the wall: waiting adds nothing, while threads working side by
    // side add up.
    return std::chrono::duration<double>(processor_seconds() - started_);
}

}  // namespace harlum::test
