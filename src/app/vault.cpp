#include "app/vault.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <ctime>
#include <deque>
#include <optional>
#include <vector>

#include "base/dates.hpp"
#include "base/files.hpp"
#include "base/output_file.hpp"
#include "base/paths.hpp"
#include "app/registry.hpp"
#include "base/text.hpp"

namespace harlum {
namespace {

// Components as the path means them: no empty pieces from repeated or trailing "/", no ".".
std::vector<fs::path> components(const fs::path& p) {
    std::vector<fs::path> out;
    for (const auto& c : p) {
        if (c.empty() || c == ".") continue;
        out.push_back(c);
    }
    return out;
}

// The components of `path` after those of `root`, or nullopt when `root` is not a prefix.
std::optional<std::vector<fs::path>> strip_prefix(const fs::path& path, const fs::path& root) {
    auto p = components(path);
    auto r = components(root);
    if (r.size() > p.size()) return std::nullopt;
    for (size_t i = 0; i < r.size(); ++i)
        if (p[i] != r[i]) return std::nullopt;
    return std::vector<fs::path>(p.begin() + static_cast<std::ptrdiff_t>(r.size()), p.end());
}

}  // namespace

Result<fs::path> vault_root() {
    auto docs = paths::documents_dir();
    if (!docs) return fail("the vault has no place: neither a documents folder nor a home folder could be found");
    // A vault made in the home folder before a documents folder was known stays where its notes are.
    std::error_code ec;
    if (auto home = paths::home_dir(); home && *docs != *home && !fs::exists(*docs / kVaultFolderName, ec) &&
                                       fs::is_directory(*home / kVaultFolderName, ec))
        return *home / kVaultFolderName;
    return *docs / kVaultFolderName;
}

Result<void> create_folder(const fs::path& dir) {
    auto root = TRY(vault_root());
    std::error_code ec;
    // The vault folder and what lies above it are the user's; below it the walk makes each folder.
    bool below_root = path_is_within(dir, root) && !path_pieces_below(dir, root)->empty();
    fs::create_directories(below_root ? root : dir, ec);
    if (ec) return std::unexpected(files::folder_failure(below_root ? root : dir, ec.value()));
    if (below_root) {
        auto reached = reach_vault_folder(dir, true);
        // A name on the way that is held by a file: said as making the folder failed, with the
        // system's reason, as above.
        if (!reached && reached.error().is(ErrorKind::not_found) && reached.error().missing.empty()) {
            const auto& said = reached.error().message;
            auto reason = said.rfind(": ");
            return fail("could not create the folder " + path_text(dir) + (reason == std::string::npos ? "" : said.substr(reason)));
        }
        if (!reached) return std::unexpected(reached.error());
    }
    return {};
}

Result<fs::path> ensure_vault() {
    auto root = TRY(vault_root());
    std::error_code ec;
    fs::create_directories(root, ec);
    // Named as the first folder that could not be made, as when the root is made with it.
    auto first = root / STANDARD_FOLDERS.front();
    if (ec) return std::unexpected(files::folder_failure(first, ec.value()));
    files::UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root_fd) return fail("could not open the vault folder " + path_text(root) + ": " + files::errno_text(errno));
    // Only what is missing is made; a standard folder that is there, even as a link, is left to
    // the walk of whoever reads or writes in it.
    for (auto folder : STANDARD_FOLDERS) {
        std::string name(folder);
        if (::mkdirat(root_fd.get(), name.c_str(), 0777) == 0) continue;
        int err = errno;
        struct stat st{};
        if (err == EEXIST) err = ::fstatat(root_fd.get(), name.c_str(), &st, 0) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
        if (err != 0) return std::unexpected(files::folder_failure(root / name, err));
    }
    return root;
}

Result<fs::path> resolve_vault_path(std::string_view rel) {
    // A NUL would cut the path short where the system reads it ("..\0" becomes "..").
    if (rel.starts_with('/') || rel.find('\0') != std::string_view::npos) return fail(kEscapesVault);
    for (auto piece : text::split(rel, '/'))
        if (piece == "..") return fail(kEscapesVault);
    auto root = TRY(vault_root());
    if (rel.empty()) return root;
    return root / fs::path(std::string(rel));
}

Result<void> require_folder_in_vault(const fs::path& dir) { return check_vault_folder(dir); }

Result<void> require_note_in_vault(const fs::path& path) {
    TRY(reach_in_vault(path));
    return {};
}

Result<fs::path> resolve_vault_write_path(std::string_view rel) {
    auto path = TRY(resolve_vault_path(rel));
    TRY_VOID(require_note_in_vault(path));
    return path;
}

Result<files::FileLock> lock_vault_file(const fs::path& path) {
    auto dir = TRY(vault_root()) / ".harlum";
    TRY_VOID(create_folder(dir));
    // Made in the folder the walk holds, so a link swapped in for it cannot take the lock file out.
    auto folder = TRY(reach_vault_folder(dir));
    return files::lock_file_for_update_at(path, folder.get(), "write.lock", dir / "write.lock");
}

Result<void> check_note_size(std::size_t bytes) {
    if (bytes > kMaxNoteBytes)
        return fail(ErrorKind::too_large, "the note is too large: a note holds at most " + std::to_string(kMaxNoteBytes >> 20) + " MiB");
    return {};
}

