#pragma once
// Where results made from a user's file go, and the answer every conversion gives.
#include <cstdint>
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

// A name claimed on disk for an output: an empty file created exclusively, so no other thread or
// process can pick the same name. The output then replaces that file (an atomic save renames
// over it). When the claim goes out of scope while the empty file it made is still there (the
// output was never written), the empty file is removed.
class OutputClaim {
public:
    OutputClaim() = default;
    OutputClaim(const OutputClaim&) = delete;
    OutputClaim& operator=(const OutputClaim&) = delete;
    OutputClaim(OutputClaim&& other) noexcept;
    OutputClaim& operator=(OutputClaim&& other) noexcept;
    ~OutputClaim();

    const std::filesystem::path& path() const { return path_; }
    std::string string() const { return path_.string(); }

private:
    friend Result<OutputClaim> claim_output_path_for_stem(const std::filesystem::path&, const std::string&,
                                                          const std::optional<std::filesystem::path>&, const std::string&);
    void release();
    std::filesystem::path path_;
    std::uint64_t device_ = 0, inode_ = 0;
};

// Claims "<stem>.<ext>", else "<stem> 2.<ext>", "<stem> 3.<ext>", … in `out_dir` when given and
// not empty, else beside the input. Fails when the folder cannot take a new file.
Result<OutputClaim> claim_output_path(const std::filesystem::path& input, const std::optional<std::filesystem::path>& out_dir,
                                      const std::string& extension);
// The same with the stem given whole (it may hold dots), for names such as "<stem> searchable".
Result<OutputClaim> claim_output_path_for_stem(const std::filesystem::path& input, const std::string& stem,
                                               const std::optional<std::filesystem::path>& out_dir, const std::string& extension);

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
