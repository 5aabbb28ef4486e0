#include "notes/note_names.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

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
    return cut.empty() ? "Untitled" : cut;
}

namespace {

// One piece of the folder path `whole` (the piece itself when a single name is asked for).
Result<std::string> visible_piece(std::string_view piece, std::string_view whole) {
    auto clean = text::trim(piece);
    if (clean == "..") return std::string(clean);
    auto visible = clean;
    while (visible.starts_with('.')) visible = text::trim(visible.substr(1));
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
        out += piece.starts_with('.') ? TRY(visible_piece(piece, shown)) : std::string(piece);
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
    if (something_exists(path)) return false;
    auto written = files::write_new(path, content);
    if (written) return true;
    if (written.error().is(ErrorKind::exists)) return false;
    return std::unexpected(written.error());
}

Result<bool> rename_if_free(const fs::path& from, const fs::path& to) {
    if (something_exists(to)) return false;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    int err = errno;
    if (err == EEXIST) return false;
    // File systems without the no-replace flag: the check above has to do.
    if (err == EINVAL && ::rename(from.c_str(), to.c_str()) == 0) return true;
    if (err == EINVAL) err = errno;
    return fail("could not move " + path_text(from) + " to " + path_text(to) + ": " + files::errno_text(err));
}

}  // namespace harlum::notes
