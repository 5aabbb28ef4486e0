#pragma once
// Pages of a scan whose picture could not be read. One such page is that page's loss, not its
// document's: the other pages are kept, and the unread ones are named with the reason.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace harlum {

struct UnreadPage {
    std::int64_t page = 0;  // counted from 1
    std::string reason;     // what the recogniser found wrong, without its "ocr failed: " lead and its advice
};

// Whether a failed reading of one page's picture is that page's own (too poor, turned or tilted
// past reading, more work than a page may take), rather than the document's or this computer's (a missing recogniser, a full disk).
bool is_page_failure(const Error& error);

// The page's entry from a failure that is its own.
UnreadPage unread_page(std::int64_t page, const Error& error);

// "page 2 could not be read: <reason>", pages with one reason named together ("pages 2, 5 could
// not be read: …"), reasons joined by "; "; with `file`, "page 2 of <file> could not be read".
// Empty for no pages.
std::string unread_pages_text(const std::vector<UnreadPage>& pages, std::string_view file = {});

}  // namespace harlum
