#include "base/temp_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <utility>
#include <fmt/format.h>

#include "base/files.hpp"
#include "base/output_file.hpp"
#include "base/paths.hpp"

namespace harlum {
namespace fs = std::filesystem;

Result<fs::path> scratch_dir() {
    fs::path dir;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;  // a folder that cannot be looked at is not used, and throws nothing
    if (runtime && *runtime && fs::path(runtime).is_absolute() && fs::is_directory(runtime, ec)) {
        dir = fs::path(runtime) / "harlum";
    } else {
        auto cache = paths::cache_home();
        if (!cache) return fail("the scratch folder could not be determined");
        dir = *cache / "harlum" / "scratch";
    }
    TRY_VOID(files::ensure_private_dir(dir));
    return dir;
}

Result<fs::path> recordings_dir() {
    auto cache = paths::cache_home();
    if (!cache) return fail("the recordings folder could not be determined");
    auto dir = *cache / "harlum" / "recordings";
    TRY_VOID(files::ensure_private_dir(dir));
    return dir;
}

namespace {

Result<fs::path> new_file_in(const fs::path& dir, std::string_view prefix, std::string_view extension) {
    static std::atomic<unsigned> counter{0};
    auto now = std::chrono::system_clock::now();
    auto t = std::chrono::system_clock::to_time_t(now);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&t, &tm);
    auto stamp = fmt::format("{:02}{:02}{:02}{:03}", tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    const auto pid = ::getpid();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string name = attempt == 0 ? fmt::format("{}-{}-{}.{}", prefix, stamp, pid, extension)
                                        : fmt::format("{}-{}-{}-{}.{}", prefix, stamp, pid, counter++, extension);
        auto path = dir / name;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno == ENOSPC || errno == EDQUOT) return std::unexpected(files::write_failure(path, errno));
        if (errno != EEXIST) return fail("could not create a scratch file: " + files::errno_text(errno));
    }
    return fail("could not create a scratch file: too many files with the same name");
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<pid_t> pid_of(std::string_view digits) {
    if (!all_digits(digits) || digits.size() > 9) return std::nullopt;
    pid_t pid = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (pid <= 0) return std::nullopt;
    return pid;
}

// Takes the last "-"-separated piece off `s`.
std::optional<std::string_view> cut_last(std::string_view& s) {
    auto dash = s.rfind('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto piece = s.substr(dash + 1);
    s = s.substr(0, dash);
    return piece;
}

// The process a name in the scratch folder belongs to: prefix-HHMMSSmmm-<pid>[-<n>].<ext>, with
// anything after the first point (a read-aloud part is "….part.wav"). Names of another form
// (older ones, folders of their own, hidden files) belong to nobody known.
std::optional<pid_t> owner_of(std::string_view name) {
    if (name.starts_with('.')) return std::nullopt;
    auto dot = name.find('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) return std::nullopt;
    auto base = name.substr(0, dot);
    auto is_stamp = [](std::optional<std::string_view> s) { return s && s->size() == 9 && all_digits(*s); };
    auto last = cut_last(base), before = cut_last(base);
    if (!last || !before) return std::nullopt;
    if (is_stamp(before)) return base.empty() ? std::nullopt : pid_of(*last);
    auto stamp = cut_last(base);
    if (is_stamp(stamp) && all_digits(*last) && !base.empty()) return pid_of(*before);
    return std::nullopt;
}

// Ended, or a zombie not yet reaped (a helper killed with its program waits for whoever adopts
// it): neither writes any more.
bool process_gone(pid_t pid) {
    if (pid == ::getpid()) return false;
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char stat[512];
    ssize_t n = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (n <= 0) return false;
    // "pid (comm) state …": the name may hold spaces and parentheses, the state follows the last ")".
    std::string_view line(stat, static_cast<size_t>(n));
    auto close = line.rfind(')');
    return close != std::string_view::npos && close + 2 < line.size() && (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

}  // namespace

std::optional<pid_t> scratch_file_owner(std::string_view name) { return owner_of(name); }
bool scratch_owner_gone(pid_t pid) { return process_gone(pid); }

namespace {

// Unlinks the entries of `folder` for which `abandoned` says yes; folders are never removed.
template <class Test>
size_t remove_entries(const fs::path& folder, Test abandoned) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    size_t removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name(entry->d_name);
        if (entry->d_type == DT_DIR || name == "." || name == "..") continue;
        if (abandoned(name) && ::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

}  // namespace

Result<fs::path> recording_file_path(std::string_view prefix, std::string_view extension) {
    return new_file_in(TRY(recordings_dir()), prefix, extension);
}

ScratchFile::ScratchFile(ScratchFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}

ScratchFile& ScratchFile::operator=(ScratchFile&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

ScratchFile::~ScratchFile() { remove(); }

void ScratchFile::remove() {
    std::error_code ec;
    if (!path_.empty()) fs::remove(path_, ec);
    path_.clear();
}

Result<ScratchFile> new_scratch_file(std::string_view prefix, std::string_view extension) {
    return ScratchFile(TRY(new_file_in(TRY(scratch_dir()), prefix, extension)));
}

std::string partial_name_start(std::string_view name, pid_t writer) {
    return fmt::format(".{}.partial-{}-", name, writer);
}

size_t remove_abandoned_scratch_files() {
    auto dir = scratch_dir();
    if (!dir) return 0;
    // Most names in the folder share one or two makers: each is asked about once.
    std::map<pid_t, bool> gone;
    return remove_entries(*dir, [&](std::string_view name) {
        auto owner = owner_of(name);
        if (!owner) return false;
        auto [it, fresh] = gone.try_emplace(*owner, false);
        if (fresh) it->second = process_gone(*owner);
        // An output its process left unfinished in a user's folder goes with the note naming it.
        if (it->second && name.starts_with(files::kUnfinishedNotePrefix)) files::undo_unfinished(*dir / std::string(name));
        return it->second;
    });
}

}  // namespace harlum
