#pragma once
// Where results made from a user's file go, and the answer every conversion gives.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.hpp"
#include "base/json_fwd.hpp"
#include "base/output_file.hpp"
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

// The folder a job's outputs go into. A folder of the vault, however its path is spelled, is
// walked to from the vault once and held open for the whole job: every output is made and named
// in it, and a helper is given the held folder (never its path), so a folder that links out of
// the vault is refused ("path escapes the vault") and a link swapped in during the job cannot take
// a file or a new folder outside. Any other folder is the user's and is written by its path.
class OutputFolder {
public:
    // `folder` as the caller names it; `create`: made (with its parents) when missing.
    static Result<OutputFolder> open(const std::filesystem::path& folder, bool create);
    // The folder the outputs of `input` go into: `out_dir` when given and not empty (made when
    // missing), else the input's own.
    static Result<OutputFolder> for_input(const std::filesystem::path& input, const std::optional<std::filesystem::path>& out_dir);

    // The folder as the caller named it.
    const std::filesystem::path& path() const { return shown_; }
    // The folder a helper writes into (the held one in the vault), and a file in it.
    std::filesystem::path helper_dir() const;
    std::filesystem::path helper_path(const std::string& name) const { return helper_dir() / name; }
    // A path in helper_dir() named as path() names the folder; other paths as they are.
    std::string shown(const std::string& written) const;
    // A helper's answer: the file it says it wrote ("out"), else `asked`, named as above.
    std::string written(const Json& reply, const std::filesystem::path& asked) const;
    // A failure told in the helper's words, the held folder named as path() names it.
    Error told(Error error) const;

    // Writes `content` whole under the first free name of `name` ("<stem> 2<ext>", …); answers
    // the path taken. A text file (".md", ".txt") in the vault holds the note bound.
    Result<std::filesystem::path> write_new(const std::string& name, std::string_view content) const;

private:
    OutputFolder() = default;
    std::filesystem::path shown_;
    std::filesystem::path vault_dir_;  // the folder spelled below the vault root, in the vault
    files::UniqueFd held_;             // the folder held open, in the vault
};

// Writes a whole output at `path` as `mode` says, through the walk when the path leads into the
// vault (a link there, at the end too, that leads out of it is refused); answers the path written.
Result<std::filesystem::path> write_output_file(const std::filesystem::path& path, files::OutputMode mode, std::string_view content);

}  // namespace harlum
