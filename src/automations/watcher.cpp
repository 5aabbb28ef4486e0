#include "automations/watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "automations/rules.hpp"
#include "automations/runner.hpp"
#include "app/app.hpp"
#include "app/registry.hpp"
#include "app/vault.hpp"
#include "base/files.hpp"
#include "base/log.hpp"

namespace harlum {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using PendingMap = std::map<std::string, std::shared_ptr<PendingFile>>;

namespace {

constexpr const char* kLog = "automations";
constexpr std::uint32_t kMask = IN_CREATE | IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_MOVED_TO;

// The descriptors and the thread's state; shared by the watcher record and its task.
struct WatchCore {
    int inotify_fd = -1;
    int stop_fd = -1;
    std::vector<Rule> rules;
    // Watch descriptor -> folders as the rules spell them. Changed only by the thread, under the lock.
    std::map<int, std::vector<fs::path>> folders;
    std::mutex mutex;
    std::condition_variable cv;
    bool loop_running = false;

    ~WatchCore() {
        if (inotify_fd >= 0) ::close(inotify_fd);
        if (stop_fd >= 0) ::close(stop_fd);
    }
    void request_stop() const {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(stop_fd, &one, sizeof one);
    }
};

struct FileState {
    std::uint64_t size = 0;
    std::timespec mtime{};
};

std::optional<FileState> regular_file_state(const fs::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileState{static_cast<std::uint64_t>(st.st_size), st.st_mtim};
}

void enter_file(App& app, WatchCore& core, const fs::path& path, std::uint32_t mask) {
    auto state = regular_file_state(path);
    if (!state) return;
    auto action = match_rules(core.rules, path);
    if (!action) return;
    if (is_own_output(app, path)) return;
    auto now = Clock::now();
    bool finished = (mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) != 0;
    bool close_only = (mask & kMask) == IN_CLOSE_WRITE;
    folder_watch_state(app).pending.with([&](PendingMap& map) {
        // The close of a file that was taken and has not changed since changes nothing: its
        // writer may have held it past the quiet time, or after it was moved into place.
        if (close_only && !map.count(path.native()) && is_taken_unchanged(app, path)) return;
        auto& slot = map[path.native()];
        auto entry = std::make_shared<PendingFile>();
        entry->seen_at = now;
        entry->size = state->size;
        entry->action = *action;
        entry->mtime = state->mtime;
        entry->last_event = now;
        // A change of metadata alone says nothing about the writer: keep what was known.
        if (finished) entry->closed = true;
        else if (mask & (IN_CREATE | IN_MODIFY)) entry->closed = false;
        else entry->closed = slot ? slot->closed : true;
        slot = std::move(entry);
    });
}

// After an overflow the events in between are lost: the files changed since the last event
// seen are entered as if written anew; their writer's close is unknown.
void rescan(App& app, WatchCore& core, std::timespec since) {
    for (const auto& [wd, folders] : core.folders) {
        for (const auto& folder : folders) {
            std::error_code ec;
            for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
                struct stat st{};
                if (::stat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
                bool newer = st.st_mtim.tv_sec > since.tv_sec ||
                             (st.st_mtim.tv_sec == since.tv_sec && st.st_mtim.tv_nsec >= since.tv_nsec);
                if (newer) enter_file(app, core, it->path(), IN_MODIFY);
            }
        }
    }
}

std::timespec wall_now() {
    std::timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return ts;
}

void watch_loop(App& app, std::shared_ptr<WatchCore> core, std::stop_token stop) {
    std::stop_callback on_stop(stop, [&] { core->request_stop(); });
    alignas(inotify_event) char buffer[64 * 1024];
    // A little before now, so a file written just before the first event still counts.
    std::timespec last_event = wall_now();
    last_event.tv_sec -= 2;
    for (;;) {
        pollfd fds[2] = {{core->inotify_fd, POLLIN, 0}, {core->stop_fd, POLLIN, 0}};
        int n = ::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            log::warn(kLog, "the folder watcher stopped: {}", files::errno_text(errno));
            break;
        }
        if (fds[1].revents || stop.stop_requested()) break;
        if (!(fds[0].revents & POLLIN)) continue;
        ssize_t len = ::read(core->inotify_fd, buffer, sizeof buffer);
        if (len <= 0) {
            if (len < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            break;
        }
        std::timespec batch_start = last_event;
        last_event = wall_now();
        last_event.tv_sec -= 1;  // modification times may lag the clock by a tick
        for (char* p = buffer; p < buffer + len;) {
            auto* ev = reinterpret_cast<inotify_event*>(p);
            p += sizeof(inotify_event) + ev->len;
            if (ev->mask & IN_Q_OVERFLOW) {
                log::warn(kLog, "too many file events at once; looking at the watched folders again");
                rescan(app, *core, batch_start);
                continue;
            }
            auto it = core->folders.find(ev->wd);
            if (it == core->folders.end()) continue;
            if (ev->mask & IN_IGNORED) {
                for (const auto& folder : it->second)
                    log::warn(kLog, "the watched folder {} was removed or moved; it is no longer watched", folder.string());
                std::lock_guard lock(core->mutex);
                core->folders.erase(it);
                continue;
            }
            // A folder moved elsewhere keeps its watch, but its files are no longer where the rule
            // says: end the watch, which is then reported as gone like a removed folder.
            if (ev->mask & IN_MOVE_SELF) {
                ::inotify_rm_watch(core->inotify_fd, ev->wd);
                continue;
            }
            if ((ev->mask & IN_ISDIR) || ev->len == 0 || !(ev->mask & kMask)) continue;
            const char* name = ev->name;
            for (const auto& folder : it->second) enter_file(app, *core, folder / name, ev->mask);
        }
    }
    std::lock_guard lock(core->mutex);
    core->loop_running = false;
    core->cv.notify_all();
}

}  // namespace

// The record in the application's slot; dropping it ends the thread and closes the descriptors.
struct FolderWatcher {
    std::shared_ptr<WatchCore> core;
    ~FolderWatcher() {
        core->request_stop();
        std::unique_lock lock(core->mutex);
        core->cv.wait(lock, [&] { return !core->loop_running; });
        // The loop is done with it; its task may take a moment longer to let go of the rest.
        if (core->inotify_fd >= 0) ::close(std::exchange(core->inotify_fd, -1));
    }
};

FolderWatchState& folder_watch_state(App& app) { return app.feature_state<FolderWatchState>(); }

void start_folder_watcher(App& app) {
    auto core = std::make_shared<WatchCore>();
    for (auto& rule : load_rules(app))
        if (rule.enabled && !rule.folder.empty()) core->rules.push_back(std::move(rule));
    core->inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    core->stop_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (core->inotify_fd < 0 || core->stop_fd < 0) {
        log::warn(kLog, "cannot watch folders: {}", files::errno_text(errno));
        folder_watch_state(app).watcher.replace(nullptr);
        return;
    }
    for (const auto& rule : core->rules) {
        fs::path folder = rule.folder;
        // Folders are made as the user's other folders are (0777 before the creation mask).
        std::error_code ec;
        fs::create_directories(folder, ec);
        int wd = ::inotify_add_watch(core->inotify_fd, folder.c_str(), kMask | IN_MOVE_SELF | IN_ONLYDIR);
        if (wd < 0) {
            log::warn(kLog, "cannot watch {}: {}", rule.folder, files::errno_text(errno));
            continue;
        }
        auto& spelled = core->folders[wd];
        bool known = false;
        for (const auto& f : spelled) known = known || f == folder;
        if (!known) spelled.push_back(folder);
    }
    auto watcher = std::make_shared<FolderWatcher>();
    watcher->core = core;
    core->loop_running = true;
    auto spawned = app.tasks().spawn("folder watcher", [&app, core](std::stop_token stop) { watch_loop(app, core, stop); });
    if (!spawned) {
        core->loop_running = false;
        watcher.reset();
    }
    // The old watcher ends outside the slot's lock.
    auto old = folder_watch_state(app).watcher.replace(std::move(watcher));
    old.reset();
    if (spawned) ensure_automation_runner(app);
}

int watched_folder_count(App& app) {
    auto watcher = folder_watch_state(app).watcher.get();
    if (!watcher) return 0;
    std::lock_guard lock(watcher->core->mutex);
    return static_cast<int>(watcher->core->folders.size());
}

HARLUM_MODULE(folder_watcher) {
    reg.setup_step(SetupStep::FolderWatcher, [](App& app) -> Result<void> {
        start_folder_watcher(app);
        return {};
    });
}

}  // namespace harlum
