#pragma once
// Documents of the index folders as markdown: text and markdown files as they are, web pages
// through the HTML converter. Office files and PDFs need the document readers, which this
// program does not have yet: they fail, and the index leaves them out.
#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace harlum::notes {

Result<std::string> read_document_text(const std::filesystem::path& path);

}  // namespace harlum::notes
