#include "output_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/files.hpp"
#include "base/temp_files.hpp"

namespace trellick {
namespace {

namespace fs = std::filesystem;
using harlum::fail;

// The path at the end of a chain of symbolic links, which need not exist yet.
Result<fs::path> link_target(const std::string& out) {
    fs::path path(out);
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) return path;
            return fail("cannot write " + out + ": " + harlum::files::errno_text(errno));
        }
        if (!S_ISLNK(st.st_mode)) return path;
        std::error_code ec;
        fs::path target = fs::read_symlink(path, ec);
        if (ec) return fail("cannot write " + out + ": " + harlum::files::error_code_text(ec));
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return fail("cannot write " + out + ": " + harlum::files::errno_text(ELOOP));
}

Result<void> not_regular(const std::string& out) { return fail("cannot write " + out + ": it is not a regular file"); }

// Opens a new file at `pattern` with its last six characters made random, as mkstemp does, but
// with `mode` from the start: a split writes hundreds of files, and every change of a file's
// mode is another write to the disk's journal.
int create_exclusive(std::string& pattern, mode_t mode) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char bytes[6];
        if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return -1;
        for (size_t i = 0; i < sizeof bytes; ++i) pattern[pattern.size() - sizeof bytes + i] = kLetters[bytes[i] % 62];
        int fd = ::open(pattern.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Gives the file `mode` unless it has it already (the umask may have taken bits away).
bool ensure_mode(const std::string& path, mode_t mode) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return (st.st_mode & 07777) == mode || ::chmod(path.c_str(), mode) == 0;
}

// The unfinished files of this process, removed by a signal that ends it (the caller stopping a
// job it no longer needs): a synthesis that is stopped must not leave a gigabyte behind. Plain
// arrays and atomics, as all a signal handler may touch.
constexpr int kUnfinishedSlots = 8;
struct Unfinished {
    std::atomic<bool> taken{false};
    std::atomic<bool> ready{false};
    char path[PATH_MAX];
};
Unfinished g_unfinished[kUnfinishedSlots];

extern "C" void remove_unfinished_and_end(int signal) {
    for (auto& slot : g_unfinished)
        if (slot.ready.load()) ::unlink(slot.path);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Installed with the first unfinished file, for the stop signals that still end the process
// unhandled: a subcommand that handles one itself (the screen recorder) finishes its own way.
void remove_unfinished_on_stop() {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction now {};
        if (::sigaction(signal, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) continue;
        struct sigaction sa {};
        sa.sa_handler = remove_unfinished_and_end;
        sigemptyset(&sa.sa_mask);
        ::sigaction(signal, &sa, nullptr);
    }
}

// Notes an unfinished file while it lives; when every slot is taken the file goes unnoted (the
// caller's clean-up after the kill still finds it by its name).
class UnfinishedEntry {
public:
    explicit UnfinishedEntry(const std::string& path) {
        if (path.size() >= PATH_MAX) return;
        remove_unfinished_on_stop();
        for (auto& s : g_unfinished) {
            if (s.taken.exchange(true)) continue;
            std::memcpy(s.path, path.c_str(), path.size() + 1);
            s.ready = true;
            slot_ = &s;
            return;
        }
    }
    ~UnfinishedEntry() {
        if (!slot_) return;
        slot_->ready = false;
        slot_->taken = false;
    }
    UnfinishedEntry(const UnfinishedEntry&) = delete;
    UnfinishedEntry& operator=(const UnfinishedEntry&) = delete;

private:
    Unfinished* slot_ = nullptr;
};

// A new, empty file in `folder` named after `name`, its name marked with this process so that
// whoever finds it after a kill knows whose it was.
Result<std::string> scratch_in(const fs::path& folder, const std::string& name, const std::string& out, mode_t mode) {
    std::string pattern =
        ((folder.empty() ? fs::path(".") : folder) / (harlum::partial_name_start(name, ::getpid()) + "XXXXXX")).string();
    int fd = create_exclusive(pattern, mode);
    if (fd < 0) return fail("cannot write " + out + ": " + harlum::files::errno_text(errno));
    ::close(fd);
    if (!ensure_mode(pattern, mode)) {
        int err = errno;
        ::unlink(pattern.c_str());
        return fail("cannot write " + out + ": " + harlum::files::errno_text(err));
    }
    return pattern;
}

// Runs the writer and gives the scratch file `mode` again: some writers copy another file's
// permissions or make the file anew.
Result<void> fill(const std::string& scratch, const Writer& write, const std::string& out, mode_t mode) {
    TRY_VOID(write(scratch));
    if (!ensure_mode(scratch, mode)) return fail("cannot write " + out + ": " + harlum::files::errno_text(errno));
    return {};
}

// Moves the scratch file to `target` unless that name exists: 0, or an errno value. One rename
// where the system has it, else a link and an unlink.
int place_new(const std::string& scratch, const fs::path& target) {
    if (::renameat2(AT_FDCWD, scratch.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::link(scratch.c_str(), target.c_str()) != 0) return errno;
    ::unlink(scratch.c_str());
    return 0;
}

constexpr mode_t kNewFileMode = 0644;

}  // namespace

Result<std::string> resolve_output(const std::string& out) { return TRY(link_target(out)).string(); }

Result<void> refuse_non_regular(const std::string& out) {
    auto target = TRY(link_target(out));
    if (struct stat st {}; ::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return not_regular(out);
    return {};
}

Result<void> write_output(const std::string& out, const Writer& write) {
    auto target = TRY(link_target(out));
    mode_t mode = kNewFileMode;
    if (struct stat st {}; ::stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return not_regular(out);
        mode = st.st_mode & 07777;
    }
    auto scratch = TRY(scratch_in(target.parent_path(), target.filename().string(), out, mode));
    UnfinishedEntry unfinished(scratch);
    auto written = fill(scratch, write, out, mode);
    std::error_code ec;
    if (written) {
        fs::rename(scratch, target, ec);
        if (ec) written = fail("cannot write " + out + ": " + harlum::files::error_code_text(ec));
    }
    if (!written) fs::remove(scratch, ec);
    return written;
}

Result<std::string> write_new_output(const std::string& folder, const std::string& stem, const std::string& ext,
                                     const Writer& write) {
    fs::path dir(folder);
    std::string first = (dir / (stem + "." + ext)).string();
    auto scratch = TRY(scratch_in(dir, stem + "." + ext, first, kNewFileMode));
    UnfinishedEntry unfinished(scratch);
    auto written = fill(scratch, write, first, kNewFileMode);
    if (!written) {
        ::unlink(scratch.c_str());
        return std::unexpected(written.error());
    }
    // The finished file goes to the first free name, claimed as the main program claims its outputs.
    auto placed = harlum::files::claim_numbered_name(dir, stem, "." + ext, [&](const fs::path& candidate) -> Result<bool> {
        int err = place_new(scratch, candidate);
        if (err == 0) return true;
        if (err == EEXIST) return false;
        return fail("cannot write " + candidate.string() + ": " + harlum::files::errno_text(err));
    });
    if (!placed) {
        ::unlink(scratch.c_str());
        return std::unexpected(placed.error());
    }
    return placed->string();
}

}  // namespace trellick
