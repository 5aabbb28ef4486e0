#pragma once
// Where results made from a user's file go, and the answer every conversion gives.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/files.hpp"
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

// A name claimed on disk for an output (see files::ClaimedFile).
using OutputClaim = files::ClaimedFile;

// Claims "<stem>.<ext>", else "<stem> 2.<ext>", "<stem> 3.<ext>", … in `out_dir` when given and
// not empty, else beside the input. Fails when the folder cannot take a new file.
Result<OutputClaim> claim_output_path(const std::filesystem::path& input, const std::optional<std::filesystem::path>& out_dir,
                                      const std::string& extension);
// The same with the stem given whole (it may hold dots), for names such as "<stem> searchable".
Result<OutputClaim> claim_output_path_for_stem(const std::filesystem::path& input, const std::string& stem,
                                               const std::optional<std::filesystem::path>& out_dir, const std::string& extension);

// Where a helper writes a new output: "<stem>.<ext>" in `out_dir` when given and not empty, else
// beside the input, passed with kNewOutputFlag. The helper gives the file the first free name of
// that, "<stem> 2.<ext>", … only once it is complete, so no name is taken up front and a job that
// ends half way leaves nothing; its answer names the file written (see written_output).
std::filesystem::path new_output_path(const std::filesystem::path& input, const std::string& stem,
                                      const std::optional<std::filesystem::path>& out_dir, const std::string& extension);
inline constexpr const char* kNewOutputFlag = "--no-replace";

// The file a helper's answer says it wrote ("out"), else `asked`.
std::string written_output(const Json& reply, const std::filesystem::path& asked);

}  // namespace harlum
