#include "notes/note_names.hpp"

#include "base/files.hpp"
#include "base/text.hpp"
#include "app/vault.hpp"

namespace harlum::notes {
namespace {

bool something_exists(const fs::path& path) {
    std::error_code ec;
    // An error other than "not found" leaves the name to the writer, which reports it.
    return fs::exists(path, ec);
}

}  // namespace

std::string note_file_stem(std::string_view title) {
    // A control character has no place in a file name (a NUL would cut it short), and a mark
    // that turns the text's direction would show the name other than it is.
    std::string stem = text::without_controls(title);
    for (char& c : stem)
        if (std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) c = '-';
    // A leading dot would hide the file: listings skip such names.
    auto name = text::trim(stem);
    while (name.starts_with('.')) name = text::trim(name.substr(1));
    auto cut = std::string(text::trim(text::cut_name(name)));
    // A name of nothing but zero-width characters would show as a blank row.
    return cut.empty() || text::only_zero_width(cut) ? "Untitled" : cut;
}

namespace {

// One piece of the folder path `whole` (the piece itself when a single name is asked for).
Result<std::string> visible_piece(std::string_view piece, std::string_view whole) {
    auto clean = text::trim(piece);
    // A step up within a longer path is left for the vault's path check ("path escapes the
    // vault"); a folder called ".." is a name of dots like any other.
    if (clean == ".." && text::trim(whole) != clean) return std::string(clean);
    auto visible = clean;
    while (visible.starts_with('.')) visible = text::trim(visible.substr(1));
    // Zero-width characters alone show as a blank name, as nothing would.
    if (text::only_zero_width(visible)) visible = {};
    if (!visible.empty() || clean.empty()) return std::string(visible);
    if (text::trim(whole) == clean)
        return fail(ErrorKind::invalid_input, "A folder cannot be called \"" + std::string(clean) + "\": its name needs more than dots.");
    return fail(ErrorKind::invalid_input, "A folder cannot be called \"" + std::string(whole) + "\": its part \"" + std::string(clean) +
                                              "\" needs more than dots.");
}

}  // namespace

Result<std::string> visible_folder_name(std::string_view name) {
    auto shown = text::without_controls(name);
    return visible_piece(shown, shown);
}

Result<std::string> visible_folder_path(std::string_view rel) {
    auto shown = text::without_controls(rel);
    std::string out;
    bool first = true;
    for (auto piece : text::split(shown, '/')) {
        if (!first) out += '/';
        first = false;
        // Pieces are not trimmed: an existing folder named with spaces at its ends stays reachable.
        bool blank = piece.starts_with('.') || text::only_zero_width(text::trim(piece));
        out += blank ? TRY(visible_piece(piece, shown)) : std::string(piece);
    }
    return out;
}

fs::path unique_note_file_name(const fs::path& dir, std::string_view title) {
    auto free = [](const fs::path& p) -> Result<bool> { return !something_exists(p); };
    auto stem = note_file_stem(title);
    auto name = claim_numbered_name(dir, stem, ".md", free);
    return name ? *name : dir / (stem + ".md");
}

Result<bool> write_if_new(const fs::path& path, std::string_view content) { return write_new_vault_file(path, content); }

Result<bool> rename_if_free(const fs::path& from, const fs::path& to) { return rename_in_vault(from, to); }

}  // namespace harlum::notes
