#pragma once
// A list of input paths for the helper's `--inputs-file`: a private scratch file of NUL-separated
// paths, so no character of a file name (a comma among them) can split or join them. The file is
// removed with this object.
#include <filesystem>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace harlum {

class InputsFile {
public:
    static Result<InputsFile> make(const std::vector<std::filesystem::path>& inputs);
    InputsFile(InputsFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    InputsFile& operator=(InputsFile&&) = delete;
    ~InputsFile();
    const std::filesystem::path& path() const { return path_; }

private:
    InputsFile() = default;
    std::filesystem::path path_;
};

// The inputs a helper answer says it left out ("skipped": [{path, reason}]), as the end of a note:
// "; skipped Scan.pdf: it is password-protected" for each; `count` receives how many.
std::string skipped_note(const Json& reply, size_t& count);

}  // namespace harlum
