#include "base/files.hpp"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/locale.hpp"

namespace harlum::files {
namespace {

std::atomic<unsigned> tmp_counter{0};

std::string write_error(const fs::path& path, int err) { return "could not write " + path.string() + ": " + errno_text(err); }

// The file a write to `path` lands in: symbolic links at the end are followed, so a linked file
// is changed where it lies and the link stays a link. Missing files end the walk.
fs::path final_target(const fs::path& path) {
    fs::path at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st{};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        std::error_code ec;
        fs::path next = fs::read_symlink(at, ec);
        if (ec) return at;
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    return at;
}

Result<void> sync_folder(int dir, const fs::path& path) {
    // Some file systems cannot sync a folder; the rename has happened all the same.
    if (::fsync(dir) != 0 && errno != EINVAL) return fail(write_error(path, errno));
    return {};
}

fs::path folder_of(const fs::path& path) {
    auto dir = path.parent_path();
    return dir.empty() ? fs::path(".") : dir;
}

Result<UniqueFd> open_folder(const fs::path& dir, const fs::path& path) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return fail(write_error(path, errno));
    return fd;
}

// Writes `content` to a new temporary file beside `name` in the folder `dir` and syncs it; answers
// the temporary file's name. The file gets `mode`, or the mode and owner of `keep` when given.
Result<std::string> write_temp_beside(int dir, const std::string& name, std::string_view content, mode_t mode,
                                      const struct stat* keep, const fs::path& path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto tmp = "." + name + "." + std::to_string(getpid()) + "." + std::to_string(tmp_counter++) + ".tmp";
        int fd = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return fail(write_error(path, errno));
        }
        auto give_up = [&](int err) -> Result<std::string> {
            ::close(fd);
            ::unlinkat(dir, tmp.c_str(), 0);
            return fail(write_error(path, err));
        };
        if (keep) {
            struct stat now{};
            // Only root can give a file to someone else; another user's file it rewrites stays theirs.
            if (::fstat(fd, &now) == 0 && (now.st_uid != keep->st_uid || now.st_gid != keep->st_gid) &&
                ::fchown(fd, keep->st_uid, keep->st_gid) != 0 && ::geteuid() == 0)
                return give_up(errno);
            mode = keep->st_mode & 07777;
        }
        // After the owner: a change of owner clears the set-id bits.
        if (::fchmod(fd, mode) != 0) return give_up(errno);
        const char* p = content.data();
        size_t left = content.size();
        while (left > 0) {
            ssize_t n = ::write(fd, p, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                return give_up(errno);
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
        if (::fsync(fd) != 0) return give_up(errno);
        if (::close(fd) != 0) {
            int err = errno;
            ::unlinkat(dir, tmp.c_str(), 0);
            return fail(write_error(path, err));
        }
        return tmp;
    }
    return fail("could not write " + path.string() + ": too many temporary files");
}

}  // namespace

std::string errno_text(int err) {
    // The desktop's locale would translate the system's texts; every error sentence is English.
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    return c_locale ? ::strerror_l(err, c_locale) : std::strerror(err);
}

std::string error_code_text(const std::error_code& ec) {
    EnglishMessages english;
    return ec.message();
}

Result<void> require_regular(const fs::path& path) {
    struct stat st{};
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
        if (out.size() + static_cast<size_t>(n) > max_bytes) {
            ::close(fd);
            return fail(ErrorKind::too_large, "could not read " + path.string() + ": it is too large");
        }
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

Result<void> write_atomic(const fs::path& path, std::string_view content, mode_t mode) {
    auto target = final_target(path);
    struct stat st{};
    bool exists = ::stat(target.c_str(), &st) == 0;
    // The rename would replace one of the links with a file.
    if (!exists && errno == ELOOP) return fail(ErrorKind::not_regular, "could not write " + path.string() + ": it is a link loop");
    // The rename would put a file where a FIFO, a device node or a socket was.
    if (exists && S_ISDIR(st.st_mode)) return fail(write_error(path, EISDIR));
    if (exists && !S_ISREG(st.st_mode)) return fail("could not write " + path.string() + ": it is not a regular file");
    auto dir = TRY(open_folder(folder_of(target), path));
    return write_atomic_at(dir.get(), target.filename().string(), content, mode, exists ? &st : nullptr, path);
}

Result<void> write_atomic_at(int dir, const std::string& name, std::string_view content, mode_t mode, const struct stat* keep,
                             const fs::path& shown) {
    auto tmp = TRY(write_temp_beside(dir, name, content, mode, keep, shown));
    if (::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) {
        int err = errno;
        ::unlinkat(dir, tmp.c_str(), 0);
        return fail(write_error(shown, err));
    }
    return sync_folder(dir, shown);
}

Result<void> write_new(const fs::path& path, std::string_view content, mode_t mode) {
    auto dir = TRY(open_folder(folder_of(path), path));
    return write_new_at(dir.get(), path.filename().string(), content, mode, path);
}

Result<void> write_new_at(int dir, const std::string& name, std::string_view content, mode_t mode, const fs::path& shown) {
    auto tmp = TRY(write_temp_beside(dir, name, content, mode, nullptr, shown));
    // link() fails with EEXIST instead of replacing, which rename() would do.
    if (::linkat(dir, tmp.c_str(), dir, name.c_str(), 0) != 0) {
        int err = errno;
        ::unlinkat(dir, tmp.c_str(), 0);
        if (err == EEXIST) return fail(ErrorKind::exists, shown.string() + " already exists");
        return fail(write_error(shown, err));
    }
    ::unlinkat(dir, tmp.c_str(), 0);
    return sync_folder(dir, shown);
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
        if (TRY(place(path))) return path;
    }
    return fail("no free name is left for " + std::string(stem) + std::string(extension) + " in " + dir.string());
}

ClaimedFile::ClaimedFile(ClaimedFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), device_(other.device_), inode_(other.inode_) {}

ClaimedFile& ClaimedFile::operator=(ClaimedFile&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::exchange(other.path_, {});
        device_ = other.device_;
        inode_ = other.inode_;
    }
    return *this;
}

ClaimedFile::~ClaimedFile() { release(); }

void ClaimedFile::release() {
    if (path_.empty()) return;
    // Only the very empty file the claim made: an output that went into it or replaced it stays.
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 && st.st_dev == device_ &&
        st.st_ino == inode_)
        ::unlink(path_.c_str());
    path_.clear();
}

Result<ClaimedFile> claim_new_file(const fs::path& dir, std::string_view stem, std::string_view extension) {
    ClaimedFile claim;
    auto create = [&](const fs::path& candidate) -> Result<bool> {
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) return false;
            return fail("cannot write " + candidate.string() + ": " + errno_text(errno));
        }
        struct stat st {};
        ::fstat(fd, &st);
        ::close(fd);
        claim.path_ = candidate;
        claim.device_ = st.st_dev;
        claim.inode_ = st.st_ino;
        return true;
    };
    TRY(claim_numbered_name(dir.empty() ? fs::path(".") : dir, stem, extension, create));
    return claim;
}

}  // namespace harlum::files
