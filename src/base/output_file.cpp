#include "base/output_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <utility>

#include "base/files.hpp"
#include "base/temp_files.hpp"

namespace harlum::files {
namespace {

fs::path folder_of(const fs::path& path) {
    auto dir = path.parent_path();
    return dir.empty() ? fs::path(".") : dir;
}

// The file a write to `path` lands in: symbolic links at the end are followed, so a linked file
// is changed where it lies and the link stays a link. Missing files end the walk.
fs::path final_target(const fs::path& path) {
    fs::path at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        std::error_code ec;
        fs::path next = fs::read_symlink(at, ec);
        if (ec) return at;
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    return at;
}

bool disk_full(int err) { return err == ENOSPC || err == EDQUOT; }

// Whether the file system holding the folder has no room left for an unprivileged writer.
bool no_room_in(const fs::path& folder) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) return false;
    return st.f_bavail == 0 || (st.f_files > 0 && st.f_favail == 0);
}

Error disk_full_error(const fs::path& folder) {
    return Error{"the disk holding " + folder.string() + " is full", ErrorKind::failed, std::string(lacks::kDiskSpace)};
}

std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The folder a descriptor stands for, for the notes (which outlive this process's descriptors).
std::string absolute_folder(int dir) {
    char buf[4096];
    ssize_t n = ::readlink(fd_path(dir).c_str(), buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<size_t>(n));
}

// `start` followed by six random characters.
std::string random_name(const std::string& start) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        static unsigned counter = 0;
        for (auto& b : bytes) b = static_cast<unsigned char>(++counter * 131 + static_cast<unsigned>(::getpid()));
    }
    std::string name = start;
    for (unsigned char b : bytes) name += kLetters[b % 62];
    return name;
}

Result<void> write_all(int fd, std::string_view bytes, const std::function<Error(int)>& fault) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(fault(errno));
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return {};
}

// A note in the scratch folder that names what an unfinished output left in a user's folder.
Result<ScratchFile> new_note(const std::string& line) {
    auto note = new_scratch_file(kUnfinishedNotePrefix, "txt");
    if (!note) return std::unexpected(note.error());
    UniqueFd fd(::open(note->path().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (!fd) return fail("could not write " + note->string() + ": " + errno_text(errno));
    // A scratch folder too full for the note is told as the full disk it is.
    TRY_VOID(write_all(fd.get(), line + "\n", [&](int err) {
        if (disk_full(err)) return disk_full_error(folder_of(note->path()));
        return Error{"could not write " + note->string() + ": " + errno_text(err)};
    }));
    return std::move(*note);
}

// Gives the file at `from` (a descriptor's magic link, or a name in `from_dir`) the name `name` in
// `dir` unless it is taken: 0, or an errno value (EEXIST for a taken name).
int link_new(int from_dir, const std::string& from, int dir, const std::string& name, bool by_descriptor) {
    if (by_descriptor) return ::linkat(AT_FDCWD, from.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    return ::linkat(from_dir, from.c_str(), dir, name.c_str(), 0) == 0 ? 0 : errno;
}

// Removes every entry of the folder `dir` (not its subfolders) and the folder itself.
void remove_folder(int parent, const std::string& name) {
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        if (DIR* d = ::fdopendir(fd)) {
            std::vector<std::string> names;
            while (const dirent* e = ::readdir(d)) {
                std::string_view n(e->d_name);
                if (n != "." && n != "..") names.emplace_back(n);
            }
            for (const auto& n : names) ::unlinkat(::dirfd(d), n.c_str(), 0);
            ::closedir(d);
        } else {
            ::close(fd);
        }
    }
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// Undoes a set that was not placed whole: every name in the staging folder's parent that is one
// of the staged files goes, then the staging folder.
void undo_staging(const fs::path& staging, bool placed) {
    auto parent = staging.parent_path();
    UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return;
    std::string name = staging.filename().string();
    if (!placed) {
        std::set<std::pair<dev_t, ino_t>> staged;
        int sfd = ::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sfd < 0) return;
        if (DIR* d = ::fdopendir(sfd)) {
            while (const dirent* e = ::readdir(d)) {
                struct stat st {};
                if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
                    staged.emplace(st.st_dev, st.st_ino);
            }
            ::closedir(d);
        } else {
            ::close(sfd);
        }
        if (!staged.empty()) {
            int pfd = ::dup(dir.get());
            if (DIR* d = pfd >= 0 ? ::fdopendir(pfd) : nullptr) {
                std::vector<std::string> linked;
                while (const dirent* e = ::readdir(d)) {
                    if (name == e->d_name) continue;
                    struct stat st {};
                    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
                        staged.contains({st.st_dev, st.st_ino}))
                        linked.emplace_back(e->d_name);
                }
                for (const auto& n : linked) ::unlinkat(::dirfd(d), n.c_str(), 0);
                ::closedir(d);
            } else if (pfd >= 0) {
                ::close(pfd);
            }
        }
    }
    remove_folder(dir.get(), name);
}

}  // namespace

