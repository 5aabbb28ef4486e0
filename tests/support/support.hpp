#pragma once
// Shared test helpers: scratch folders, a private HOME, and the real dispatcher driven through
// the headless shell.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/headless_shell.hpp"
#include "base/instrumented.hpp"
#include "base/json.hpp"
#include "base/process.hpp"

namespace harlum::test {

namespace fs = std::filesystem;

// How long a wait on the clock (for an answer, an event, a child or a server) lasts, given as the
// normal build needs it. The instrumented build does the same work several times slower, so it
// waits as many times longer; a normal build waits exactly as long as it is told. Every wait in
// these helpers goes through it, the lengths their callers pass too.
constexpr std::chrono::milliseconds wait_limit(std::chrono::milliseconds wait) {
    return std::max(wait, std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(
                              static_cast<double>(wait.count()) * kInstrumentedSlowdown)));
}

fs::path build_dir();
fs::path source_dir();
fs::path setup_cache();

// A fresh folder removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// Sets environment variables for the life of the object.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv();
    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// HOME and every XDG folder moved into a scratch folder.
class TempHome {
public:
    TempHome();
    const fs::path& home() const { return dir_.path(); }
    fs::path operator/(const std::string& name) const { return dir_.path() / name; }
    ScopedEnv& env() { return env_; }

private:
    TempDir dir_;
    ScopedEnv env_;
};

struct RecordedEvent {
    std::string window;  // "*" for every window
    std::string name;
    Json payload;
};

// The application with the headless shell; commands go through the real dispatcher.
class TestApp {
public:
    TestApp();
    ~TestApp();
    App& app() { return *app_; }
    HeadlessShell& shell() { return shell_; }

    // Dispatches as the page would and runs the main loop until the answer arrives.
    Result<Json> call(const std::string& command, Json args = Json::object(),
                      std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Dispatches every request before waiting, so they run side by side; the answers in order.
    std::vector<Result<Json>> call_together(const std::string& command, const std::vector<Json>& args,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Waits (running the main loop) for an event with this name; nullopt on time-out.
    std::optional<RecordedEvent> wait_event(const std::string& name, std::chrono::milliseconds timeout);
    std::vector<RecordedEvent> events();

private:
    HeadlessShell shell_;
    std::unique_ptr<App> app_;
    std::mutex mutex_;
    std::vector<RecordedEvent> events_;
};

// Processor time used since it was made, by this process and by the children it has waited
// for. A bound on work rather than on the clock still holds while other programs keep every
// core busy.
class WorkClock {
public:
    WorkClock();
    std::chrono::duration<double> elapsed() const;

private:
    double started_;
};

// Runs a program to its end.
ProcessOutput run_program(const std::vector<std::string>& argv,
                          std::chrono::milliseconds timeout = std::chrono::seconds(120));

// Writes a whole file (creating folders).
void write_text(const fs::path& path, const std::string& content);
std::string read_text(const fs::path& path);
// Every name in the folder, hidden ones too, sorted; none for a folder that cannot be read.
std::vector<std::string> sorted_names(const fs::path& dir);

}  // namespace harlum::test
