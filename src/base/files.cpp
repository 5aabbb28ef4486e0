#include "base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace harlum::files {
namespace {

std::atomic<unsigned> tmp_counter{0};

Result<fs::path> write_temp_beside(const fs::path& path, std::string_view content, mode_t mode) {
    auto dir = path.parent_path();
    if (dir.empty()) dir = ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto tmp = dir / ("." + path.filename().string() + "." + std::to_string(getpid()) + "." +
                          std::to_string(tmp_counter++) + ".tmp");
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return fail("could not write " + path.string() + ": " + errno_text(errno));
        }
        ::fchmod(fd, mode);
        const char* p = content.data();
        size_t left = content.size();
        while (left > 0) {
            ssize_t n = ::write(fd, p, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                int err = errno;
                ::close(fd);
                ::unlink(tmp.c_str());
                return fail("could not write " + path.string() + ": " + errno_text(err));
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
        if (::fsync(fd) != 0 || ::close(fd) != 0) {
            int err = errno;
            ::unlink(tmp.c_str());
            return fail("could not write " + path.string() + ": " + errno_text(err));
        }
        return tmp;
    }
    return fail("could not write " + path.string() + ": too many temporary files");
}

}  // namespace

std::string errno_text(int err) { return std::strerror(err); }

Result<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("could not read " + path.string() + ": " + errno_text(errno));
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return fail("could not read " + path.string());
    return ss.str();
}

Result<void> write_atomic(const fs::path& path, std::string_view content, mode_t mode) {
    auto tmp = TRY(write_temp_beside(path, content, mode));
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return fail("could not write " + path.string() + ": " + errno_text(err));
    }
    return {};
}

Result<void> write_new(const fs::path& path, std::string_view content, mode_t mode) {
    auto tmp = TRY(write_temp_beside(path, content, mode));
    // link() fails with EEXIST instead of replacing, which rename() would do.
    if (::link(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        if (err == EEXIST) return fail("exists");
        return fail("could not write " + path.string() + ": " + errno_text(err));
    }
    ::unlink(tmp.c_str());
    return {};
}

Result<void> ensure_private_dir(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return fail("could not create the folder " + path.string() + ": " + errno_text(errno));
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return fail("could not open the folder " + path.string() + ": " + errno_text(errno));
    if (!S_ISDIR(st.st_mode)) return fail(path.string() + " is not a folder");
    if (st.st_uid != ::getuid()) return fail("the folder " + path.string() + " belongs to another user");
    if ((st.st_mode & 0777) != 0700 && ::chmod(path.c_str(), 0700) != 0)
        return fail("could not protect the folder " + path.string() + ": " + errno_text(errno));
    return {};
}

}  // namespace harlum::files
