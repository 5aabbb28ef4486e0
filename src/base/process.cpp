#include "base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/files.hpp"
#include "base/tasks.hpp"

extern char** environ;

namespace harlum {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Process::Shared {
    pid_t pid = -1;
    bool group = true;

    // The event lock: the queue and what the waiter learnt. Never held across a system call
    // that can block.
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<ProcessEvent> events;
    bool terminated_taken = false;
    std::optional<int> status;  // raw waitpid status once reaped
    bool exited = false;
    bool abandoned = false;  // the handle is gone: output is read and dropped

    // Orders kill() against reaping, so a signal never reaches a pid the system has reused.
    std::mutex pid_mutex;
    bool reaped = false;

    // Standard input. The lock guards these fields only; writes and polls happen outside it.
    std::mutex in_mutex;
    std::condition_variable in_cv;
    int in_fd = -1;  // non-blocking
    bool in_busy = false;     // a writer is using in_fd, so only it may close it
    bool in_closing = false;  // closed, or to be closed by the writer when it is done
    int in_wake = -1;  // eventfd, readable once the input is closed or the child has ended

    std::thread reader;
    std::thread waiter;
    std::atomic<bool> reader_done{false};
    std::atomic<bool> waiter_done{false};

    Shared() = default;
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
    ~Shared() {
        if (in_fd >= 0) ::close(in_fd);
        if (in_wake >= 0) ::close(in_wake);
    }

    void push(ProcessEvent ev) {
        std::lock_guard lock(mutex);
        if (abandoned) return;
        events.push_back(std::move(ev));
        cv.notify_all();
    }
    void wake_writers() {
        std::uint64_t one = 1;
        // An eventfd refuses only at its limit, when it is readable anyway.
        if (in_wake >= 0) (void)!::write(in_wake, &one, sizeof one);
    }
    void join() {
        if (reader.joinable()) reader.join();
        if (waiter.joinable()) waiter.join();
    }
};

namespace {

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Records of children whose handle was dropped while they ran. Their threads keep reading and
// reap the child when it ends; whoever spawns or drops a process next joins the finished ones.
// Deliberately never destroyed: at exit the threads of children still running are left to the
// system instead of being waited for.
struct Orphans {
    std::mutex mutex;
    std::vector<std::unique_ptr<Process::Shared>> list;
};
Orphans& orphans() {
    static auto* o = new Orphans;
    return *o;
}

void join_finished_orphans() {
    std::vector<std::unique_ptr<Process::Shared>> finished;
    {
        auto& o = orphans();
        std::lock_guard lock(o.mutex);
        auto split = std::stable_partition(o.list.begin(), o.list.end(),
                                           [](const auto& sh) { return !(sh->reader_done && sh->waiter_done); });
        std::move(split, o.list.end(), std::back_inserter(finished));
        o.list.erase(split, o.list.end());
    }
    for (auto& sh : finished) sh->join();
}

// Reads both pipes until both are closed. After the child has been reaped, a grandchild that
// kept a pipe open must not hold up the Terminated event forever: give it a short grace, none
// once the handle is gone.
void reader_loop(Process::Shared* sh, int out_fd, int err_fd) {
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
        bool exited, abandoned;
        {
            std::lock_guard lock(sh->mutex);
            exited = sh->exited;
            abandoned = sh->abandoned;
        }
        if (exited) {
            if (abandoned) break;
            auto now = std::chrono::steady_clock::now();
            if (!grace_end) grace_end = now + 500ms;
            if (now >= *grace_end && rc == 0) break;
        }
    }
    close_fd(out_fd);
    close_fd(err_fd);
    {
        // Wait for the waiter, then announce the end after all output.
        std::unique_lock lock(sh->mutex);
        sh->cv.wait(lock, [&] { return sh->exited; });
        int st = *sh->status;
        ProcessEvent ev{ProcessEvent::Kind::Terminated, {}};
        if (WIFEXITED(st)) ev.exit_code = WEXITSTATUS(st);
        if (WIFSIGNALED(st)) ev.signal = WTERMSIG(st);
        if (!sh->abandoned) sh->events.push_back(ev);
        sh->cv.notify_all();
    }
    sh->reader_done = true;
}

// Waits for the end without reaping, so that kill() can still trust the pid, then reaps under
// the pid lock.
void waiter_loop(Process::Shared* sh) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(sh->pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    int st = 0;
    {
        // The child has ended, so this does not wait.
        std::lock_guard lock(sh->pid_mutex);
        while (::waitpid(sh->pid, &st, WNOHANG) < 0 && errno == EINTR) {
        }
        sh->reaped = true;
    }
    {
        std::lock_guard lock(sh->mutex);
        sh->status = st;
        sh->exited = true;
        sh->cv.notify_all();
    }
    sh->wake_writers();
    sh->waiter_done = true;
}

// Writes all of `data` to a non-blocking pipe, waiting in poll while it is full. Stops when
// `wake` becomes readable or the time is up.
enum class WriteEnd { Done, Failed, Woken, TimedOut };
WriteEnd write_all(int fd, int wake, std::string_view data, Clock::time_point deadline, int& error) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n >= 0) {
            data.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) {
            error = errno;
            return WriteEnd::Failed;
        }
        int wait_ms = -1;
        if (deadline != Clock::time_point::max()) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return WriteEnd::TimedOut;
            wait_ms = static_cast<int>(std::min<long long>(left.count(), 60'000));
        }
        pollfd fds[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
        int rc = ::poll(fds, 2, wait_ms);
        if (rc < 0 && errno != EINTR) {
            error = errno;
            return WriteEnd::Failed;
        }
        if (rc > 0 && (fds[1].revents & POLLIN)) return WriteEnd::Woken;
    }
    return WriteEnd::Done;
}

