#pragma once
// Child processes without a shell. Output arrives as a stream of events (a chunk of standard
// output, a chunk of standard error, an error, termination with the exit code); the last event
// is always Terminated. Each child has a reader thread and a waiter thread that reaps it, so none is
// left a zombie; the handle owns both threads and joins them. A handle dropped while its child
// still runs does not kill it and does not wait for it: the child runs on, its output is read
// and dropped, and it is reaped when it ends.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace harlum {

struct ProcessOptions {
    std::vector<std::string> argv;  // argv[0] is the program: a path, or a name looked up in PATH
    std::optional<std::filesystem::path> cwd;
    std::vector<std::pair<std::string, std::string>> env_set;
    std::vector<std::string> env_unset;
    bool pipe_stdin = false;   // otherwise standard input is /dev/null
    bool capture_stdout = true;  // otherwise discarded
    bool capture_stderr = true;  // otherwise discarded
    std::optional<std::filesystem::path> stderr_file;  // append standard error to this file instead
    bool own_process_group = true;  // kill() then reaches the child's own children too
    // The child is killed when the thread that started it ends (with the program, above all):
    // for runs whose starter waits for their end, so that none is left behind by a program that
    // was killed.
    bool die_with_parent = false;
};

struct ProcessEvent {
    enum class Kind { Stdout, Stderr, Error, Terminated };
    Kind kind;
    std::string data;    // the chunk, or the error text
    int exit_code = -1;  // Terminated: the exit status, or -1 when killed by a signal
    int signal = 0;      // Terminated: the signal that ended it, else 0
};

struct ProcessOutput {
    int exit_code = -1;
    int signal = 0;
    std::string out;
    std::string err;
    bool timed_out = false;
};

class Process {
public:
    // Starts the program. Fails with "could not start <program>: <reason>".
    static Result<std::shared_ptr<Process>> spawn(const ProcessOptions& options);

    // Runs a program to its end (or kills it after `timeout`) and collects its output.
    static Result<ProcessOutput> run(const ProcessOptions& options,
                                     std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const;

    // The next event; nullopt when `timeout` passes first or after Terminated was taken.
    std::optional<ProcessEvent> next_event(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    // Writes all of `data`. Fails when the program ends or its input is closed (by close_stdin
    // from another thread) before it took everything, or when `timeout` passes first. Writers
    // take turns; none holds a lock that the readers, kill() or close_stdin() need.
    Result<void> write_stdin(std::string_view data, std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    void close_stdin();

    // Sends a signal to the child (and its group). Harmless after it has ended; never waits.
    void kill(int signal = 9);
    // Waits for the child to end; the exit status, or nullopt when `timeout` passed first.
    std::optional<int> wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    bool running() const;

    struct Shared;

private:
    explicit Process(std::unique_ptr<Shared> shared);
    std::unique_ptr<Shared> shared_;
};

// Ends a child when the job that waits for it is stopped (current_stop_token): SIGTERM at once,
// so that it can remove what it has half written, and SIGKILL when it is still there a moment
// later. The waiter asks for its events in slices (`slice`) and calls `tick` after each.
class ChildStop {
public:
    explicit ChildStop(std::shared_ptr<Process> process);
    ~ChildStop();
    ChildStop(const ChildStop&) = delete;
    ChildStop& operator=(const ChildStop&) = delete;

    // The wait for the next event: `left`, at most a fraction of a second while a stop may come.
    std::optional<std::chrono::milliseconds> slice(std::optional<std::chrono::milliseconds> left) const;
    void tick();
    bool stopped() const { return token_.stop_requested(); }

    static constexpr std::chrono::milliseconds kGrace{2000};

private:
    std::shared_ptr<Process> process_;
    std::stop_token token_;
    std::optional<std::chrono::steady_clock::time_point> kill_at_;
    bool killed_ = false;
    struct Callback;
    std::unique_ptr<Callback> callback_;
};

// Stop files: the owner writes the file; the child notices, deletes it and finishes.
Result<void> write_stop_file(const std::filesystem::path& path, std::string_view content = "stop");
// True when the file is gone before `timeout` ends.
bool wait_until_gone(const std::filesystem::path& path, std::chrono::milliseconds timeout);

// "1 hour", "5 minutes", "30 seconds", "250 milliseconds": the largest whole unit, for messages
// about a deadline.
std::string duration_text(std::chrono::milliseconds d);

// Ignores SIGPIPE process-wide so a closed pipe is an error value, not a death.
void ignore_sigpipe();

}  // namespace harlum
