/*
 * Reads, checks and claims files through POSIX calls, turning failures into Results whose reasons
 * come from errno_text. The path checks look at a name, while read_file opens first and judges the
 * open descriptor. Claiming runs from claim_new_file_at, which duplicates the caller's folder
 * descriptor, through claim_numbered_name, which offers names in turn, to an exclusive openat that
 * settles who gets a name. The resulting ClaimedFile holds both descriptors, and its destructor
 * uses them to remove the file if it is still empty.
 */
#include "base/files.hpp"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/locale.hpp"

namespace harlum::files {

std::string errno_text(int err) {
    // The desktop's locale would translate the system's texts; every error sentence is English.
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    return c_locale ? ::strerror_l(err, c_locale) : std::strerror(err);
}

std::string error_code_text(const std::error_code& ec) {
    // The guard must live while message() builds its text; the returned string is a copy and
    // outlasts it.
    EnglishMessages english;
    return ec.message();
}

Result<void> require_regular(const fs::path& path) {
    struct stat st{};
    // A stat failure other than a link loop passes too, so a path that cannot be examined is left
    // to the caller.
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ELOOP) return fail(ErrorKind::not_regular, path.string() + " is a link loop");
        return {};
    }
    if (S_ISREG(st.st_mode)) return {};
    if (S_ISDIR(st.st_mode)) return fail(ErrorKind::not_regular, path.string() + " is a folder, not a file");
    return fail(ErrorKind::not_regular, path.string() + " is not a regular file");
}

Result<void> require_present(const fs::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) return {};
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) return fail(ErrorKind::not_found, path.string() + " does not exist");
    return fail("cannot read " + path.string() + ": " + errno_text(err));
}

Result<std::string> read_file(const fs::path& path, std::size_t max_bytes) {
    auto read_error = [&](const std::string& why) { return fail("could not read " + path.string() + ": " + why); };
    // Non-blocking, so a FIFO with no writer is refused below instead of waited on.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return read_error(errno_text(errno));
    struct stat st{};
    // Checked on the descriptor, so the file judged is the file read. Opening a folder read-only
    // succeeds, so folders are turned away here as well. st starts zeroed: a mode still 0 below
    // means fstat itself failed and err holds the reason.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int err = errno;
        ::close(fd);
        if (S_ISDIR(st.st_mode)) return read_error(errno_text(EISDIR));
        return read_error(st.st_mode != 0 ? "it is not a regular file" : errno_text(err));
    }
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return read_error(errno_text(err));
        }
        // Tested before appending, so out never grows past max_bytes: with a limit of 100 and 60
        // bytes held, a read of 40 is kept and one of 41 fails.
        if (out.size() + static_cast<size_t>(n) > max_bytes) {
            ::close(fd);
            return fail(ErrorKind::too_large, "could not read " + path.string() + ": it is too large");
        }
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

UniqueFd::~UniqueFd() { reset(); }

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

Result<void> ensure_private_dir(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return fail("could not create the folder " + path.string() + ": " + errno_text(errno));
    struct stat st{};
    // lstat shows the link itself, so its owner can be checked before it is followed; the stat
    // below then replaces st with the target, which must pass the folder and owner tests in its
    // turn.
    if (::lstat(path.c_str(), &st) != 0) return fail("could not open the folder " + path.string() + ": " + errno_text(errno));
    if (S_ISLNK(st.st_mode)) {
        // A link the user made (dotfile managers keep folders elsewhere) is followed; a link
        // someone else planted, say in the shared temporary folder, is not.
        if (st.st_uid != ::getuid()) return fail("the link " + path.string() + " belongs to another user");
        if (::stat(path.c_str(), &st) != 0)
            return fail("could not open the folder " + path.string() + ": " + errno_text(errno));
    }
    if (!S_ISDIR(st.st_mode)) return fail(path.string() + " is not a folder");
    if (st.st_uid != ::getuid()) return fail("the folder " + path.string() + " belongs to another user");
    // mkdir's mode is narrowed by the umask, and a folder that was already there may have another
    // mode: 0755, say, becomes 0700.
    if ((st.st_mode & 0777) != 0700 && ::chmod(path.c_str(), 0700) != 0)
        return fail("could not protect the folder " + path.string() + ": " + errno_text(errno));
    return {};
}

Result<fs::path> claim_numbered_name(const fs::path& dir, std::string_view stem, std::string_view extension,
                                     const std::function<Result<bool>(const fs::path&)>& place) {
    for (unsigned long n = 1; n <= kMaxNameNumber; ++n) {
        std::string name(stem);
        if (n > 1) name += " " + std::to_string(n);
        name += extension;
        auto path = dir / name;
        // False moves on to the next number, while an error from place ends the search at once
        // through TRY.
        if (TRY(place(path))) return path;
    }
    return fail("no free name is left for " + std::string(stem) + std::string(extension) + " in " + dir.string());
}

ClaimedFile& ClaimedFile::operator=(ClaimedFile&& other) noexcept {
    if (this != &other) {
        // Must come first: it needs the old descriptors and name, which the moves below overwrite.
        discard_if_empty();
        folder_ = std::move(other.folder_);
        file_ = std::move(other.file_);
        path_ = std::exchange(other.path_, {});
        name_ = std::exchange(other.name_, {});
    }
    return *this;
}

ClaimedFile::~ClaimedFile() { discard_if_empty(); }

// The process id is spelled out because /proc/self would mean the child that opens the path. The
// name works only while this process keeps the descriptor open.
std::string ClaimedFile::held_path() const {
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(file_.get());
}

std::string ClaimedFile::held_sibling(std::string_view name) const {
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(folder_.get()) + "/" + std::string(name);
}

void ClaimedFile::discard_if_empty() {
    if (!folder_ || !file_ || name_.empty()) return;
    // Only the very empty file the claim made: an output that went into it or replaced it stays.
    struct stat named {}, held {};
    // Device and inode must both match the held file, so an empty file that someone else put under
    // the name is left alone.
    if (::fstatat(folder_.get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(file_.get(), &held) == 0 &&
        S_ISREG(named.st_mode) && named.st_size == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
        ::unlinkat(folder_.get(), name_.c_str(), 0);
}

Result<ClaimedFile> claim_new_file_at(int dir, const fs::path& shown_dir, std::string_view stem, std::string_view extension,
                                      const std::function<bool(int, const std::string&)>& pass_over) {
    ClaimedFile claim;
    // With a duplicate of its own, the claim does not depend on how long the caller keeps dir
    // open.
    claim.folder_.reset(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (!claim.folder_) return fail("cannot write into " + shown_dir.string() + ": " + errno_text(errno));
    auto create = [&](const fs::path& candidate) -> Result<bool> {
        std::string name = candidate.filename().string();
        if (pass_over && pass_over(claim.folder_.get(), name)) return false;
        // O_EXCL makes the check and the creation one step, so of two claimants one gets EEXIST
        // and goes on to the next number.
        int fd = ::openat(claim.folder_.get(), name.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) return false;
            return fail("cannot write " + candidate.string() + ": " + errno_text(errno));
        }
        claim.file_.reset(fd);
        claim.name_ = std::move(name);
        return true;
    };
    claim.path_ = TRY(claim_numbered_name(shown_dir, stem, extension, create));
    return claim;
}

}  // namespace harlum::files
