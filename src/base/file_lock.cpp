/*
 * Gives one holder at a time the right to update a file, in two stages. A table in memory first
 * makes threads of this process queue by path, then flock on a separate lock file excludes other
 * processes that lock the same file. Destroying the returned object undoes both. The lock file
 * itself is left on disk.
 */
#include "base/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "base/files.hpp"
#include "base/output_file.hpp"

namespace harlum::files {
namespace {

// The paths some thread holds, with how many threads wait for each.
struct Table {
    std::mutex mutex;
    std::condition_variable freed;
    std::map<std::string, int> users;  // holder and waiters
    std::map<std::string, bool> held;
};

Table& table() {
    static Table* t = new Table;  // never destroyed: locks may be released while the process ends
    return *t;
}

void take_path(const std::string& key) {
    auto& t = table();
    std::unique_lock lock(t.mutex);
    // Counted before waiting, so that a release meanwhile keeps the entry instead of erasing it.
    // The table records no owner: a thread that takes a path it already holds waits forever.
    ++t.users[key];
    t.freed.wait(lock, [&] { return !t.held[key]; });
    t.held[key] = true;
}

void release_path(const std::string& key) {
    auto& t = table();
    {
        std::lock_guard lock(t.mutex);
        if (--t.users[key] == 0) {
            t.users.erase(key);
            t.held.erase(key);
        } else {
            t.held[key] = false;
        }
    }
    // One condition variable serves all paths, so waking a single thread could pick one that waits
    // for another path.
    t.freed.notify_all();
}

}  // namespace

struct FileLock::Held {
    std::string key;
    int fd = -1;
    ~Held() {
        // Closed before the path is released, so the next thread here does not meet this flock.
        if (fd >= 0) ::close(fd);  // closing drops the flock
        release_path(key);
    }
};

FileLock::FileLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
FileLock::FileLock(FileLock&&) noexcept = default;
FileLock& FileLock::operator=(FileLock&&) noexcept = default;
FileLock::~FileLock() = default;

Result<FileLock> lock_file_for_update(const fs::path& path, const fs::path& lock_file) {
    return lock_file_for_update_at(path, AT_FDCWD, lock_file.string(), lock_file);
}

Result<FileLock> lock_file_for_update_at(const fs::path& path, int lock_dir, const std::string& lock_name,
                                         const fs::path& shown) {
    auto held = std::make_unique<FileLock::Held>();
    std::error_code ec;
    // Normalised as text alone: "a/../b" and "b" share a key, but symbolic links are not resolved.
    held->key = fs::absolute(path, ec).lexically_normal().string();
    // The destructor of Held releases the key unconditionally, so no return may come before this
    // line; every failure after it cleans up by itself.
    take_path(held->key);
    // Without O_CLOEXEC a program started meanwhile would inherit the descriptor and could keep
    // the flock alive after it is closed here.
    held->fd = ::openat(lock_dir, lock_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (held->fd < 0) {
        // Saved because the calls below may overwrite errno.
        int err = errno;
        if (err == ENOSPC || err == EDQUOT) return std::unexpected(write_failure(shown, err));
        // Something else stands at the lock file's name: say what, so it can be taken away.
        struct stat st{};
        if ((err == ELOOP || err == EISDIR || err == ENXIO) && ::fstatat(lock_dir, lock_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            const char* what = S_ISLNK(st.st_mode)   ? "a symbolic link"
                               : S_ISDIR(st.st_mode) ? "a folder"
                                                     : "something that is not a file";
            return fail("could not open the lock file " + shown.string() + ": " + what +
                        " is in its place; remove it and try again");
        }
        return fail("could not open the lock file " + shown.string() + ": " + errno_text(err));
    }
    // Blocks until the other holder lets go; a signal merely restarts the wait.
    while (::flock(held->fd, LOCK_EX) != 0) {
        if (errno != EINTR) return fail("could not lock " + shown.string() + ": " + errno_text(errno));
    }
    return FileLock(std::move(held));
}

}  // namespace harlum::files
