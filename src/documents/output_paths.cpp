#include "documents/output_paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>
#include <set>

#include "base/files.hpp"
#include "base/json.hpp"

namespace harlum {
namespace fs = std::filesystem;

namespace {

std::mutex g_reserved_lock;
std::set<fs::path>& reserved() {
    static std::set<fs::path> paths;
    return paths;
}

bool exists_on_disk(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

Json to_json(const ConvertResult& result) {
    return Json{{"files", result.files}, {"target", result.target}, {"note", result.note}};
}

fs::path unique_output_path_for_stem(const fs::path& input, const std::string& stem, const std::optional<fs::path>& out_dir,
                                     const std::string& extension) {
    fs::path folder = out_dir && !out_dir->empty() ? *out_dir : input.parent_path();
    if (folder.empty()) folder = ".";
    std::string base = stem.empty() ? "file" : stem;
    std::lock_guard lock(g_reserved_lock);
    auto& taken = reserved();
    std::erase_if(taken, [](const fs::path& p) { return exists_on_disk(p); });
    for (int n = 1;; ++n) {
        fs::path candidate = folder / (n == 1 ? base + "." + extension : base + " " + std::to_string(n) + "." + extension);
        if (exists_on_disk(candidate) || taken.contains(candidate)) continue;
        taken.insert(candidate);
        return candidate;
    }
}

OutputClaim::OutputClaim(OutputClaim&& other) noexcept
    : path_(std::exchange(other.path_, {})), device_(other.device_), inode_(other.inode_) {}

OutputClaim& OutputClaim::operator=(OutputClaim&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::exchange(other.path_, {});
        device_ = other.device_;
        inode_ = other.inode_;
    }
    return *this;
}

OutputClaim::~OutputClaim() { release(); }

void OutputClaim::release() {
    if (path_.empty()) return;
    // Only the very empty file the claim made: an output that replaced it stays.
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 && st.st_dev == device_ &&
        st.st_ino == inode_)
        ::unlink(path_.c_str());
    path_.clear();
}

Result<OutputClaim> claim_output_path_for_stem(const fs::path& input, const std::string& stem, const std::optional<fs::path>& out_dir,
                                               const std::string& extension) {
    fs::path folder = out_dir && !out_dir->empty() ? *out_dir : input.parent_path();
    if (folder.empty()) folder = ".";
    std::string base = stem.empty() ? "file" : stem;
    for (int n = 1;; ++n) {
        fs::path candidate = folder / (n == 1 ? base + "." + extension : base + " " + std::to_string(n) + "." + extension);
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST && n < 100000) continue;
            return fail("cannot write " + candidate.string() + ": " + files::errno_text(errno));
        }
        struct stat st {};
        ::fstat(fd, &st);
        ::close(fd);
        OutputClaim claim;
        claim.path_ = candidate;
        claim.device_ = st.st_dev;
        claim.inode_ = st.st_ino;
        return claim;
    }
}

Result<OutputClaim> claim_output_path(const fs::path& input, const std::optional<fs::path>& out_dir, const std::string& extension) {
    return claim_output_path_for_stem(input, input.stem().string(), out_dir, extension);
}

fs::path unique_output_path(const fs::path& input, const std::optional<fs::path>& out_dir, const std::string& extension) {
    return unique_output_path_for_stem(input, input.stem().string(), out_dir, extension);
}

}  // namespace harlum
