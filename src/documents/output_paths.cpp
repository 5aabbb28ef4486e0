#include "documents/output_paths.hpp"

#include "base/json.hpp"

namespace harlum {
namespace fs = std::filesystem;

Json to_json(const ConvertResult& result) {
    return Json{{"files", result.files}, {"target", result.target}, {"note", result.note}};
}

fs::path new_output_path(const fs::path& input, const std::string& stem, const std::optional<fs::path>& out_dir,
                         const std::string& extension) {
    fs::path folder = out_dir && !out_dir->empty() ? *out_dir : input.parent_path();
    if (folder.empty()) folder = ".";
    return folder / ((stem.empty() ? std::string("file") : stem) + "." + extension);
}

std::string written_output(const Json& reply, const fs::path& asked) {
    return json_string(reply, "out").value_or(asked.string());
}

fs::path new_output_path(const fs::path& input, const std::optional<fs::path>& out_dir, const std::string& extension) {
    return new_output_path(input, input.stem().string(), out_dir, extension);
}

}  // namespace harlum
