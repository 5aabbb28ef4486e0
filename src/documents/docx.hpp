#pragma once
// A minimal Word document from plain text or simple markdown: one paragraph per line, three
// heading sizes, an A4 page. Three package entries only: no styles, numbering or images.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/output_file.hpp"
#include "base/result.hpp"

namespace harlum {

// The body part (word/document.xml) for the text, byte for byte.
std::string docx_document_xml(std::string_view text);
// The whole package as bytes: [Content_Types].xml, _rels/.rels and word/document.xml, deflated.
Result<std::string> docx_package(std::string_view text);
// Writes the package as an output that appears only when whole (see base/output_file.hpp): a
// failure leaves an existing file as it was; a path into the vault is written through its walk
// (see write_output_file). Answers the path written.
Result<std::filesystem::path> write_docx(std::string_view text, const std::filesystem::path& path, files::OutputMode mode);

}  // namespace harlum
