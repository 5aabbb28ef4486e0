#pragma once
// Word, PowerPoint and Excel files (Office Open XML) as markdown, from the file's bytes in memory.
// Each part is streamed through an XML event reader in one pass; see office_package.hpp for the
// caps that keep a hostile file from exhausting memory. The markdown is held to `max_bytes`,
// charged as it is produced: a document that would give more fails with the kind too_large
// before the text takes the memory. The helper reads Office files (`office-markdown`), under the
// limits of every reader, so that no file can take the application down with it.
#include <cstddef>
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
Result<std::string> docx_to_markdown(std::string_view bytes, std::size_t max_bytes);
// One section per slide part, in slide-number order: the first paragraph bold, the rest listed.
Result<CountedMarkdown> pptx_to_markdown(std::string_view bytes, std::size_t max_bytes);
// One table per sheet part, in sheet-number order; rows without any value are left out.
Result<CountedMarkdown> xlsx_to_markdown(std::string_view bytes, std::size_t max_bytes);

}  // namespace harlum
