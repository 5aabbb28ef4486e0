#include "notes/notes.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "app/app.hpp"
#include "base/dates.hpp"
#include "base/files.hpp"
#include "app/registry.hpp"
#include "app/tray.hpp"
#include "base/log.hpp"
#include "app/command.hpp"
#include "base/json.hpp"
#include "notes/listing.hpp"
#include "notes/note_names.hpp"
#include "notes/pins.hpp"
#include "base/text.hpp"
#include "app/vault.hpp"

namespace harlum::notes {
namespace {

// A note path from the page; the empty text (or ".") would name the vault folder itself.
Result<fs::path> resolve_note_path(std::string_view rel) {
    auto path = TRY(resolve_vault_path(rel));
    if (vault_relative_path(path).empty()) return fail("that path names the vault itself, not a note");
    return path;
}

// A note that is about to be renamed, moved or trashed: a regular file (or a link to one in the
// vault) in a folder that lies inside the vault.
Result<fs::path> existing_note_path(std::string_view rel) {
    auto path = TRY(resolve_note_path(rel));
    auto spot = TRY(reach_in_vault(path));
    if (!spot.exists) return fail("could not find the note " + path_text(path) + ": " + files::errno_text(ENOENT));
    if (S_ISDIR(spot.st.st_mode)) return fail(std::string(rel) + " is a folder, not a note");
    if (!S_ISREG(spot.st.st_mode)) return fail(std::string(rel) + " is not a regular file");
    return path;
}

// The page's `frontmatter` argument: an object, or absent/null.
struct FrontMatterArg {
    FrontMatter value;
    static std::expected<FrontMatterArg, std::string> decode_arg(const Json& v) {
        if (!v.is_object()) return std::unexpected(detail::invalid_type(v, "a map"));
        FrontMatterArg arg;
        for (const auto& [key, value] : v.items()) arg.value[key] = value;
        return arg;
    }
};

Result<void> open_vault_folder(App& app) {
    auto root = TRY(ensure_vault());
    return app.shell().open_with_default(path_text(root));
}

}  // namespace

void to_json(Json& j, const FolderNode& node) {
    j = Json::object();
    j["name"] = node.name;
    j["rel"] = node.rel;
    j["count"] = node.count;
    j["children"] = Json::array();
    for (const auto& child : node.children) j["children"].push_back(child);
}

FolderNode build_folder_tree(const fs::path& dir, const std::string& name, int depth) {
    FolderNode node{name, vault_relative_path(dir), 0, {}};
    if (depth >= kMaxFolderDepth) return node;
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec))
        if (!is_hidden_name(it->path().filename())) entries.push_back(*it);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path() < b.path(); });
    for (const auto& e : entries) {
        std::error_code type_ec;
        if (e.is_directory(type_ec)) {
            node.children.push_back(build_folder_tree(e.path(), to_valid_utf8(e.path().filename().native()), depth + 1));
            node.count += node.children.back().count;
        } else if (!type_ec && is_note_name(e.path().filename())) {
            ++node.count;
        }
    }
    return node;
}

Result<Json> read_full_note(std::string_view rel) {
    auto path = TRY(resolve_vault_path(rel));
    auto pinned = load_notes_meta();
    auto content = TRY(read_utf8_file(path));
    auto parsed = parse_front_matter(content);
    auto summary = TRY(summarize_note(path, content, pinned, TRY(vault_root())));
    Json note = summary;
    note["body"] = std::string(parsed.body);
    // Built from the sorted map at once: member by member, each key would be looked for again.
    note["frontmatter"] = Json(Json::object_t(parsed.front_matter.begin(), parsed.front_matter.end()));
    float minutes = std::ceil(static_cast<float>(summary.words) / 220.0f);
    note["read_minutes"] = static_cast<std::uint64_t>(std::max(1.0f, minutes));
    return note;
}

