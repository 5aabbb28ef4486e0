/*
 * Lists, reads and creates notes and folders directly in the vault's directories, and offers this
 * as commands. Paths or folder names from the caller are checked against the vault before notes
 * are listed, opened or created, and each function looks up the vault root anew, so no state is
 * kept between calls. Listing reads every note it finds for its preview. New notes get a name made
 * of time and title and never overwrite an existing file.
 */
#include "notes/flat_notes.hpp"

#include <algorithm>

#include "app/app.hpp"
#include "base/dates.hpp"
#include "app/command.hpp"
#include "base/files.hpp"
#include "app/registry.hpp"
#include "notes/listing.hpp"
#include "notes/note_file.hpp"
#include "notes/note_names.hpp"
#include "base/text.hpp"
#include "app/vault.hpp"

namespace harlum::notes {
namespace {

// Unlike a summary's preview: the front matter stays and lines are not trimmed.
std::string flat_preview(std::string_view content) {
    return text::joined_lines(content, 160, [](std::string_view line) {
        // An empty view stands for a line to leave out: blank lines and those with '#' in the
        // first column. An indented '#' line stays, as the test looks at the untrimmed line.
        return text::trim(line).empty() || line.starts_with('#') ? std::string_view() : line;
    });
}

}  // namespace

void to_json(Json& j, const NoteListEntry& e) {
    j = Json::object();
    j["path"] = e.path;
    j["name"] = e.name;
    j["folder"] = e.folder;
    j["modified"] = e.modified;
    j["preview"] = e.preview;
}

// Collects the notes lying directly in one folder, or in each standard folder for "all", newest
// first. Subfolders are not entered.
Result<std::vector<NoteListEntry>> list_flat_notes(std::string_view folder) {
    auto root = TRY(ensure_vault());
    std::vector<std::pair<std::string, fs::path>> folders;
    if (folder == "all") {
        // Each folder's own name becomes the label, so entries of an "all" listing still tell
        // where they lie.
        for (auto f : STANDARD_FOLDERS) folders.emplace_back(f, root / f);
    } else {
        folders.emplace_back(folder, TRY(resolve_vault_path(folder)));
    }
    std::vector<NoteListEntry> entries;
    for (const auto& [label, dir] : folders) {
        std::error_code ec;
        fs::directory_iterator it(dir, ec), end;
        // The error code forms keep the iterator from throwing. A folder that does not exist or
        // cannot be opened adds no entries, and the others are still listed.
        for (; !ec && it != end; it.increment(ec)) {
            const auto& path = it->path();
            if (!is_note_name(path.filename())) continue;
            auto times = TRY(read_file_times(path, false));
            auto content = read_utf8_file(path);
            // A note whose text cannot be read is still listed: one over the size limit says so in
            // its preview, any other failure leaves the preview empty.
            std::string preview = content                                  ? flat_preview(*content)
                                  : content.error().is(ErrorKind::too_large) ? "too large to open here"
                                                                             : "";
            entries.push_back({path_text(path), to_valid_utf8(path.stem().native()), label, times.modified, std::move(preview)});
        }
    }
    // Stable, so notes with equal times stay in the order they were collected, folder by folder.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.modified > b.modified; });
    return entries;
}

Result<std::string> read_vault_note(std::string_view path_text_in) {
    fs::path path{std::string(path_text_in)};
    auto root = TRY(vault_root());
    // Any ".." step is refused, even in a path that would end up inside the vault again, so the
    // answer does not depend on resolving it.
    bool has_parent_step = std::any_of(path.begin(), path.end(), [](const fs::path& c) { return c == ".."; });
    if (!path.is_absolute() || has_parent_step || !path_is_within(path, root) ||
        path_text_in.find('\0') != std::string_view::npos)
        return fail("only notes inside the vault can be opened here");
    return read_utf8_file(path);
}

Result<std::string> save_quick_note(std::string_view folder, std::string_view title, std::string_view body) {
    auto root = TRY(ensure_vault());
    bool standard = std::find(STANDARD_FOLDERS.begin(), STANDARD_FOLDERS.end(), folder) != STANDARD_FOLDERS.end();
    // A folder name outside the standard ones is not an error: the note goes to "Inbox" and is
    // kept.
    auto dir = root / (standard ? std::string(folder) : "Inbox");
    TRY_VOID(require_folder_in_vault(dir));
    auto stem = sanitize_file_name(title);
    // An empty stem, from an empty title or one with nothing usable in a file name, leaves the
    // time alone as the name, without a trailing space.
    auto name = dates::now_text("%Y-%m-%d %H.%M") + (stem.empty() ? "" : " " + stem);
    // The heading is made from the title itself, not from the stem, so characters a file name
    // cannot hold still show in the note.
    auto content = "# " + std::string(text::trim(text::without_controls(title))) + "\n\n" + std::string(text::trim_end(body)) + "\n";
    // Two saves with one title in the same minute keep both notes.
    auto path = TRY(claim_numbered_name(dir, name, ".md", [&](const fs::path& p) { return write_if_new(p, content); }));
    return path_text(path);
}

// Makes a folder under `parent`, or at the top of the vault when that is empty, and returns its
// path relative to the vault, where save_quick_note returns the file's own path.
Result<std::string> create_vault_folder(std::string_view parent, std::string_view name) {
    auto base = parent.empty() ? TRY(ensure_vault()) : TRY(resolve_vault_path(parent));
    std::string clean(text::trim(text::cut_name(TRY(visible_folder_name(name)))));
    // A name stands for one folder, not a path: "a/b" becomes "a-b" instead of a folder within a
    // folder.
    std::replace(clean.begin(), clean.end(), '/', '-');
    if (clean == ".." || clean.find('\0') != std::string::npos) return fail(kEscapesVault);
    // With nothing left of the name the target is the parent itself; appending an empty part would
    // only add a trailing separator.
    auto dir = clean.empty() ? base : base / clean;
    // A file holding the name (or a name on the way) is the reason the folder cannot be made.
    if (auto inside = require_folder_in_vault(dir); !inside && !inside.error().is(ErrorKind::not_found))
        return std::unexpected(inside.error());
    TRY_VOID(create_folder(dir));
    return vault_relative_path(dir);
}

Result<void> save_text_file(std::string_view path, std::string_view content) {
    fs::path file{std::string(path)};
    // A file of the vault, however its path is spelled, is written as every other one is: through
    // the walk, which holds the note bound.
    if (auto in_vault = as_vault_path(file)) return write_vault_file(*in_vault, content);
    return files::write_atomic(file, content);
}

}  // namespace harlum::notes

// Each list of argument names follows the order of its lambda's parameters after App.
HARLUM_MODULE(flat_notes) {
    using namespace harlum;
    using namespace harlum::notes;
    reg.command(make_command("list_notes", Mode::Sync, {"folder"}, [](App&, std::string folder) { return list_flat_notes(folder); }));
    reg.command(make_command("read_note", Mode::Sync, {"path"}, [](App&, std::string path) { return read_vault_note(path); }));
    reg.command(make_command("save_note", Mode::Sync, {"folder", "title", "body"},
                             [](App&, std::string folder, std::string title, std::string body) {
                                 return save_quick_note(folder, title, body);
                             }));
    reg.command(make_command("notes_create_folder", Mode::Sync, {"parent", "name"},
                             [](App&, std::string parent, std::string name) { return create_vault_folder(parent, name); }));
    reg.command(make_command("save_text_file", Mode::Sync, {"path", "content"},
                             [](App&, std::string path, std::string content) { return save_text_file(path, content); }));
}
