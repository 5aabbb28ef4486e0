#include "notes/listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "notes/note_names.hpp"
#include "notes/parallel.hpp"
#include "notes/pins.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "app/vault.hpp"
#include "app/vault_files.hpp"

namespace harlum::notes {

bool is_hidden_name(const fs::path& name) { return name.native().starts_with('.'); }

bool is_note_name(const fs::path& name) { return name.extension() == ".md"; }

void collect_note_files(const fs::path& dir, std::vector<fs::path>& out, int depth) {
    if (depth >= kMaxFolderDepth) return;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const auto& path = it->path();
        auto name = path.filename();
        if (is_hidden_name(name)) continue;
        std::error_code type_ec;
        if (it->is_directory(type_ec)) collect_note_files(path, out, depth + 1);
        else if (!type_ec && is_note_name(name)) out.push_back(path);
    }
}

namespace {

// Folders whose notes wait in one batch, each held open: few enough for a small limit of open files.
constexpr std::size_t kFoldersPerBatch = 64;

// The same tests as is_hidden_name and is_note_name on a name the walk read, without making a
// path of it: a name that does not start with "." ends in ".md" exactly when its extension is "md".
bool hidden_entry(std::string_view name) { return name.starts_with('.'); }
bool note_entry(std::string_view name) { return name.size() > 3 && name.ends_with(".md"); }

// A folder the walk holds open, with where it lies.
struct OpenFolder {
    files::UniqueFd fd;
    fs::path path;
};

class NoteWalk {
public:
    NoteWalk(const std::function<void(const std::vector<NoteEntry>&)>& take, int max_depth) : take_(take), max_depth_(max_depth) {}

    void folder(const std::shared_ptr<OpenFolder>& open, int depth) {
        if (depth >= max_depth_) return;
        int fd = open->fd.get();
        int list_fd = ::dup(fd);
        DIR* listing = list_fd < 0 ? nullptr : ::fdopendir(list_fd);
        if (!listing) {
            if (list_fd >= 0) ::close(list_fd);
            return;
        }
        while (dirent* e = ::readdir(listing)) {
            std::string_view name = e->d_name;
            if (name == "." || name == ".." || hidden_entry(name)) continue;
            unsigned char type = e->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st{};
                if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
            }
            if (type == DT_DIR) {
                int sub = ::openat(fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub >= 0) folder(opened(sub, open->path / name), depth + 1);
                else if (errno == ELOOP || errno == ENOTDIR) link(open, name, depth);  // swapped for a link since
                continue;
            }
            if (type == DT_LNK) {
                link(open, name, depth);
                continue;
            }
            if (note_entry(name)) add(open, name);
        }
        ::closedir(listing);
    }

    static std::shared_ptr<OpenFolder> opened(int fd, fs::path path) {
        return std::make_shared<OpenFolder>(OpenFolder{files::UniqueFd(fd), std::move(path)});
    }

    void flush() {
        if (!batch_.empty()) take_(batch_);
        batch_.clear();
        held_.clear();
    }

private:
    void add(const std::shared_ptr<OpenFolder>& open, std::string_view name) {
        if (held_.empty() || held_.back() != open) {
            if (held_.size() >= kFoldersPerBatch) flush();
            held_.push_back(open);
        }
        batch_.push_back({&open->path, open->fd.get(), std::string(name)});
    }

    // A link is followed by the vault's walk: a folder it leads to inside the vault is walked
    // under the link's name; a note is read through the walk when its batch is read.
    void link(const std::shared_ptr<OpenFolder>& open, std::string_view name, int depth) {
        auto path = open->path / name;
        auto spot = reach_in_vault(path);
        if (spot && spot->exists && S_ISDIR(spot->st.st_mode)) {
            int sub = ::openat(spot->dir.get(), spot->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) folder(opened(sub, std::move(path)), depth + 1);
            return;
        }
        // One that leads out of the vault is met as a note, which its reader then refuses.
        if (note_entry(name)) add(open, name);
    }

    const std::function<void(const std::vector<NoteEntry>&)>& take_;
    int max_depth_;
    std::vector<NoteEntry> batch_;
    std::vector<std::shared_ptr<OpenFolder>> held_;
};

}  // namespace

Result<void> walk_vault_notes(const fs::path& start, const std::function<void(const std::vector<NoteEntry>&)>& take,
                              bool recursive) {
    auto open = NoteWalk::opened(TRY(reach_vault_folder(start)).release(), start);
    NoteWalk walk(take, recursive ? kMaxFolderDepth : 1);
    walk.folder(open, 0);
    walk.flush();
    return {};
}

Result<std::vector<NoteSummary>> list_note_summaries(std::string_view folder, bool recursive) {
    auto root = TRY(ensure_vault());
    auto start = folder.empty() ? root : TRY(resolve_vault_path(folder));
    auto pinned = load_notes_meta();
    std::vector<std::optional<NoteSummary>> built;
    auto walked = walk_vault_notes(start, [&](const std::vector<NoteEntry>& batch) {
        size_t first = built.size();
        built.resize(first + batch.size());
        parallel_for(batch.size(), [&] {
            return [&, content = std::string()](size_t i) mutable {
                const auto& note = batch[i];
                auto read = read_utf8_file_at(note.dir, note.name, *note.folder, content);
                // A note past the bound is listed, said to be too large, rather than hidden.
                auto s = read                                      ? summarize_note(note.path(), content, pinned, root)
                         : read.error().is(ErrorKind::too_large) ? summarize_oversized_note(note.path(), pinned, root)
                                                                   : std::unexpected(read.error());
                if (s) built[first + i] = std::move(*s);
                else log::warn("notes", "left out of the listing: {}", s.error().message);
            };
        });
    }, recursive || folder.empty());
    // A folder that is not there holds no notes.
    if (!walked && !walked.error().is(ErrorKind::not_found)) return std::unexpected(walked.error());
    std::vector<NoteSummary> notes;
    notes.reserve(built.size());
    for (auto& s : built)
        if (s) notes.push_back(std::move(*s));
    std::stable_sort(notes.begin(), notes.end(), [](const NoteSummary& a, const NoteSummary& b) {
        if (a.pinned != b.pinned) return a.pinned;
        return a.modified > b.modified;
    });
    return notes;
}

Result<NoteSummary> create_note(std::string_view folder, std::string_view title, std::string_view body) {
    // Before anything is made, the folder included.
    TRY_VOID(check_note_size(body.size()));
    auto root = TRY(ensure_vault());
    auto dir = folder.empty() ? root / "Inbox" : TRY(resolve_vault_path(TRY(visible_folder_path(folder))));
    TRY_VOID(create_folder(dir));
    auto trimmed = text::trim(title);
    // The heading shows the title as the file name does, without controls and direction marks,
    // and as "Untitled" where the title would show as nothing.
    std::string heading(text::trim(text::without_controls(trimmed)));
    if (text::shows_nothing(heading)) heading = "Untitled";
    std::string content = text::trim(body).empty() ? "# " + heading + "\n\n" : std::string(body);
    // Created exclusively: a note that another writer made under the same name stays.
    auto path = TRY(claim_numbered_name(dir, note_file_stem(trimmed), ".md",
                                        [&](const fs::path& p) { return write_if_new(p, content); }));
    return build_note_summary(path, load_notes_meta());
}

}  // namespace harlum::notes