Error write_failure(const fs::path& shown, int err) {
    if (disk_full(err)) return disk_full_error(folder_of(shown));
    return Error{"cannot write " + shown.string() + ": " + errno_text(err)};
}

Error folder_failure(const fs::path& dir, int err) {
    if (disk_full(err)) return disk_full_error(folder_of(dir));
    return Error{"could not create the folder " + dir.string() + ": " + errno_text(err)};
}

Result<void> require_room_for_output(const fs::path& folder) {
    fs::path dir = folder.empty() ? fs::path(".") : folder;
    if (no_room_in(dir)) return std::unexpected(disk_full_error(dir));
    // An unnamed file of one byte, gone when closed: a disk that cannot hold it cannot hold the output.
    UniqueFd probe(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (!probe) {
        if (disk_full(errno)) return std::unexpected(disk_full_error(dir));
        return {};
    }
    if (::write(probe.get(), "", 1) < 0 && disk_full(errno)) return std::unexpected(disk_full_error(dir));
    return {};
}

Error output_failure(const fs::path& out, OutputMode mode, int err) {
    if (mode != OutputMode::numbered || disk_full(err)) return write_failure(out, err);
    return Error{"cannot write into " + folder_of(out).string() + ": " + errno_text(err)};
}

Error writer_failure(const fs::path& folder, Error otherwise) {
    if (otherwise.missing.empty() && no_room_in(folder)) return disk_full_error(folder);
    return otherwise;
}

// ---------------------------------------------------------------------------------------------
// One output

struct Output::State {
    UniqueFd dir;
    OutputMode mode = OutputMode::replace;
    std::string name;       // the final name; for `numbered`, the first one tried
    std::string stem, ext;  // `numbered`
    fs::path shown;         // the path as the caller gave it
    UniqueFd fd;            // the file being written
    std::string partial;    // its hidden name in `dir` where it cannot be unnamed
    ScratchFile note;       // the note naming `partial`
    mode_t file_mode = 0644;

    fs::path folder() const { return folder_of(shown); }
    // A fault before the name is known names the folder; after, the file.
    Error fault(int err) const {
        if (disk_full(err)) return disk_full_error(folder());
        if (mode == OutputMode::numbered) return Error{"cannot write into " + folder().string() + ": " + errno_text(err)};
        return write_failure(shown, err);
    }
    void drop_partial() {
        if (!partial.empty()) ::unlinkat(dir.get(), partial.c_str(), 0);
        partial.clear();
        note = ScratchFile();
    }
};

Output::Output(std::unique_ptr<State> state) : state_(std::move(state)) {}
Output::Output(Output&& other) noexcept : state_(std::move(other.state_)) {}
Output::~Output() {
    if (state_) state_->drop_partial();
}

Result<Output> Output::open(const fs::path& path, OutputMode mode, mode_t new_mode) {
    if (mode != OutputMode::replace) {
        fs::path folder = folder_of(path);
        UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir) {
            int err = errno;
            if (mode == OutputMode::numbered) return std::unexpected(Error{"cannot write into " + folder.string() + ": " + errno_text(err)});
            return std::unexpected(write_failure(path, err));
        }
        return open_at(dir.get(), path.filename().string(), mode, new_mode, nullptr, path);
    }
    auto target = final_target(path);
    struct stat st {};
    bool exists = ::stat(target.c_str(), &st) == 0;
    // A rename would replace one of the links, or put a file where a FIFO, a device node or a
    // socket was.
    if (!exists && errno == ELOOP) return fail(ErrorKind::not_regular, "cannot write " + path.string() + ": it is a link loop");
    if (exists && S_ISDIR(st.st_mode)) return std::unexpected(write_failure(path, EISDIR));
    if (exists && !S_ISREG(st.st_mode)) return fail(ErrorKind::not_regular, "cannot write " + path.string() + ": it is not a regular file");
    UniqueFd dir(::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::unexpected(write_failure(path, errno));
    return open_at(dir.get(), target.filename().string(), mode, new_mode, exists ? &st : nullptr, path);
}

Result<Output> Output::open_at(int dir, const std::string& name, OutputMode mode, mode_t new_mode, const struct stat* keep,
                               const fs::path& shown) {
    auto s = std::make_unique<State>();
    s->mode = mode;
    s->name = name;
    s->shown = shown;
    s->file_mode = keep ? (keep->st_mode & 07777) : new_mode;
    if (mode == OutputMode::numbered) {
        fs::path n(name);
        s->stem = n.stem().string();
        s->ext = n.extension().string();
        if (s->stem.empty()) s->stem = "file";
    }
    s->dir.reset(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (!s->dir) return std::unexpected(s->fault(errno));
    s->fd.reset(::openat(s->dir.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!s->fd) {
        int err = errno;
        // No unnamed files on this file system (an older or a network one).
        if (err != EOPNOTSUPP && err != EISDIR && err != EINVAL) return std::unexpected(s->fault(err));
        auto folder = absolute_folder(s->dir.get());
        for (int attempt = 0; attempt < 100 && !s->fd; ++attempt) {
            auto partial = random_name(partial_name_start(name, ::getpid()));
            // The note comes first: a job killed between the two leaves no file without one.
            auto note = new_note("partial\t" + folder + "/" + partial);
            if (!note) return std::unexpected(note.error());
            s->note = std::move(*note);
            s->fd.reset(::openat(s->dir.get(), partial.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (s->fd) s->partial = partial;
            else if (errno != EEXIST) return std::unexpected(s->fault(errno));
        }
        if (!s->fd) return std::unexpected(s->fault(EEXIST));
    }
    if (keep) {
        struct stat now {};
        // Only root can give a file to someone else; another user's file it rewrites stays theirs.
        if (::fstat(s->fd.get(), &now) == 0 && (now.st_uid != keep->st_uid || now.st_gid != keep->st_gid) &&
            ::fchown(s->fd.get(), keep->st_uid, keep->st_gid) != 0 && ::geteuid() == 0)
            return std::unexpected(s->fault(errno));
    }
    // After the owner: a change of owner clears the set-id bits.
    if (::fchmod(s->fd.get(), s->file_mode) != 0) return std::unexpected(s->fault(errno));
    return Output(std::move(s));
}

std::string Output::path() const { return fd_path(state_->fd.get()); }

Result<void> Output::write(std::string_view bytes) {
    return write_all(state_->fd.get(), bytes, [&](int err) { return state_->fault(err); });
}

Result<void> Output::fill(const Filler& fill) {
    auto filled = fill(path());
    if (!filled) return std::unexpected(writer_failure(state_->folder(), std::move(filled).error()));
    return {};
}

Result<void> Output::copy_from(int from, const fs::path& from_shown) {
    int to = state_->fd.get();
    bool in_kernel = true;
    std::vector<char> buf;
    for (;;) {
        ssize_t n = 0;
        if (in_kernel) {
            n = ::copy_file_range(from, nullptr, to, nullptr, std::size_t{1} << 30, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS)) {
                // Not between these two files: through memory.
                in_kernel = false;
                continue;
            }
            if (n < 0) return std::unexpected(state_->fault(errno));
        } else {
            if (buf.empty()) buf.resize(std::size_t{1} << 20);
            n = ::read(from, buf.data(), buf.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail("could not read " + from_shown.string() + ": " + errno_text(errno));
            TRY_VOID(write(std::string_view(buf.data(), static_cast<size_t>(n))));
        }
        if (n == 0) return {};
    }
}

Result<fs::path> Output::commit() {
    State& s = *state_;
    int fd = s.fd.get();
    // Some writers set a mode of their own.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & 07777) != s.file_mode && ::fchmod(fd, s.file_mode) != 0)
        return std::unexpected(s.fault(errno));
    if (::fsync(fd) != 0) return std::unexpected(s.fault(errno));
    bool unnamed = s.partial.empty();
    std::string from = unnamed ? fd_path(fd) : s.partial;
    // Puts the file at `name` unless it is taken.
    auto place_new = [&](const std::string& name) -> int {
        if (unnamed) return link_new(-1, from, s.dir.get(), name, true);
        if (::renameat2(s.dir.get(), from.c_str(), s.dir.get(), name.c_str(), RENAME_NOREPLACE) == 0) return 0;
        if (errno != EINVAL && errno != ENOSYS) return errno;
        if (::linkat(s.dir.get(), from.c_str(), s.dir.get(), name.c_str(), 0) != 0) return errno;
        ::unlinkat(s.dir.get(), from.c_str(), 0);
        return 0;
    };
    std::string placed;
    switch (s.mode) {
        case OutputMode::replace: {
            if (unnamed) {
                // An unnamed file cannot be renamed: it gets a hidden name of this process first.
                // The note naming it comes before the name and goes only after the rename, so a
                // job killed in between leaves nothing that the sweep does not remove.
                auto folder = absolute_folder(s.dir.get());
                std::string hidden;
                for (int attempt = 0; attempt < 100 && hidden.empty(); ++attempt) {
                    auto name = random_name(partial_name_start(s.name, ::getpid()));
                    auto note = new_note("partial\t" + folder + "/" + name);
                    // With the scratch folder full the replace goes on without its note: the
                    // hidden name lives only from the link to the rename just after it, and a
                    // write needs no room on a disk other than its own.
                    if (note) s.note = std::move(*note);
                    else if (note.error().missing != lacks::kDiskSpace) return std::unexpected(note.error());
                    int err = place_new(name);
                    if (err == 0) hidden = name;
                    else if (err != EEXIST) return std::unexpected(s.fault(err));
                }
                if (hidden.empty()) return std::unexpected(s.fault(EEXIST));
                if (::renameat(s.dir.get(), hidden.c_str(), s.dir.get(), s.name.c_str()) != 0) {
                    int err = errno;
                    ::unlinkat(s.dir.get(), hidden.c_str(), 0);
                    return std::unexpected(s.fault(err));
                }
            } else if (::renameat(s.dir.get(), from.c_str(), s.dir.get(), s.name.c_str()) != 0) {
                return std::unexpected(s.fault(errno));
            }
            placed = s.name;
            break;
        }
        case OutputMode::new_only: {
            int err = place_new(s.name);
            if (err == EEXIST) return fail(ErrorKind::exists, s.shown.string() + " already exists");
            if (err != 0) return std::unexpected(s.fault(err));
            placed = s.name;
            break;
        }
        case OutputMode::numbered: {
            for (unsigned long n = 1; n <= kMaxNameNumber && placed.empty(); ++n) {
                std::string name = s.stem + (n > 1 ? " " + std::to_string(n) : std::string()) + s.ext;
                int err = place_new(name);
                if (err == 0) placed = name;
                else if (err != EEXIST) return std::unexpected(s.fault(err));
            }
            if (placed.empty())
                return fail("no free name is left for " + s.stem + s.ext + " in " + s.folder().string());
            break;
        }
    }
    if (!unnamed) s.partial.clear();
    s.note = ScratchFile();
    // Some file systems cannot sync a folder; the name is there all the same.
    if (::fsync(s.dir.get()) != 0 && errno != EINVAL) return std::unexpected(s.fault(errno));
    if (::close(s.fd.release()) != 0 && errno != EINTR) return std::unexpected(s.fault(errno));
    if (s.mode == OutputMode::replace) return s.shown;
    return s.shown.parent_path() / placed;
}

Result<fs::path> write_output(const fs::path& path, OutputMode mode, std::string_view content, mode_t new_mode) {
    auto out = TRY(Output::open(path, mode, new_mode));
    TRY_VOID(out.write(content));
    return out.commit();
}

Result<fs::path> write_output_with(const fs::path& path, OutputMode mode, const Filler& fill, mode_t new_mode) {
    auto out = TRY(Output::open(path, mode, new_mode));
    TRY_VOID(out.fill(fill));
    return out.commit();
}

// The old names of the two ways of writing, kept for their many callers.
Result<void> write_atomic(const fs::path& path, std::string_view content, mode_t mode) {
    TRY(write_output(path, OutputMode::replace, content, mode));
    return {};
}

Result<void> write_new(const fs::path& path, std::string_view content, mode_t mode) {
    TRY(write_output(path, OutputMode::new_only, content, mode));
    return {};
}

Result<void> write_atomic_at(int dir, const std::string& name, std::string_view content, mode_t mode, const struct stat* keep,
                             const fs::path& shown) {
    auto out = TRY(Output::open_at(dir, name, OutputMode::replace, mode, keep, shown));
    TRY_VOID(out.write(content));
    TRY(out.commit());
    return {};
}

Result<void> write_new_at(int dir, const std::string& name, std::string_view content, mode_t mode, const fs::path& shown) {
    auto out = TRY(Output::open_at(dir, name, OutputMode::new_only, mode, nullptr, shown));
    TRY_VOID(out.write(content));
    TRY(out.commit());
    return {};
}

// ---------------------------------------------------------------------------------------------
// Many outputs

struct OutputSet::State {
    UniqueFd dir, staging;
    fs::path folder;          // as the caller gave it
    std::string staging_name;
    ScratchFile note;
    struct Staged {
        std::string file, stem, ext;
    };
    std::vector<Staged> staged;
    std::vector<std::string> placed;  // final names linked so far
    bool done = false;

    Error fault(int err) const {
        if (disk_full(err)) return disk_full_error(folder);
        return Error{"cannot write into " + folder.string() + ": " + errno_text(err)};
    }
    void undo() {
        if (done || !dir) return;
        for (const auto& name : placed) ::unlinkat(dir.get(), name.c_str(), 0);
        placed.clear();
        staging.reset();
        remove_folder(dir.get(), staging_name);
        note = ScratchFile();
        done = true;
    }
};

OutputSet::OutputSet(std::unique_ptr<State> state) : state_(std::move(state)) {}
OutputSet::OutputSet(OutputSet&& other) noexcept : state_(std::move(other.state_)) {}
OutputSet::~OutputSet() {
    if (state_) state_->undo();
}

size_t OutputSet::size() const { return state_->staged.size(); }

Result<OutputSet> OutputSet::open(const fs::path& folder) {
    auto s = std::make_unique<State>();
    s->folder = folder.empty() ? fs::path(".") : folder;
    s->dir.reset(::open(s->folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!s->dir) return std::unexpected(s->fault(errno));
    auto absolute = absolute_folder(s->dir.get());
    for (int attempt = 0; attempt < 100 && s->staging_name.empty(); ++attempt) {
        auto name = random_name(partial_name_start("outputs", ::getpid()));
        auto note = new_note("staging\t" + absolute + "/" + name);
        if (!note) return std::unexpected(note.error());
        s->note = std::move(*note);
        if (::mkdirat(s->dir.get(), name.c_str(), 0700) == 0) s->staging_name = name;
        else if (errno != EEXIST) return std::unexpected(s->fault(errno));
    }
    if (s->staging_name.empty()) return std::unexpected(s->fault(EEXIST));
    s->staging.reset(::openat(s->dir.get(), s->staging_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!s->staging) {
        int err = errno;
        ::unlinkat(s->dir.get(), s->staging_name.c_str(), AT_REMOVEDIR);
        return std::unexpected(s->fault(err));
    }
    return OutputSet(std::move(s));
}

Result<void> OutputSet::add(const std::string& stem, const std::string& ext, const Filler& fill) {
    State& s = *state_;
    std::string dotted = ext.empty() || ext.front() == '.' ? ext : "." + ext;
    std::string file = std::to_string(s.staged.size() + 1) + dotted;
    {
        UniqueFd fd(::openat(s.staging.get(), file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!fd) return std::unexpected(s.fault(errno));
        // The umask may have taken bits away.
        if (::fchmod(fd.get(), 0644) != 0) return std::unexpected(s.fault(errno));
    }
    auto filled = fill(fd_path(s.staging.get()) + "/" + file);
    if (!filled) {
        auto error = writer_failure(s.folder, std::move(filled).error());
        ::unlinkat(s.staging.get(), file.c_str(), 0);
        return std::unexpected(std::move(error));
    }
    s.staged.push_back({file, stem.empty() ? std::string("file") : stem, dotted});
    return {};
}

Result<std::vector<fs::path>> OutputSet::place_all() {
    State& s = *state_;
    auto failed = [&](Error error) -> Result<std::vector<fs::path>> {
        s.undo();
        return std::unexpected(std::move(error));
    };
    // One sync for every file: writes the disk could not take show here at the latest.
    if (::syncfs(s.staging.get()) != 0) return failed(s.fault(errno));
    std::vector<fs::path> paths;
    paths.reserve(s.staged.size());
    for (const auto& staged : s.staged) {
        std::string placed;
        for (unsigned long n = 1; n <= kMaxNameNumber && placed.empty(); ++n) {
            std::string name = staged.stem + (n > 1 ? " " + std::to_string(n) : std::string()) + staged.ext;
            int err = link_new(s.staging.get(), staged.file, s.dir.get(), name, false);
            if (err == 0) placed = name;
            else if (err != EEXIST) return failed(s.fault(err));
        }
        if (placed.empty())
            return failed(Error{"no free name is left for " + staged.stem + staged.ext + " in " + s.folder.string()});
        s.placed.push_back(placed);
        paths.push_back(s.folder / placed);
    }
    if (::fsync(s.dir.get()) != 0 && errno != EINVAL) return failed(s.fault(errno));
    // From here on the files are the user's: the note says so before the staging folder goes.
    {
        UniqueFd fd(::open(s.note.path().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
        if (!fd) return failed(Error{"could not write " + s.note.string() + ": " + errno_text(errno)});
        TRY_VOID(write_all(fd.get(), "done\n", [&](int err) {
            s.undo();
            return Error{"could not write " + s.note.string() + ": " + errno_text(err)};
        }));
    }
    s.done = true;
    s.placed.clear();
    s.staging.reset();
    remove_folder(s.dir.get(), s.staging_name);
    s.note = ScratchFile();
    return paths;
}

// ---------------------------------------------------------------------------------------------
// Sweeping

void undo_unfinished(const fs::path& note) {
    auto text = read_file(note, 1 << 20);
    if (!text) return;
    bool done = text->find("\ndone\n") != std::string::npos;
    size_t start = 0;
    while (start < text->size()) {
        size_t end = text->find('\n', start);
        if (end == std::string::npos) end = text->size();
        std::string_view line(text->data() + start, end - start);
        start = end + 1;
        auto tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        auto kind = line.substr(0, tab);
        fs::path path(std::string(line.substr(tab + 1)));
        if (!path.is_absolute()) continue;
        // Only names of the forms this file makes are ever removed.
        if (!path.filename().string().starts_with(".") || path.filename().string().find(".partial-") == std::string::npos) continue;
        if (kind == "partial") ::unlink(path.c_str());
        else if (kind == "staging") undo_staging(path, done);
    }
}

size_t sweep_unfinished_outputs(std::optional<pid_t> only) {
    auto dir = scratch_dir();
    if (!dir) return 0;
    std::vector<fs::path> notes;
    std::error_code ec;
    for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        if (!name.starts_with(kUnfinishedNotePrefix)) continue;
        auto owner = scratch_file_owner(name);
        if (!owner) continue;
        if (only ? *owner != *only : !scratch_owner_gone(*owner)) continue;
        notes.push_back(it->path());
    }
    for (const auto& note : notes) {
        undo_unfinished(note);
        ::unlink(note.c_str());
    }
    return notes.size();
}

}  // namespace harlum::files