// Where a program named without a slash is found on PATH; the name itself when nowhere.
std::string program_on_path(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!dirs.empty()) {
        auto colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return program;
}

struct ChildSetup {
    int in = -1, out = -1, err = -1;  // pipe ends to become 0, 1 and 2; -1 for /dev/null
    const char* err_file = nullptr;   // append standard error here instead
    const char* cwd = nullptr;
    bool group = true;
};

// vfork and exec for a child that must die with its parent: posix_spawn cannot set the parent-death
// signal. vfork rather than fork: a fork of a large, many-threaded program copies its page tables
// and makes every thread pay copy-on-write faults until the child has called exec, which cost a
// helper run more than the helper's own start. The child shares the parent's memory until exec, so
// it makes only system calls, and no signal handler may run in it: every signal stays blocked
// (in the parent too, until the child has gone) until the child has set caught signals back to
// their default. The exec's failure comes back through a pipe closed on exec. Returns the pid, or
// -1 with the error in `error`.
pid_t fork_exec(const std::string& path, char* const argv[], char* const envp[], const ChildSetup& c, int& error) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        error = errno;
        return -1;
    }
    pid_t parent = ::getpid();
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    pid_t pid = ::vfork();
    if (pid < 0) {
        error = errno;
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        ::close(report[0]);
        ::close(report[1]);
        return -1;
    }
    if (pid == 0) {
        auto die = [&](int err) {
            (void)!::write(report[1], &err, sizeof err);
            ::_exit(127);
        };
        if (c.group && ::setpgid(0, 0) != 0) die(errno);
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) die(errno);
        // The parent may have ended before the signal was asked for: then nobody is left to send it.
        if (::getppid() != parent) ::_exit(127);
        auto put = [&](int fd, int target, int flags) {
            if (fd < 0) fd = ::open("/dev/null", flags);
            if (fd < 0 || ::dup2(fd, target) < 0) die(errno);
        };
        put(c.in, 0, O_RDONLY);
        put(c.out, 1, O_WRONLY);
        if (c.err_file) {
            int fd = ::open(c.err_file, O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (fd < 0) die(errno);
            put(fd, 2, O_WRONLY);
        } else {
            put(c.err, 2, O_WRONLY);
        }
        if (c.cwd && ::chdir(c.cwd) != 0) die(errno);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &dfl, nullptr);
        for (int sig = 1; sig < NSIG; ++sig) {
            struct sigaction held {};
            if (::sigaction(sig, nullptr, &held) == 0 && held.sa_handler != SIG_DFL && held.sa_handler != SIG_IGN)
                ::sigaction(sig, &dfl, nullptr);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(path.c_str(), argv, envp);
        die(errno);
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    // Also here, so that a kill of the group right after the start cannot miss the child.
    if (c.group) ::setpgid(pid, pid);
    ::close(report[1]);
    int child_error = 0;
    ssize_t n;
    while ((n = ::read(report[0], &child_error, sizeof child_error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof child_error)) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        error = child_error;
        return -1;
    }
    return pid;
}

}  // namespace

