#include "base/temp_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <utility>
#include <fmt/format.h>

#include "base/files.hpp"
#include "base/paths.hpp"

namespace harlum {
namespace fs = std::filesystem;

Result<fs::path> scratch_dir() {
    fs::path dir;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime && fs::path(runtime).is_absolute() && fs::is_directory(runtime)) {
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
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string name = attempt == 0 ? fmt::format("{}-{}.{}", prefix, stamp, extension)
                                        : fmt::format("{}-{}-{}-{}.{}", prefix, stamp, getpid(), counter++, extension);
        auto path = dir / name;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) return fail("could not create a scratch file: " + files::errno_text(errno));
    }
    return fail("could not create a scratch file: too many files with the same name");
}

}  // namespace

Result<fs::path> temp_file_path(std::string_view prefix, std::string_view extension) {
    return new_file_in(TRY(scratch_dir()), prefix, extension);
}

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
    return ScratchFile(TRY(temp_file_path(prefix, extension)));
}

void remove_scratch_leftovers(std::string_view prefix, std::string_view extension) {
    auto dir = scratch_dir();
    if (!dir) return;
    std::string start = std::string(prefix) + "-", end = "." + std::string(extension);
    std::error_code ec;
    for (fs::directory_iterator it(*dir, ec), done; !ec && it != done; it.increment(ec)) {
        auto name = it->path().filename().string();
        std::error_code rm;
        if (name.size() > start.size() + end.size() && name.starts_with(start) && name.ends_with(end)) fs::remove(it->path(), rm);
    }
}

}  // namespace harlum