Result<void> write_note(std::string_view rel, std::string_view body, const std::optional<FrontMatter>& front_matter) {
    TRY_VOID(check_note_size(body.size()));
    auto path = TRY(resolve_vault_write_path(rel));
    if (front_matter)
        for (const auto& [key, value] : *front_matter)
            if (std::any_of(key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
                return fail("a front-matter key cannot hold a line break or another control character");
    auto lock = TRY(lock_vault_file(path));
    // The block as written: what the user wrote and the page did not change keeps its text.
    auto current = read_utf8_file(path);
    auto parsed = current ? parse_front_matter(*current) : ParsedNote{};
    // A byte-order mark belongs at the very start of the file, before any block.
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    bool body_bom = body.starts_with(bom);
    if (body_bom) body.remove_prefix(bom.size());
    std::string content;
    if (!front_matter) {
        content = parsed.block;
    } else if (!parsed.declined.empty() && !front_matter->empty()) {
        // A new block in front of the one that was not read would leave the note with two.
        return fail(ErrorKind::invalid_input,
                    "The front matter was left as it is: " + parsed.declined + "; change it in the note's text instead.");
    } else if (parsed.block.empty()) {
        // A new block takes the body's line ends.
        size_t eol = body.find('\n');
        bool crlf = eol != std::string_view::npos && eol > 0 && body[eol - 1] == '\r';
        content = render_front_matter(*front_matter, crlf ? "\r\n" : "\n");
    } else {
        content = TRY(update_front_matter(parsed.block, *front_matter));
    }
    if (body_bom && !content.starts_with(bom)) content.insert(0, bom);
    content += body;
    TRY_VOID(check_note_size(content.size()));
    return write_vault_file(path, content);
}

Result<void> append_to_note(std::string_view rel, std::string_view addition) {
    return append_to_note_file(TRY(resolve_vault_write_path(rel)), addition);
}

Result<NoteSummary> rename_note(std::string_view rel, std::string_view title) {
    auto path = TRY(existing_note_path(rel));
    if (!path.has_parent_path()) return fail("bad path");
    auto renamed = TRY(move_note_with_pin(rel, path, path.parent_path(), note_file_stem(title), ".md", true));
    return build_note_summary(renamed.path, renamed.pinned);
}

Result<NoteSummary> move_note(std::string_view rel, std::string_view folder) {
    auto path = TRY(existing_note_path(rel));
    auto target = TRY(resolve_vault_path(TRY(visible_folder_path(folder))));
    TRY_VOID(create_folder(target));
    auto stem = to_valid_utf8(path.stem().native());
    // The pin goes with the note, as with a rename: one left at the old name would fall to the
    // next note made there.
    auto moved = TRY(move_note_with_pin(rel, path, target, note_file_stem(stem), ".md", true));
    return build_note_summary(moved.path, moved.pinned);
}

Result<void> trash_note(std::string_view rel) {
    auto path = TRY(existing_note_path(rel));
    auto trash = TRY(trash_dir());
    TRY_VOID(create_folder(trash));
    // Two notes of the same name trashed in the same second both stay: the later one gets a number.
    auto stem = dates::now_text("%Y%m%d-%H%M%S") + " " + path.stem().string();
    TRY(move_note_with_pin(rel, path, trash, stem, path.extension().string(), false));
    return {};
}

Result<NoteSummary> daily_note() {
    auto root = TRY(ensure_vault());
    auto today = dates::local_now();
    auto path = daily_note_path(root, today);
    // Written only when nothing is there; an existing note, or one made meanwhile, stays as it is.
    TRY(write_if_new(path, daily_note_heading(today)));
    return build_note_summary(path, load_notes_meta());
}

}  // namespace harlum::notes

using namespace harlum;
using namespace harlum::notes;

HARLUM_MODULE(notes) {
    reg.command(make_command("notes_tree", Mode::Sync, {}, [](App&) -> Result<FolderNode> {
        auto root = TRY(ensure_vault());
        return build_folder_tree(root, "Vault");
    }));
    reg.command(make_command("notes_list", Mode::Sync, {"folder", "recursive"},
                             [](App&, std::string folder, bool recursive) { return list_note_summaries(folder, recursive); }));
    reg.command(make_command("notes_read", Mode::Sync, {"rel"}, [](App&, std::string rel) { return read_full_note(rel); }));
    reg.command(make_command("notes_write", Mode::Sync, {"rel", "body", "frontmatter"},
                             [](App&, std::string rel, std::string body, std::optional<FrontMatterArg> fm) {
                                 return write_note(rel, body, fm ? std::optional<FrontMatter>(std::move(fm->value)) : std::nullopt);
                             }));
    reg.command(make_command("notes_create", Mode::Sync, {"folder", "title", "body"},
                             [](App&, std::string folder, std::string title, std::string body) {
                                 return create_note(folder, title, body);
                             }));
    reg.command(make_command("notes_append", Mode::Sync, {"rel", "text"},
                             [](App&, std::string rel, std::string text) { return append_to_note(rel, text); }));
    reg.command(make_command("notes_rename", Mode::Sync, {"rel", "title"},
                             [](App&, std::string rel, std::string title) { return rename_note(rel, title); }));
    reg.command(make_command("notes_move", Mode::Sync, {"rel", "folder"},
                             [](App&, std::string rel, std::string folder) { return move_note(rel, folder); }));
    reg.command(make_command("notes_trash", Mode::Sync, {"rel"}, [](App&, std::string rel) { return trash_note(rel); }));
    reg.command(make_command("notes_toggle_pin", Mode::Sync, {"rel"}, [](App&, std::string rel) { return toggle_pin(rel); }));
    reg.command(make_command("notes_daily", Mode::Sync, {}, [](App&) { return daily_note(); }));
    reg.command(make_command("open_vault", Mode::Sync, {}, open_vault_folder));
    reg.tray_action("vault", [](App& app) {
        if (auto r = open_vault_folder(app); !r) log::warn("notes", "could not open the vault folder: {}", r.error().message);
    });
}