std::string duration_text(std::chrono::milliseconds d) {
    struct Unit {
        long long ms;
        const char* name;
    };
    constexpr Unit units[] = {{3'600'000, "hour"}, {60'000, "minute"}, {1000, "second"}, {1, "millisecond"}};
    for (const auto& u : units) {
        if (u.ms != 1 && (d.count() < u.ms || d.count() % u.ms != 0)) continue;
        long long n = d.count() / u.ms;
        return std::to_string(n) + " " + u.name + (n == 1 ? "" : "s");
    }
    return {};
}

void ignore_sigpipe() { ::signal(SIGPIPE, SIG_IGN); }

Process::Process(std::unique_ptr<Shared> shared) : shared_(std::move(shared)) {}

// A child that still runs is not killed: it keeps running (a sound playing, a program the user
// opened), its output is read and dropped, and it is reaped when it ends. Callers that want it
// gone kill it first.
Process::~Process() {
    close_stdin();
    bool exited;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->abandoned = true;
        shared_->events.clear();
        exited = shared_->exited;
    }
    if (exited) {
        shared_->join();
    } else {
        auto& o = orphans();
        std::lock_guard lock(o.mutex);
        o.list.push_back(std::move(shared_));
    }
    join_finished_orphans();
}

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
    int rc = 0;
    if (o.die_with_parent) {
        std::string path = program_on_path(program);
        std::string err_file = o.stderr_file ? o.stderr_file->string() : std::string();
        std::string cwd = o.cwd ? o.cwd->string() : std::string();
        ChildSetup setup{o.pipe_stdin ? in_pipe[0] : -1, o.capture_stdout ? out_pipe[1] : -1,
                         !o.stderr_file && o.capture_stderr ? err_pipe[1] : -1, o.stderr_file ? err_file.c_str() : nullptr,
                         o.cwd ? cwd.c_str() : nullptr, o.own_process_group};
        pid = fork_exec(path, argv.data(), envp.data(), setup, rc);
    } else {
        rc = program.find('/') == std::string::npos ? posix_spawnp(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data())
                                                    : posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
    }
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        close_all();
        return start_error(rc);
    }
    close_fd(in_pipe[0]);
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);

    auto sh = std::make_unique<Shared>();
    sh->pid = pid;
    sh->group = o.own_process_group;
    sh->in_fd = in_pipe[1];
    if (sh->in_fd >= 0) {
        ::fcntl(sh->in_fd, F_SETFL, ::fcntl(sh->in_fd, F_GETFL) | O_NONBLOCK);
        sh->in_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    try {
        sh->waiter = std::thread(waiter_loop, sh.get());
        sh->reader = std::thread(reader_loop, sh.get(), out_pipe[0], err_pipe[0]);
    } catch (const std::system_error& e) {
        // No thread to read or reap: end the child here rather than leave a zombie.
        if (sh->group) ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        if (sh->waiter.joinable()) sh->waiter.join();
        else ::waitpid(pid, nullptr, 0);
        close_fd(out_pipe[0]);
        close_fd(err_pipe[0]);
        return fail("could not start " + program + ": " + files::error_code_text(e.code()));
    }
    join_finished_orphans();
    return std::shared_ptr<Process>(new Process(std::move(sh)));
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

Result<void> Process::write_stdin(std::string_view data, std::optional<std::chrono::milliseconds> timeout) {
    auto& sh = *shared_;
    auto deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
    int fd;
    {
        // One writer at a time, so that two requests never interleave.
        std::unique_lock lock(sh.in_mutex);
        auto free = [&] { return !sh.in_busy || sh.in_closing; };
        if (!timeout) sh.in_cv.wait(lock, free);
        else if (!sh.in_cv.wait_until(lock, deadline, free)) return fail("the program did not take its input in time");
        if (sh.in_closing || sh.in_fd < 0) return fail("the program's input is closed");
        sh.in_busy = true;
        fd = sh.in_fd;
    }
    int error = 0;
    auto end = write_all(fd, sh.in_wake, data, deadline, error);
    bool closing;
    {
        std::lock_guard lock(sh.in_mutex);
        sh.in_busy = false;
        closing = sh.in_closing;
        if (closing) close_fd(sh.in_fd);
        sh.in_cv.notify_all();
    }
    switch (end) {
        case WriteEnd::Done: return {};
        case WriteEnd::Failed: return fail("could not write to the program: " + files::errno_text(error));
        case WriteEnd::TimedOut: return fail("the program did not take its input in time");
        case WriteEnd::Woken: break;
    }
    if (closing) return fail("the program's input is closed");
    return fail("the program ended before it took all of its input");
}

void Process::close_stdin() {
    auto& sh = *shared_;
    std::lock_guard lock(sh.in_mutex);
    if (sh.in_closing) return;
    sh.in_closing = true;
    if (sh.in_busy) sh.wake_writers();  // the writer closes it on its way out
    else close_fd(sh.in_fd);
    sh.in_cv.notify_all();
}

void Process::kill(int sig) {
    std::lock_guard lock(shared_->pid_mutex);
    if (shared_->reaped) return;  // the pid may already belong to someone else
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

struct ChildStop::Callback {
    Callback(std::stop_token token, std::function<void()> fn) : callback(std::move(token), std::move(fn)) {}
    std::stop_callback<std::function<void()>> callback;
};

ChildStop::ChildStop(std::shared_ptr<Process> process) : process_(std::move(process)), token_(current_stop_token()) {
    if (!token_.stop_possible()) return;
    // Runs on the thread that stops the job; kill() never waits.
    callback_ = std::make_unique<Callback>(token_, [p = process_] { p->kill(SIGTERM); });
}

ChildStop::~ChildStop() = default;

std::optional<std::chrono::milliseconds> ChildStop::slice(std::optional<std::chrono::milliseconds> left) const {
    if (!token_.stop_possible()) return left;
    constexpr std::chrono::milliseconds kSlice{100};
    return left ? std::min(*left, kSlice) : kSlice;
}

void ChildStop::tick() {
    if (killed_ || !token_.stop_requested()) return;
    auto now = std::chrono::steady_clock::now();
    if (!kill_at_) kill_at_ = now + kGrace;
    if (now < *kill_at_) return;
    process_->kill(SIGKILL);
    killed_ = true;
}

Result<ProcessOutput> Process::run(const ProcessOptions& options, std::optional<std::chrono::milliseconds> timeout) {
    auto proc = TRY(spawn(options));
    ChildStop stop(proc);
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
        auto ev = proc->next_event(stop.slice(left));
        stop.tick();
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
