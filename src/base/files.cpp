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
