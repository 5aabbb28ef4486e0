#pragma once
// Documents of the index folders as markdown: text and markdown files as they are, web pages
// through the HTML converter. PDFs and office files go to the document reader that the documents
// feature registers (it sits above this folder); without one they fail, and the index leaves
// them out.
#include <filesystem>
#include <functional>
#include <string>

#include "base/result.hpp"

namespace harlum {
class App;
}

namespace harlum::notes {

Result<std::string> read_document_text(App& app, const std::filesystem::path& path);

}  // namespace harlum::notes
