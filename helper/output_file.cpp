/*
 * Resolves output paths through symbolic links, passes writing on to the shared writer in
 * `harlum::files`, and turns errors into JSON answers. Fallible steps return a `Result`, and `TRY`
 * hands a failure straight to the caller. `NewOutputs` gathers files through repeated `add` calls
 * and names them in one closing `place_all`, while `WorkFile` holds a job's intermediate data for
 * as long as the object lives.
 */
#include "output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include "base/files.hpp"
#include "base/temp_files.hpp"

namespace trellick {
namespace {

namespace fs = std::filesystem;
using harlum::fail;

// The path at the end of a chain of symbolic links, which need not exist yet.
Result<fs::path> link_target(const std::string& out) {
    fs::path path(out);
    // The hop limit ends a loop such as a -> b -> a, which is then reported as ELOOP.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            // A link whose target is missing resolves to that target, the file a write would
            // create.
            if (errno == ENOENT) return path;
            return fail("cannot write " + out + ": " + harlum::files::errno_text(errno));
        }
        if (!S_ISLNK(st.st_mode)) return path;
        std::error_code ec;
        fs::path target = fs::read_symlink(path, ec);
        if (ec) return fail("cannot write " + out + ": " + harlum::files::error_code_text(ec));
        // A relative target counts from the link's own folder, not the working directory: /a/link
        // -> b/c gives /a/b/c.
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return fail("cannot write " + out + ": " + harlum::files::errno_text(ELOOP));
}

}  // namespace

OutputMode out_mode() { return has_flag("--no-replace") ? OutputMode::numbered : OutputMode::replace; }

Json failure_answer(const harlum::Error& error) {
    Json answer{{"error", error.message}};
    // The plain `failed` kind is left out, so a `kind` in the answer always tells something
    // specific.
    if (error.kind != harlum::ErrorKind::failed) answer["kind"] = harlum::kind_name(error.kind);
    if (!error.missing.empty()) answer["missing"] = error.missing;
    return answer;
}

Result<WorkFile> WorkFile::make(std::string_view prefix, std::string_view extension) {
    WorkFile file;
    auto dir = TRY(harlum::scratch_dir());
    // Any failure here, not just a lack of O_TMPFILE support, leads to the named file below.
    file.fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (file.fd_ >= 0) {
        // This path works only within this process and while `fd_` stays open.
        file.path_ = "/proc/self/fd/" + std::to_string(file.fd_);
        return file;
    }
    file.named_ = TRY(harlum::new_scratch_file(prefix, extension));
    file.path_ = file.named_.string();
    return file;
}

// The source is left with -1, so its destructor does not close the descriptor that `path_` still
// refers to by number.
WorkFile::WorkFile(WorkFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), named_(std::move(other.named_)), path_(std::move(other.path_)) {}

WorkFile::~WorkFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<std::string> resolve_output(const std::string& out) { return TRY(link_target(out)).string(); }

Result<void> refuse_non_regular(const std::string& out) {
    auto target = TRY(link_target(out));
    // Worded as the shared writer words it, so every subcommand gives one sentence for one cause.
    if (struct stat st {}; ::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return fail(harlum::ErrorKind::not_regular,
                    "cannot write " + out + ": " + (S_ISDIR(st.st_mode) ? "Is a directory" : "it is not a regular file"));
    return {};
}

Result<std::string> write_output(const std::string& out, OutputMode mode, const Writer& write) {
    return TRY(harlum::files::write_output_with(out, mode, write)).string();
}

NewOutputs::NewOutputs() = default;
NewOutputs::~NewOutputs() = default;

size_t NewOutputs::size() const { return set_ ? set_->size() : 0; }

Result<void> NewOutputs::add(const std::string& folder, const std::string& stem, const std::string& ext, const Writer& write) {
    // The first call opens the set and fixes the folder; later calls must spell it identically, as
    // the strings are compared.
    if (!set_) {
        set_.emplace(TRY(harlum::files::OutputSet::open(folder)));
        folder_ = folder;
    } else if (folder != folder_) {
        return fail("the files of one job go into one folder");
    }
    return set_->add(stem, ext, write);
}

Result<std::vector<std::string>> NewOutputs::place_all() {
    if (!set_) return std::vector<std::string>{};
    auto placed = set_->place_all();
    // The set is dropped on success and failure alike, so `size()` is 0 from here on and callers
    // must ask for it earlier.
    set_.reset();
    if (!placed) return std::unexpected(std::move(placed).error());
    std::vector<std::string> paths;
    paths.reserve(placed->size());
    for (auto& path : *placed) paths.push_back(path.string());
    return paths;
}

}  // namespace trellick
