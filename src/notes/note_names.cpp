#include "notes/note_names.hpp"

#include "base/files.hpp"
#include "base/text.hpp"
#include "app/vault.hpp"
#include "notes/note_file.hpp"

namespace harlum::notes {
namespace {

bool something_exists(const fs::path& path) {
    std::error_code ec;
    // An error other than "not found" leaves the name to the writer, which reports it.
    return fs::exists(path, ec);
}

}  // namespace

namespace {

// What a name shows as when its ends are looked at: blank characters at the ends, and the dots
// that would hide it, left out (a zero-width space before ".." still shows as "..").
std::string_view without_hiding_dots(std::string_view name) {
    auto visible = text::trim_blank(name);
    while (visible.starts_with('.')) visible = text::trim_blank(visible.substr(1));
    return visible;
}

}  // namespace

std::string note_file_stem(std::string_view title) {
    // A control character has no place in a file name (a NUL would cut it short), and a mark
    // that turns the text's direction would show the name other than it is.
    std::string stem = text::without_controls(title);
    for (char& c : stem)
        if (std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) c = '-';
    // A leading dot would hide the file: listings skip such names.
    auto cut = std::string(text::trim_blank(text::cut_name(without_hiding_dots(stem))));
    // A name of nothing but blank characters would show as a blank row.
    return cut.empty() ? "Untitled" : cut;
}

namespace {

// One piece of the folder path `whole` (the piece itself when a single name is asked for).
Result<std::string> visible_piece(std::string_view piece, std::string_view whole) {
    auto clean = text::trim(piece);
    // A step up within a longer path is left for the vault's path check ("path escapes the
    // vault"); a folder called ".." is a name of dots like any other.
    if (clean == ".." && text::trim(whole) != clean) return std::string(clean);
    auto visible = without_hiding_dots(piece);
    if (!visible.empty() || piece.empty()) return std::string(visible);
    // What is left shows as nothing, or as nothing but dots: a name that looks empty is no name.
    const char* why = piece.find('.') != std::string_view::npos ? "needs more than dots." : "shows as nothing.";
    // A name of white space alone is quoted as given, not as the nothing it trims to.
    auto named = std::string(clean.empty() ? piece : clean);
    if (text::trim(whole) == clean)
        return fail(ErrorKind::invalid_input, "A folder cannot be called \"" + named + "\": its name " + why);
    return fail(ErrorKind::invalid_input,
                "A folder cannot be called \"" + std::string(whole) + "\": its part \"" + named + "\" " + why);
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
        // Only a piece that shows as nothing, or begins with what shows as a dot, is looked at.
        auto looks = text::trim_blank(piece);
        bool blank = !piece.empty() && (looks.empty() || looks.starts_with('.'));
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

Result<bool> write_if_new(const fs::path& path, std::string_view content) {
    TRY_VOID(check_note_size(content.size()));
    return write_new_vault_file(path, content);
}

}  // namespace harlum::notes
