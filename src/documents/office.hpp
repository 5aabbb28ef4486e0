#pragma once
// Word, PowerPoint and Excel files (Office Open XML) as markdown, from the file's bytes in memory.
// Each part is streamed through an XML event reader in one pass; see office_package.hpp for the
// caps that keep a hostile file from exhausting memory.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace harlum {

// Markdown and the number of slide or sheet parts found.
struct CountedMarkdown {
    std::string text;
    std::uint64_t count = 0;
};

// Paragraphs (headings by style, list items), tables as markdown tables.
Result<std::string> docx_to_markdown(std::string_view bytes);
// One section per slide part, in slide-number order: the first paragraph bold, the rest listed.
Result<CountedMarkdown> pptx_to_markdown(std::string_view bytes);
// One table per sheet part, in sheet-number order; rows without any value are left out.
Result<CountedMarkdown> xlsx_to_markdown(std::string_view bytes);

}  // namespace harlum
