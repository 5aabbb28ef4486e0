#include "output_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/files.hpp"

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

// A new, empty file in `folder` named after `name`.
Result<std::string> scratch_in(const fs::path& folder, const std::string& name, const std::string& out, mode_t mode) {
    std::string pattern = ((folder.empty() ? fs::path(".") : folder) / ("." + name + ".partial-XXXXXX")).string();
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
