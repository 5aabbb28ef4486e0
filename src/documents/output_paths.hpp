#pragma once
// Where results made from a user's file go, and the answer every conversion gives.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json_fwd.hpp"

namespace harlum {

// The result of a conversion or PDF operation: the files written, the target, one line for the user.
struct ConvertResult {
    std::vector<std::string> files;
    std::string target;
    std::string note;
};
Json to_json(const ConvertResult& result);

// A free name for an output made from `input`: "<stem>.<ext>", else "<stem> 2.<ext>", "<stem> 3.<ext>", …
// in `out_dir` when given and not empty, else beside the input. Names handed out are reserved for
// the life of the process until their file exists, so two runs at once never pick the same one.
// Creates nothing on disk.
std::filesystem::path unique_output_path(const std::filesystem::path& input, const std::optional<std::filesystem::path>& out_dir,
                                         const std::string& extension);
// The same with the stem given whole (it may hold dots), for names such as "<stem> searchable".
std::filesystem::path unique_output_path_for_stem(const std::filesystem::path& input, const std::string& stem,
                                                  const std::optional<std::filesystem::path>& out_dir,
                                                  const std::string& extension);

}  // namespace harlum
