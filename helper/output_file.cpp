#include "output_file.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "base/files.hpp"
#include "base/temp_files.hpp"
#include "frame.hpp"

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

// Makes the last six characters of `pattern` random.
bool random_tail(std::string& pattern) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return false;
    for (size_t i = 0; i < sizeof bytes; ++i) pattern[pattern.size() - sizeof bytes + i] = kLetters[bytes[i] % 62];
    return true;
}

// Opens a new file at `pattern` with its last six characters made random, as mkstemp does, but
// with `mode` from the start: a split writes hundreds of files, and every change of a file's
// mode is another write to the disk's journal.
int create_exclusive(std::string& pattern, mode_t mode) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (!random_tail(pattern)) return -1;
        int fd = ::open(pattern.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Gives the file `mode` unless it has it already (the umask may have taken bits away, and some
// writers copy another file's permissions).
bool ensure_mode(int fd, const std::string& path, mode_t mode) {
    struct stat st {};
    if ((fd >= 0 ? ::fstat(fd, &st) : ::stat(path.c_str(), &st)) != 0) return false;
    if ((st.st_mode & 07777) == mode) return true;
    return (fd >= 0 ? ::fchmod(fd, mode) : ::chmod(path.c_str(), mode)) == 0;
}

// The file a writer fills: unnamed in the output's folder, reached through /proc/self/fd/N, or,
// where the folder's file system has no unnamed files, a hidden scratch file beside the output.
// Whatever has no name in the folder when this goes is gone with it.
class Unfinished {
public:
    Unfinished() = default;
    Unfinished(Unfinished&& other) noexcept : fd_(std::exchange(other.fd_, -1)), scratch_(std::exchange(other.scratch_, {})) {}
    Unfinished& operator=(Unfinished&&) = delete;
    ~Unfinished() {
        if (fd_ >= 0) ::close(fd_);
        if (!scratch_.empty()) ::unlink(scratch_.c_str());
    }

    // `name` is the output's name in `folder`, for the scratch file's name; `out` for messages.
    static Result<Unfinished> open(const fs::path& folder, const std::string& name, const std::string& out, mode_t mode) {
        Unfinished file;
        fs::path dir = folder.empty() ? fs::path(".") : folder;
        file.fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (file.fd_ >= 0) {
            if (!ensure_mode(file.fd_, {}, mode)) return fail("cannot write " + out + ": " + harlum::files::errno_text(errno));
            return file;
        }
        // No unnamed files there (an older or a network file system), or no descriptor left for one.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != EMFILE)
            return fail("cannot write " + out + ": " + harlum::files::errno_text(errno));
        std::string pattern = (dir / (harlum::partial_name_start(name, ::getpid()) + "XXXXXX")).string();
        int fd = create_exclusive(pattern, mode);
        if (fd < 0) return fail("cannot write " + out + ": " + harlum::files::errno_text(errno));
        ::close(fd);
        file.scratch_ = pattern;
        if (!ensure_mode(-1, pattern, mode)) return fail("cannot write " + out + ": " + harlum::files::errno_text(errno));
        return file;
    }

    // The path the writer writes to.
    std::string path() const { return fd_ >= 0 ? "/proc/self/fd/" + std::to_string(fd_) : scratch_; }

    // Runs the writer and gives the file `mode` again.
    Result<void> fill(const Writer& write, const std::string& out, mode_t mode) {
        TRY_VOID(write(path()));
        if (!ensure_mode(fd_, scratch_, mode)) return fail("cannot write " + out + ": " + harlum::files::errno_text(errno));
        return {};
    }

    // Gives the file the name `target` unless that name exists: 0, or an errno value (EEXIST
    // for a taken name). A link where the file has no name yet; else one rename where the system
    // has it, else a link and an unlink.
    int place_new(const fs::path& target) {
        if (fd_ >= 0) return ::linkat(AT_FDCWD, path().c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
        if (::renameat2(AT_FDCWD, scratch_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            scratch_.clear();
            return 0;
        }
        if (errno != EINVAL && errno != ENOSYS) return errno;
        if (::link(scratch_.c_str(), target.c_str()) != 0) return errno;
        ::unlink(scratch_.c_str());
        scratch_.clear();
        return 0;
    }

    // Puts the file in place of `target`, replacing what is there: an unnamed file is linked to a
    // hidden name of this process beside it first and renamed over it from there.
    Result<void> place_replacing(const fs::path& target, const std::string& out) {
        if (fd_ < 0) {
            std::error_code ec;
            fs::rename(scratch_, target, ec);
            if (ec) return fail("cannot write " + out + ": " + harlum::files::error_code_text(ec));
            scratch_.clear();
            return {};
        }
        fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string hidden = (dir / (harlum::partial_name_start(target.filename().string(), ::getpid()) + "XXXXXX")).string();
            if (!random_tail(hidden)) break;
            int err = place_new(hidden);
            if (err == EEXIST) continue;
            if (err != 0) return fail("cannot write " + out + ": " + harlum::files::errno_text(err));
            if (::rename(hidden.c_str(), target.c_str()) == 0) return {};
            err = errno;
            ::unlink(hidden.c_str());
            return fail("cannot write " + out + ": " + harlum::files::errno_text(err));
        }
        return fail("cannot write " + out + ": " + harlum::files::errno_text(EEXIST));
    }

private:
    int fd_ = -1;
    std::string scratch_;
};

// Gives `file` the first free name of "<stem><ext>", "<stem> 2<ext>", … in `folder`.
Result<std::string> place_numbered(Unfinished& file, const fs::path& folder, const std::string& stem, const std::string& ext) {
    auto placed = harlum::files::claim_numbered_name(folder, stem, ext,
                                                     [&](const fs::path& candidate) -> Result<bool> {
                                                         int err = file.place_new(candidate);
                                                         if (err == 0) return true;
                                                         if (err == EEXIST) return false;
                                                         return fail("cannot write " + candidate.string() + ": " +
                                                                     harlum::files::errno_text(err));
                                                     });
    if (!placed) return std::unexpected(placed.error());
    return placed->string();
}

constexpr mode_t kNewFileMode = 0644;

}  // namespace

bool outputs_are_new() { return has_flag("--no-replace"); }

Result<WorkFile> WorkFile::make(std::string_view prefix, std::string_view extension) {
    WorkFile file;
    auto dir = TRY(harlum::scratch_dir());
    file.fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (file.fd_ >= 0) {
        file.path_ = "/proc/self/fd/" + std::to_string(file.fd_);
        return file;
    }
    file.named_ = TRY(harlum::new_scratch_file(prefix, extension));
    file.path_ = file.named_.string();
    return file;
}

WorkFile::WorkFile(WorkFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), named_(std::move(other.named_)), path_(std::move(other.path_)) {}

WorkFile::~WorkFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<std::string> resolve_output(const std::string& out) { return TRY(link_target(out)).string(); }

Result<void> refuse_non_regular(const std::string& out) {
    auto target = TRY(link_target(out));
    if (struct stat st {}; ::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return not_regular(out);
    return {};
}

Result<std::string> write_output(const std::string& out, const Writer& write) {
    if (outputs_are_new()) {
        fs::path path(out);
        return write_new_output(path.parent_path().string(), path.stem().string(), path.extension().string(), write);
    }
    auto target = TRY(link_target(out));
    mode_t mode = kNewFileMode;
    if (struct stat st {}; ::stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular(out).error());
        mode = st.st_mode & 07777;
    }
    auto file = TRY(Unfinished::open(target.parent_path(), target.filename().string(), out, mode));
    TRY_VOID(file.fill(write, out, mode));
    TRY_VOID(file.place_replacing(target, out));
    return out;
}

// `ext` as the callers write it ("pdf"), or with its dot as write_output passes it.
Result<std::string> write_new_output(const std::string& folder, const std::string& stem, const std::string& ext,
                                     const Writer& write) {
    NewOutputs outputs;
    TRY_VOID(outputs.add(folder, stem, ext, write));
    auto placed = TRY(outputs.place_all());
    return placed.front();
}

struct NewOutputs::Held {
    Unfinished file;
    fs::path folder;
    std::string stem, ext;
};

NewOutputs::NewOutputs() {
    // Each held file is an open descriptor: a document of thousands of pages needs thousands.
    static std::atomic<bool> raised{false};
    if (raised.exchange(true)) return;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

NewOutputs::~NewOutputs() = default;

size_t NewOutputs::size() const { return held_.size(); }

Result<void> NewOutputs::add(const std::string& folder, const std::string& stem, const std::string& ext, const Writer& write) {
    std::string dotted = ext.empty() || ext.front() == '.' ? ext : "." + ext;
    fs::path dir(folder);
    std::string first = (dir / (stem + dotted)).string();
    auto file = TRY(Unfinished::open(dir, stem + dotted, first, kNewFileMode));
    TRY_VOID(file.fill(write, first, kNewFileMode));
    held_.push_back(std::make_unique<Held>(Held{std::move(file), dir, stem, dotted}));
    return {};
}

Result<std::vector<std::string>> NewOutputs::place_all() {
    std::vector<std::string> placed;
    placed.reserve(held_.size());
    for (auto& held : held_) {
        auto name = place_numbered(held->file, held->folder, held->stem, held->ext);
        if (!name) {
            for (const auto& path : placed) ::unlink(path.c_str());
            held_.clear();
            return std::unexpected(name.error());
        }
        placed.push_back(std::move(*name));
    }
    held_.clear();
    return placed;
}

}  // namespace trellick
