#pragma once
// Where results made from a user's file go, and the answer every conversion gives.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json_fwd.hpp"
#include "base/result.hpp"

namespace harlum {

// The result of a conversion or PDF operation: the files written, the target, one line for the user.
struct ConvertResult {
    std::vector<std::string> files;
    std::string target;
    std::string note;
};
Json to_json(const ConvertResult& result);

// Where a new output made from `input` goes: "<stem>.<ext>" in `out_dir` when given and not empty,
// else beside the input. Written with files::OutputMode::numbered (here) or passed to a helper
// with kNewOutputFlag, the file takes the first free name of that, "<stem> 2.<ext>", … only once
// it is complete, so no name is taken up front and a job that ends half way leaves nothing; the
// writer answers the name taken (for a helper, see written_output).
std::filesystem::path new_output_path(const std::filesystem::path& input, const std::string& stem,
                                      const std::optional<std::filesystem::path>& out_dir, const std::string& extension);
// The same with the input's own stem.
std::filesystem::path new_output_path(const std::filesystem::path& input, const std::optional<std::filesystem::path>& out_dir,
                                      const std::string& extension);
inline constexpr const char* kNewOutputFlag = "--no-replace";

// The file a helper's answer says it wrote ("out"), else `asked`.
std::string written_output(const Json& reply, const std::filesystem::path& asked);

}  // namespace harlum