bool bound_as_note(const fs::path& name) {
    auto ext = name.extension();
    return ext == ".md" || ext == ".txt";
}

Result<void> check_vault_text_size(const fs::path& path, std::uint64_t bytes) {
    if (bytes <= kMaxNoteBytes || !bound_as_note(path.filename())) return {};
    if (!as_vault_path(path)) return {};
    return check_note_size(kMaxNoteBytes + 1);
}

std::optional<fs::path> as_vault_path(const fs::path& path) {
    auto root = vault_root();
    if (!root || path.empty()) return std::nullopt;
    std::error_code ec;
    // The vault folder as the system finds it: its existing part with every link resolved.
    fs::path real_root = fs::weakly_canonical(*root, ec);
    if (ec) return std::nullopt;
    fs::path start = path.is_absolute() ? path : fs::current_path(ec) / path;
    if (ec) return std::nullopt;

    std::deque<std::string> todo;
    for (const auto& c : start.relative_path()) todo.push_back(c.native());
    // Where the resolution stands: a path free of links as far as it exists, the rest as written.
    fs::path here = "/";
    bool on_disk = true;
    int links = 0;
    // Once the vault folder is reached: the names after it, and how deep they lead.
    bool inside = here == real_root;
    std::vector<std::string> below;
    std::size_t depth = 0;
    while (!todo.empty()) {
        std::string name = std::move(todo.front());
        todo.pop_front();
        if (name.empty() || name == ".") continue;
        if (inside) {
            if (name != "..") {
                below.push_back(std::move(name));
                ++depth;
            } else if (depth > 0) {
                below.push_back(std::move(name));
                --depth;
            } else {
                // Up out of the vault folder: resolved on from its real parent.
                inside = false;
                below.clear();
                here = real_root.parent_path();
            }
            continue;
        }
        if (name == "..") {
            here = here.parent_path();
        } else {
            fs::path next = here / name;
            struct stat st{};
            if (on_disk && ::lstat(next.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
                if (++links > 40) return std::nullopt;  // the system would give up on it too
                auto target = fs::read_symlink(next, ec);
                if (ec) return std::nullopt;
                if (target.is_absolute()) here = "/";
                std::vector<std::string> steps;
                for (const auto& c : target.relative_path()) steps.push_back(c.native());
                todo.insert(todo.begin(), steps.begin(), steps.end());
                continue;
            }
            if (on_disk && ::lstat(next.c_str(), &st) != 0) on_disk = false;
            here = std::move(next);
        }
        if (here == real_root) {
            inside = true;
            depth = 0;
        }
    }
    if (!inside) return std::nullopt;
    fs::path out = *root;
    for (const auto& name : below) out /= name;
    return out;
}

bool path_is_within(const fs::path& path, const fs::path& root) { return strip_prefix(path, root).has_value(); }

std::optional<std::vector<fs::path>> path_pieces_below(const fs::path& path, const fs::path& root) {
    return strip_prefix(path, root);
}

std::string vault_relative_path(const fs::path& path) {
    auto root = vault_root();
    return root ? vault_relative_path(path, *root) : "";
}

std::string vault_relative_path(const fs::path& path, const fs::path& root) {
    auto rest = strip_prefix(path, root);
    if (!rest) return "";
    std::string out;
    for (const auto& c : *rest) {
        if (!out.empty()) out += '/';
        out += c.string();
    }
    return to_valid_utf8(out);
}

std::string sanitize_file_name(std::string_view input) {
    std::string valid = to_valid_utf8(input);
    std::string mapped;
    mapped.reserve(valid.size());
    size_t i = 0;
    while (i < valid.size()) {
        size_t at = i;
        char32_t c = text::next_code_point(valid, i);
        if (text::is_alphanumeric(c) || c == ' ' || c == '-' || c == '_') mapped.append(valid, at, i - at);
        else mapped += '-';
    }
    return std::string(text::trim(text::cut_name(text::trim(mapped))));
}

fs::path daily_note_path(const fs::path& root, const std::tm& day) {
    return root / "Daily" / (dates::format(day, "%Y-%m-%d") + ".md");
}

std::string daily_note_heading(const std::tm& day) { return "# " + dates::long_date(day) + "\n\n"; }

namespace {

std::string attachment_stem(std::string_view name) { return dates::now_text("%Y-%m-%d %H.%M.%S") + " " + sanitize_file_name(name); }

}  // namespace

Result<fs::path> attachment_path(std::string_view name, std::string_view extension) {
    auto root = TRY(ensure_vault());
    return root / "Attachments" / (attachment_stem(name) + "." + std::string(extension));
}

Result<fs::path> place_attachment(std::string_view name, std::string_view extension, const fs::path& finished) {
    auto folder = TRY(ensure_vault()) / "Attachments";
    return place_new_vault_file(folder, attachment_stem(name), "." + std::string(extension), finished);
}

Result<fs::path> notes_meta_path() { return TRY(vault_root()) / ".harlum" / "meta.json"; }

Result<fs::path> trash_dir() { return TRY(vault_root()) / ".harlum" / "trash"; }

std::string path_text(const fs::path& path) { return to_valid_utf8(path.native()); }

}  // namespace harlum

HARLUM_MODULE(vault) {
    reg.setup_step(harlum::SetupStep::Vault, [](harlum::App&) -> harlum::Result<void> {
        TRY(harlum::ensure_vault());
        return {};
    });
}
