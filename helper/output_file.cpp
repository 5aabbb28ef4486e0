#include "output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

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
            return fail("cannot write " + out + ": " + std::strerror(errno));
        }
        if (!S_ISLNK(st.st_mode)) return path;
        std::error_code ec;
        fs::path target = fs::read_symlink(path, ec);
        if (ec) return fail("cannot write " + out + ": " + ec.message());
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return fail("cannot write " + out + ": " + std::strerror(ELOOP));
}

// A new, empty file beside `target` with the permissions of the file it will replace.
Result<std::string> scratch_beside(const fs::path& target, const std::string& out, mode_t mode) {
    fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string pattern = (folder / ("." + target.filename().string() + ".partial-XXXXXX")).string();
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) return fail("cannot write " + out + ": " + std::strerror(errno));
    ::fchmod(fd, mode);
    ::close(fd);
    return pattern;
}

}  // namespace

Result<void> write_output(const std::string& out, const std::function<Result<void>(const std::string& scratch)>& write) {
    auto target = TRY(link_target(out));
    mode_t mode = 0644;
    if (struct stat st {}; ::stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return fail("cannot write " + out + ": it is not a regular file");
        mode = st.st_mode & 07777;
    }
    auto scratch = TRY(scratch_beside(target, out, mode));
    auto written = write(scratch);
    std::error_code ec;
    if (written) {
        fs::rename(scratch, target, ec);
        if (ec) written = fail("cannot write " + out + ": " + ec.message());
    }
    if (!written) fs::remove(scratch, ec);
    return written;
}

}  // namespace trellick
