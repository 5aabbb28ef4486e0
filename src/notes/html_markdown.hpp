#pragma once
// HTML to GitHub-flavoured markdown: web clips, web pages in the index and converted documents.
// The page is read by the helper (`trellick html-markdown`), under limits on time and memory that
// hold whatever its markup makes the parser do: a page that runs out of them, nests its elements
// too deep or has too many of them is refused with the kind too_large. Link and image targets are
// kept only for http, https, mailto and relative addresses (resolved against `base_url` when one
// is given); any other target leaves just the text.
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace harlum {
class App;
}

namespace harlum::notes {

Result<std::string> html_to_markdown(App& app, std::string_view html, std::string_view base_url);

}  // namespace harlum::notes
