#pragma once
// HTML to GitHub-flavoured markdown: web clips, web pages in the index and converted documents.
// The page is read by the helper (`trellick html-markdown`), under limits on time and memory that
// hold whatever its markup makes the parser do: a page that runs out of them, nests its elements
// too deep, has too many of them or would give more markdown than kMaxMarkdownBytes is refused
// with the kind too_large. Link and image targets are kept only for http, https, mailto and
// relative addresses (resolved against `base_url` when one is given); any other target leaves
// just the text.
#include <cstddef>
#include <string>
#include <string_view>

#include "app/vault.hpp"
#include "base/result.hpp"

namespace harlum {
class App;
}

namespace harlum::notes {

// The limits of a page read as markdown, all here. The parser's tree takes far more memory than
// the text: larger pages are not handed to it.
inline constexpr std::size_t kMaxHtmlBytes = std::size_t{32} << 20;
// What the helper may write: a page this large read as text is still read whole, while markup
// that multiplies itself (a wide table row padding every row after it, lists indenting each level
// under all before it) is refused as it grows past this, before the output takes the memory.
inline constexpr std::size_t kMaxMarkdownBytes = std::size_t{32} << 20;
// A clip is a note: its markdown, with the front matter and the heading, must fit in one.
static_assert(kMaxMarkdownBytes <= kMaxNoteBytes / 2);

Result<std::string> html_to_markdown(App& app, std::string_view html, std::string_view base_url);

}  // namespace harlum::notes
