#include "notes/listing.hpp"

#include <algorithm>
#include <optional>

#include "notes/note_names.hpp"
#include "notes/parallel.hpp"
#include "notes/pins.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "app/vault.hpp"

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

Result<std::vector<NoteSummary>> list_note_summaries(std::string_view folder, bool recursive) {
    auto root = TRY(ensure_vault());
    auto start = folder.empty() ? root : TRY(resolve_vault_path(folder));
    auto pinned = load_notes_meta();
    std::vector<fs::path> paths;
    if (recursive || folder.empty()) {
        collect_note_files(start, paths);
    } else {
        std::error_code ec;
        fs::directory_iterator it(start, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            auto name = it->path().filename();
            if (!is_hidden_name(name) && is_note_name(name)) paths.push_back(it->path());
        }
    }
    std::vector<std::optional<NoteSummary>> built(paths.size());
    parallel_for(paths.size(), [&] {
        return [&](size_t i) {
            if (auto s = build_note_summary(paths[i], pinned, root)) built[i] = std::move(*s);
            else log::warn("notes", "left out of the listing: {}", s.error().message);
        };
    });
    std::vector<NoteSummary> notes;
    notes.reserve(paths.size());
    for (auto& s : built)
        if (s) notes.push_back(std::move(*s));
    std::stable_sort(notes.begin(), notes.end(), [](const NoteSummary& a, const NoteSummary& b) {
        if (a.pinned != b.pinned) return a.pinned;
        return a.modified > b.modified;
    });
    return notes;
}

Result<NoteSummary> create_note(std::string_view folder, std::string_view title, std::string_view body) {
    auto root = TRY(ensure_vault());
    auto dir = folder.empty() ? root / "Inbox" : TRY(resolve_vault_path(TRY(visible_folder_path(folder))));
    TRY_VOID(require_folder_in_vault(dir));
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
