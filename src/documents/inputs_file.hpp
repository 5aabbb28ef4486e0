#pragma once
// A list of input paths for the helper's `--inputs-file`: a private scratch file of NUL-separated
// paths, so no character of a file name (a comma among them) can split or join them. The file is
// removed with this object.
#include <filesystem>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/temp_files.hpp"

namespace harlum {

class InputsFile {
public:
    static Result<InputsFile> make(const std::vector<std::filesystem::path>& inputs);
    InputsFile(InputsFile&& other) noexcept = default;
    InputsFile& operator=(InputsFile&&) = delete;
    const std::filesystem::path& path() const { return file_.path(); }

private:
    InputsFile() = default;
    ScratchFile file_;
};

// The inputs a helper answer says it left out ("skipped": [{path, reason}]), as the end of a note:
// "; skipped Scan.pdf: it is password-protected" for each; `count` receives how many.
std::string skipped_note(const Json& reply, size_t& count);

}  // namespace harlum
