/*
 * Turns a photo's path into its bare stem, and a name into an extensionless attachment path that
 * results add suffixes to.
 */
#include "app/vault.hpp"
#include "documents/photo/tools.hpp"

namespace harlum::photo {

std::string file_stem(const fs::path& image) { return image.has_stem() ? harlum::path_text(image.stem()) : std::string(); }

Result<fs::path> attachment_base(const std::string& name) {
    auto path = TRY(harlum::attachment_path(name, "png"));
    return path.replace_extension();
}

}  // namespace harlum::photo
