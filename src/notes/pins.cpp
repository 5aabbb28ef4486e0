#include "notes/pins.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "app/vault.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "notes/note_file.hpp"

namespace harlum::notes {
namespace {

// A note on its way to another name, written into meta.json before the rename and dropped after:
// whoever reads the list between the two (after a kill, or when the second write found the disk
// full) sees by the disk whether the note reached `to`, so no pin is left at a name the note no
// longer has. The note is known by its file (device and inode, which a rename keeps): a note made
// at `to` since, or at `from` once the note left it, is another file and changes nothing. A record
// without them counts when `to` is there and `from` is not. `unpin`: the note went to the trash
// and its pin with it.
struct Moving {
    std::string from, to;
    bool unpin = false;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> file;  // device, inode
};

// The pin of `from` goes to `to` (or away when `to` is empty); a repeat of it goes.
void carry(std::vector<std::string>& list, const std::string& from, const std::string& to) {
    auto it = std::find(list.begin(), list.end(), from);
    if (it == list.end()) return;
    if (to.empty()) {
        std::erase(list, from);
        return;
    }
    *it = to;
    list.erase(std::remove(std::next(it), list.end(), from), list.end());
}

// What is at `rel` (a link itself, not what it leads to), when anything is.
std::optional<std::pair<std::uint64_t, std::uint64_t>> file_at(const std::string& rel) {
    auto path = resolve_vault_path(rel);
    if (!path) return std::nullopt;
    auto spot = reach_in_vault(*path, false);
    if (!spot || !spot->exists) return std::nullopt;
    return std::pair<std::uint64_t, std::uint64_t>(spot->st.st_dev, spot->st.st_ino);
}

// Whether the note of the record is at its new name now.
bool move_done(const Json& m) {
    auto from = m.find("from"), to = m.find("to");
    if (from == m.end() || !from->is_string() || to == m.end() || !to->is_string()) return false;
    auto there = file_at(to->get<std::string>());
    if (!there) return false;
    auto dev = m.find("dev"), ino = m.find("ino");
    if (dev != m.end() && dev->is_number_unsigned() && ino != m.end() && ino->is_number_unsigned())
        return *there == std::pair(dev->get<std::uint64_t>(), ino->get<std::uint64_t>());
    return !file_at(from->get<std::string>());
}

// What meta.json holds: nothing (missing), a sound list, or something damaged that reads as no
// pins and must be kept before anything is written over it.
struct StoredMeta {
    bool damaged = false;
    std::vector<std::string> pinned;
};

StoredMeta read_meta(const fs::path& path) {
    // A file that cannot be read at all (one linked out of the vault, say) is no damage to keep:
    // the write that follows tells what is wrong with it.
    auto content = read_vault_file(path, files::kMaxReadBytes);
    if (!content) return {};
    if (!text::is_valid_utf8(*content)) return StoredMeta{true, {}};
    auto meta = parse_json(*content);
    if (!meta || !meta->is_object()) return StoredMeta{true, {}};
    auto it = meta->find("pinned");
    if (it == meta->end()) return {};
    if (!it->is_array()) return StoredMeta{true, {}};
    StoredMeta stored;
    for (const auto& item : *it) {
        if (!item.is_string()) return StoredMeta{true, {}};
        stored.pinned.push_back(item.get<std::string>());
    }
    // A move that was under way: its pin is where the note is now.
    if (auto m = meta->find("moving"); m != meta->end() && m->is_object() && move_done(*m)) {
        auto unpin = m->find("unpin");
        bool drop = unpin != m->end() && unpin->is_boolean() && unpin->get<bool>();
        carry(stored.pinned, (*m)["from"].get<std::string>(), drop ? std::string() : (*m)["to"].get<std::string>());
    }
    return stored;
}

// A damaged list is renamed beside itself ("meta (damaged).json", then with " 2", ...; never over
// an earlier one), so the pins it may still hold are not lost to the write that follows.
Result<void> set_aside_if_damaged(const fs::path& path) {
    if (!read_meta(path).damaged) return {};
    auto aside = TRY(files::claim_numbered_name(path.parent_path(), path.stem().string() + " (damaged)", path.extension().string(),
                                                [&](const fs::path& to) { return rename_in_vault(path, to); }));
    log::warn("notes", "the list of pinned notes {} could not be read; it was set aside as {}", path_text(path), path_text(aside));
    return {};
}

Result<void> save_meta(const std::vector<std::string>& pinned, const std::optional<Moving>& moving) {
    auto path = TRY(notes_meta_path());
    TRY_VOID(create_folder(path.parent_path()));
    TRY_VOID(set_aside_if_damaged(path));
    Json meta = Json::object();
    meta["pinned"] = pinned;
    if (moving) {
        meta["moving"] = Json{{"from", moving->from}, {"to", moving->to}, {"unpin", moving->unpin}};
        if (moving->file) {
            meta["moving"]["dev"] = moving->file->first;
            meta["moving"]["ino"] = moving->file->second;
        }
    }
    return write_vault_file(path, dump_pretty(meta));
}

}  // namespace

std::vector<std::string> load_notes_meta() {
    auto path = notes_meta_path();
    if (!path) return {};
    return read_meta(*path).pinned;
}

std::string normal_rel(std::string_view rel) {
    std::string out;
    for (auto piece : text::split(rel, '/')) {
        if (piece.empty() || piece == ".") continue;
        if (!out.empty()) out += '/';
        out += piece;
    }
    return out;
}

Result<void> save_notes_meta(const std::vector<std::string>& pinned) { return save_meta(pinned, std::nullopt); }

Result<std::vector<std::string>> update_notes_meta(const std::function<void(std::vector<std::string>&)>& change) {
    auto path = TRY(notes_meta_path());
    auto lock = TRY(lock_vault_file(path));
    auto pinned = load_notes_meta();
    auto before = pinned;
    change(pinned);
    if (pinned != before) TRY_VOID(save_notes_meta(pinned));
    return pinned;
}

Result<bool> toggle_pin(std::string_view spelled) {
    std::string rel = normal_rel(spelled);
    bool now_pinned = false;
    TRY(update_notes_meta([&](std::vector<std::string>& pinned) {
        auto it = std::find(pinned.begin(), pinned.end(), rel);
        now_pinned = it == pinned.end();
        if (now_pinned) pinned.insert(pinned.begin(), std::string(rel));
        else pinned.erase(it);
    }));
    return now_pinned;
}

Result<MovedNote> move_note_with_pin(std::string_view rel, const fs::path& from, const fs::path& dir, std::string_view stem,
                                     std::string_view extension, bool keep_pin) {
    auto meta_path = TRY(notes_meta_path());
    // Held from the list's first read to its last write: a pin toggled meanwhile is not lost.
    auto lock = TRY(lock_vault_file(meta_path));
    auto pinned = load_notes_meta();
    std::string old_rel = normal_rel(rel);
    bool was_pinned = std::find(pinned.begin(), pinned.end(), old_rel) != pinned.end();
    bool wrote_moving = false;
    auto place = [&](const fs::path& to) -> Result<bool> {
        if (!was_pinned) return rename_in_vault(from, to);
        auto there = reach_in_vault(to, false);
        if (there && there->exists) return false;
        // The list first: a disk too full to take it leaves the note where it is.
        auto here = reach_in_vault(from, false);
        std::optional<std::pair<std::uint64_t, std::uint64_t>> file;
        if (here && here->exists) file = std::pair<std::uint64_t, std::uint64_t>(here->st.st_dev, here->st.st_ino);
        TRY_VOID(save_meta(pinned, Moving{old_rel, vault_relative_path(to), !keep_pin, file}));
        wrote_moving = true;
        return rename_in_vault(from, to);
    };
    auto moved = files::claim_numbered_name(dir, stem, extension, place);
    if (!moved) {
        // The note stayed: the list as it was (which is also how the record above reads).
        if (wrote_moving) (void)save_notes_meta(pinned);
        return std::unexpected(moved.error());
    }
    if (was_pinned) {
        carry(pinned, old_rel, keep_pin ? vault_relative_path(*moved) : std::string());
        // The record written before the rename already reads as this list.
        if (auto saved = save_notes_meta(pinned); !saved)
            log::warn("notes", "the pinned list keeps a note's move as a record until its next save: {}", saved.error().message);
    }
    return MovedNote{*moved, std::move(pinned)};
}

}  // namespace harlum::notes
