#include "notes/pins.hpp"

#include <algorithm>

#include "base/files.hpp"
#include "base/json.hpp"
#include "notes/note_file.hpp"
#include "app/vault.hpp"

namespace harlum::notes {

std::vector<std::string> load_notes_meta() {
    auto path = notes_meta_path();
    if (!path) return {};
    auto content = read_utf8_file(*path);
    if (!content) return {};
    auto meta = parse_json(*content);
    if (!meta || !meta->is_object()) return {};
    auto it = meta->find("pinned");
    if (it == meta->end()) return {};
    if (!it->is_array()) return {};
    std::vector<std::string> pinned;
    for (const auto& item : *it) {
        if (!item.is_string()) return {};
        pinned.push_back(item.get<std::string>());
    }
    return pinned;
}

Result<void> save_notes_meta(const std::vector<std::string>& pinned) {
    auto path = TRY(notes_meta_path());
    TRY_VOID(create_folder(path.parent_path()));
    Json meta = Json::object();
    meta["pinned"] = pinned;
    return write_vault_file(path, dump_pretty(meta));
}

Result<std::vector<std::string>> update_notes_meta(const std::function<void(std::vector<std::string>&)>& change) {
    auto path = TRY(notes_meta_path());
    auto lock = TRY(lock_vault_file(path));
    auto pinned = load_notes_meta();
    auto before = pinned;
    change(pinned);
    if (pinned != before) TRY_VOID(save_notes_meta(pinned));
    return pinned;
}

Result<bool> toggle_pin(std::string_view rel) {
    bool now_pinned = false;
    TRY(update_notes_meta([&](std::vector<std::string>& pinned) {
        auto it = std::find(pinned.begin(), pinned.end(), rel);
        now_pinned = it == pinned.end();
        if (now_pinned) pinned.insert(pinned.begin(), std::string(rel));
        else pinned.erase(it);
    }));
    return now_pinned;
}

}  // namespace harlum::notes
