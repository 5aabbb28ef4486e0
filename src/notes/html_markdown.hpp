#pragma once
// HTML to GitHub-flavoured markdown, on the gumbo parser. Headings, paragraphs, emphasis, code,
// lists, quotes, tables, links and images become markdown; any other element gives its text;
// scripts, styles and the head give nothing. No raw HTML reaches the output. Link and image
// targets are kept only for http, https, mailto and relative addresses (resolved against
// `base_url` when one is given); any other target leaves just the text.
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace harlum::notes {

Result<std::string> html_to_markdown(std::string_view html, std::string_view base_url);

}  // namespace harlum::notes
