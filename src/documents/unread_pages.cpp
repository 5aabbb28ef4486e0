#include "documents/unread_pages.hpp"

#include <algorithm>
#include <string_view>

namespace harlum {

// A page that could not be read in its allowance of time or memory is that page's trouble as well.
bool is_page_failure(const Error& error) { return error.is(ErrorKind::invalid_input) || error.is(ErrorKind::too_large); }

UnreadPage unread_page(std::int64_t page, const Error& error) {
    constexpr std::string_view kLead = "ocr failed: ";
    std::string_view reason = error.message;
    if (reason.starts_with(kLead)) reason.remove_prefix(kLead.size());
    // What is wrong, without the advice after it: the note may name several pages.
    if (auto advice = reason.find("; "); advice != std::string_view::npos) reason = reason.substr(0, advice);
    return UnreadPage{page, std::string(reason)};
}

std::string unread_pages_text(const std::vector<UnreadPage>& pages, std::string_view file) {
    std::vector<std::pair<std::string, std::vector<std::int64_t>>> by_reason;
    for (const auto& page : pages) {
        auto it = std::find_if(by_reason.begin(), by_reason.end(), [&](const auto& r) { return r.first == page.reason; });
        if (it == by_reason.end()) it = by_reason.insert(by_reason.end(), {page.reason, {}});
        it->second.push_back(page.page);
    }
    std::string text;
    for (const auto& [reason, numbers] : by_reason) {
        if (!text.empty()) text += "; ";
        text += numbers.size() == 1 ? "page " : "pages ";
        for (size_t i = 0; i < numbers.size(); ++i) text += (i ? ", " : "") + std::to_string(numbers[i]);
        if (!file.empty()) text += " of " + std::string(file);
        text += " could not be read";
        if (!reason.empty()) text += ": " + reason;
    }
    return text;
}

}  // namespace harlum
