#include "documents/output_paths.hpp"

#include <mutex>
#include <set>

#include "base/json.hpp"

namespace harlum {
namespace fs = std::filesystem;

namespace {

std::mutex g_reserved_lock;
std::set<fs::path>& reserved() {
    static std::set<fs::path> paths;
    return paths;
}

bool exists_on_disk(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

Json to_json(const ConvertResult& result) {
    return Json{{"files", result.files}, {"target", result.target}, {"note", result.note}};
}

fs::path unique_output_path_for_stem(const fs::path& input, const std::string& stem, const std::optional<fs::path>& out_dir,
                                     const std::string& extension) {
    fs::path folder = out_dir && !out_dir->empty() ? *out_dir : input.parent_path();
    if (folder.empty()) folder = ".";
    std::string base = stem.empty() ? "file" : stem;
    std::lock_guard lock(g_reserved_lock);
    auto& taken = reserved();
    std::erase_if(taken, [](const fs::path& p) { return exists_on_disk(p); });
    for (int n = 1;; ++n) {
        fs::path candidate = folder / (n == 1 ? base + "." + extension : base + " " + std::to_string(n) + "." + extension);
        if (exists_on_disk(candidate) || taken.contains(candidate)) continue;
        taken.insert(candidate);
        return candidate;
    }
}

fs::path unique_output_path(const fs::path& input, const std::optional<fs::path>& out_dir, const std::string& extension) {
    return unique_output_path_for_stem(input, input.stem().string(), out_dir, extension);
}

}  // namespace harlum
