// Folder changes through one non-blocking inotify descriptor.
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/folder_changes.hpp"

namespace harlum {
namespace {

// IN_CLOSE_WRITE reports a file when its writer closes it, and IN_ONLYDIR makes watching anything
// but a folder fail.
constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

class InotifyChanges final : public FolderChanges {
public:
    explicit InotifyChanges(int fd) : fd_(fd) {}
    ~InotifyChanges() override { ::close(fd_); }

    bool watch(const std::filesystem::path& folder) override {
        int wd = ::inotify_add_watch(fd_, folder.c_str(), kMask);
        if (wd < 0) return false;
        // Watching a folder twice yields the same number, so duplicates can be listed; clear()
        // ignores the removal that then fails.
        watches_.push_back(wd);
        return true;
    }

    bool changed() override {
        bool any = false;
        alignas(inotify_event) char buffer[4096];
        // Events are not parsed: anything read counts, the queue-overflow event included. Draining
        // the queue keeps old events out of the next call.
        for (;;) {
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0) {
                any = true;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            return any;  // EAGAIN: nothing more queued
        }
    }

    void clear() override {
        for (int wd : watches_) ::inotify_rm_watch(fd_, wd);
        watches_.clear();
        // Removing a watch queues an IN_IGNORED event, which the next call would otherwise report
        // as a change.
        changed();
    }

    int descriptor() const override { return fd_; }

private:
    int fd_;
    std::vector<int> watches_;
};

}  // namespace

std::unique_ptr<FolderChanges> make_folder_changes() {
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<InotifyChanges>(fd);
}

}  // namespace harlum
