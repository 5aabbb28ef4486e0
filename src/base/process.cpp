#include "base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/files.hpp"

extern char** environ;

namespace harlum {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Process::Shared {
    pid_t pid = -1;
    bool group = true;
    int stdin_fd = -1;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<ProcessEvent> events;
    bool terminated_taken = false;
    std::optional<int> status;   // raw waitpid status once reaped
    bool exited = false;

    void push(ProcessEvent ev) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(ev));
        cv.notify_all();
    }
};

namespace {

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Reads both pipes until both are closed. After the child has been reaped, a grandchild that
// kept a pipe open must not hold up the Terminated event forever: give it a short grace.
void reader_loop(std::shared_ptr<Process::Shared> sh, int out_fd, int err_fd) {
    char buf[65536];
    std::optional<std::chrono::steady_clock::time_point> grace_end;
    while (out_fd >= 0 || err_fd >= 0) {
        pollfd fds[2];
        int n = 0;
        if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
        int rc = ::poll(fds, n, 100);
        if (rc < 0 && errno != EINTR) break;
        for (int i = 0; i < n && rc > 0; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            bool is_out = fds[i].fd == out_fd;
            if (got > 0) {
                sh->push({is_out ? ProcessEvent::Kind::Stdout : ProcessEvent::Kind::Stderr, std::string(buf, got)});
            } else if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
                close_fd(is_out ? out_fd : err_fd);
            }
        }
        bool exited;
        {
            std::lock_guard lock(sh->mutex);
            exited = sh->exited;
        }
        if (exited) {
            auto now = std::chrono::steady_clock::now();
            if (!grace_end) grace_end = now + 500ms;
            if (now >= *grace_end && rc == 0) break;
        }
    }
    close_fd(out_fd);
    close_fd(err_fd);
    // Wait for the reaper, then announce the end after all output.
    std::unique_lock lock(sh->mutex);
    sh->cv.wait(lock, [&] { return sh->exited; });
    int st = *sh->status;
    ProcessEvent ev{ProcessEvent::Kind::Terminated, {}};
    if (WIFEXITED(st)) ev.exit_code = WEXITSTATUS(st);
    if (WIFSIGNALED(st)) ev.signal = WTERMSIG(st);
    sh->events.push_back(ev);
    sh->cv.notify_all();
}

void reaper_loop(std::shared_ptr<Process::Shared> sh) {
    int st = 0;
    while (::waitpid(sh->pid, &st, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(sh->mutex);
    sh->status = st;
    sh->exited = true;
    sh->cv.notify_all();
}

}  // namespace

void ignore_sigpipe() { ::signal(SIGPIPE, SIG_IGN); }

Process::Process(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

Process::~Process() { close_stdin(); }

pid_t Process::pid() const { return shared_->pid; }

Result<std::shared_ptr<Process>> Process::spawn(const ProcessOptions& o) {
    ignore_sigpipe();
    if (o.argv.empty()) return fail("could not start a program: no program was named");
    const std::string& program = o.argv[0];
    auto start_error = [&](int err) { return fail("could not start " + program + ": " + files::errno_text(err)); };

    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    auto close_all = [&] {
        for (int* p : {in_pipe, out_pipe, err_pipe}) {
            close_fd(p[0]);
            close_fd(p[1]);
        }
    };
    if ((o.pipe_stdin && ::pipe2(in_pipe, O_CLOEXEC) != 0) || (o.capture_stdout && ::pipe2(out_pipe, O_CLOEXEC) != 0) ||
        (o.capture_stderr && !o.stderr_file && ::pipe2(err_pipe, O_CLOEXEC) != 0)) {
        int err = errno;
        close_all();
        return start_error(err);
    }

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (o.pipe_stdin) posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
    else posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (o.capture_stdout) posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    else posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (o.stderr_file) posix_spawn_file_actions_addopen(&fa, 2, o.stderr_file->c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    else if (o.capture_stderr) posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
    else posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (o.cwd) posix_spawn_file_actions_addchdir_np(&fa, o.cwd->c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (o.own_process_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attr, 0);
    }
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, flags);

    // Environment: ours, with the requested changes.
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view kv(*e);
        auto name = kv.substr(0, kv.find('='));
        bool drop = false;
        for (const auto& u : o.env_unset) drop |= name == u;
        for (const auto& [k, v] : o.env_set) drop |= name == k;
        if (!drop) env.emplace_back(kv);
    }
    for (const auto& [k, v] : o.env_set) env.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (const auto& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = program.find('/') == std::string::npos ? posix_spawnp(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data())
                                                     : posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        close_all();
        return start_error(rc);
    }
    close_fd(in_pipe[0]);
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);

    auto sh = std::make_shared<Shared>();
    sh->pid = pid;
    sh->group = o.own_process_group;
    sh->stdin_fd = in_pipe[1];
    std::thread(reaper_loop, sh).detach();
    std::thread(reader_loop, sh, out_pipe[0], err_pipe[0]).detach();
    return std::shared_ptr<Process>(new Process(sh));
}

