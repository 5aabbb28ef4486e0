#include "documents/output_paths.hpp"

#include <vector>

#include "base/json.hpp"

namespace harlum {
namespace fs = std::filesystem;

Json to_json(const ConvertResult& result) {
    return Json{{"files", result.files}, {"target", result.target}, {"note", result.note}};
}

Result<OutputClaim> claim_output_path_for_stem(const fs::path& input, const std::string& stem, const std::optional<fs::path>& out_dir,
                                               const std::string& extension) {
    fs::path folder = out_dir && !out_dir->empty() ? *out_dir : input.parent_path();
    return files::claim_new_file(folder, stem.empty() ? "file" : stem, "." + extension);
}

void remove_unfinished(const fs::path& out) {
    std::string prefix = "." + out.filename().string() + ".partial-";
    fs::path folder = out.parent_path().empty() ? fs::path(".") : out.parent_path();
    std::error_code ec;
    std::vector<fs::path> found;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.size() == prefix.size() + 6 && name.starts_with(prefix)) found.push_back(it->path());
    }
    for (const auto& path : found) fs::remove(path, ec);
}

Result<OutputClaim> claim_output_path(const fs::path& input, const std::optional<fs::path>& out_dir, const std::string& extension) {
    return claim_output_path_for_stem(input, input.stem().string(), out_dir, extension);
}

}  // namespace harlum
