#include "documents/inputs_file.hpp"

#include "base/files.hpp"
#include "base/temp_files.hpp"

namespace harlum {

Result<InputsFile> InputsFile::make(const std::vector<std::filesystem::path>& inputs) {
    InputsFile file;
    file.path_ = TRY(temp_file_path("pdf-inputs", "txt"));
    std::string body;
    for (const auto& input : inputs) {
        body += input.string();
        body.push_back('\0');
    }
    TRY_VOID(files::write_atomic(file.path_, body, 0600));
    return file;
}

InputsFile::~InputsFile() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove(path_, ec);
}

}  // namespace harlum