std::optional<ProcessEvent> Process::next_event(std::optional<std::chrono::milliseconds> timeout) {
    std::unique_lock lock(shared_->mutex);
    if (shared_->terminated_taken) return std::nullopt;
    auto ready = [&] { return !shared_->events.empty(); };
    if (timeout) {
        if (!shared_->cv.wait_for(lock, *timeout, ready)) return std::nullopt;
    } else {
        shared_->cv.wait(lock, ready);
    }
    auto ev = std::move(shared_->events.front());
    shared_->events.pop_front();
    if (ev.kind == ProcessEvent::Kind::Terminated) shared_->terminated_taken = true;
    return ev;
}

Result<void> Process::write_stdin(std::string_view data) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->stdin_fd < 0) return fail("the program's input is closed");
    while (!data.empty()) {
        ssize_t n = ::write(shared_->stdin_fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("could not write to the program: " + files::errno_text(errno));
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

void Process::close_stdin() {
    std::lock_guard lock(shared_->mutex);
    close_fd(shared_->stdin_fd);
}

void Process::kill(int sig) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->exited) return;  // the pid may already belong to someone else
    if (shared_->group) ::kill(-shared_->pid, sig);
    ::kill(shared_->pid, sig);
}

std::optional<int> Process::wait(std::optional<std::chrono::milliseconds> timeout) {
    std::unique_lock lock(shared_->mutex);
    auto done = [&] { return shared_->exited; };
    if (timeout) {
        if (!shared_->cv.wait_for(lock, *timeout, done)) return std::nullopt;
    } else {
        shared_->cv.wait(lock, done);
    }
    int st = *shared_->status;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool Process::running() const {
    std::lock_guard lock(shared_->mutex);
    return !shared_->exited;
}

Result<ProcessOutput> Process::run(const ProcessOptions& options, std::optional<std::chrono::milliseconds> timeout) {
    auto proc = TRY(spawn(options));
    ProcessOutput out;
    auto deadline = timeout ? std::optional(std::chrono::steady_clock::now() + *timeout) : std::nullopt;
    for (;;) {
        std::optional<std::chrono::milliseconds> left;
        if (deadline) {
            left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            if (left->count() <= 0) {
                out.timed_out = true;
                proc->kill();
                left.reset();
                deadline.reset();
            }
        }
        auto ev = proc->next_event(left);
        if (!ev) continue;
        switch (ev->kind) {
            case ProcessEvent::Kind::Stdout: out.out += ev->data; break;
            case ProcessEvent::Kind::Stderr: out.err += ev->data; break;
            case ProcessEvent::Kind::Error: break;
            case ProcessEvent::Kind::Terminated:
                out.exit_code = ev->exit_code;
                out.signal = ev->signal;
                return out;
        }
    }
}

Result<void> write_stop_file(const fs::path& path, std::string_view content) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) return fail("could not write the stop file " + path.string());
    f << content;
    if (!f.flush()) return fail("could not write the stop file " + path.string());
    return {};
}

bool wait_until_gone(const fs::path& path, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    std::error_code ec;
    while (fs::exists(path, ec)) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

}  // namespace harlum
