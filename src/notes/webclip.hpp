#pragma once
// Web clipping: a page fetched over http(s), its main content turned into markdown and saved as a
// note with the address and time it was clipped.
//
// User addresses are fetched with care: only http and https (redirects included), at most 10
// redirects, at most 20 MiB of body, and a page on a non-local host may not lead, by redirect or
// by its name's address, to a loopback, link-local or unspecified address. An address the user
// typed that names this computer stays allowed.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "notes/note_file.hpp"

namespace harlum {
class App;
}

namespace harlum::notes {

inline constexpr const char* CLIP_USER_AGENT =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Harlum/0.1";
inline constexpr std::size_t kMaxClipBytes = 20u << 20;

struct FetchedPage {
    std::string body;       // UTF-8, invalid sequences replaced
    std::string final_url;  // after redirects
};

struct FetchOptions {
    // "host:port:address" entries that take the place of name resolution (tests).
    std::vector<std::string> resolve;
};

// "https://" in front unless the address already starts with http:// or https:// (any case).
std::string complete_clip_url(std::string_view url);
Result<FetchedPage> fetch_page(const std::string& url, const FetchOptions& options = {});

// The title between the first "<title" ... ">" and "</title>", trimmed and with the six basic
// entities decoded; the completed address when there is none.
std::string clip_title(std::string_view page, std::string_view completed_url);
// The page without the non-content elements, cut to its article, main or body.
std::string clip_fragment(std::string page);
// Trailing white space off every line, runs of blank lines down to one, every line ended.
std::string clean_markdown(std::string_view markdown);
// "200 OK"-style status text; "<unknown status code>" for a code without a standard phrase.
std::string status_text(long code);

Result<NoteSummary> clip_url_to_note(App& app, const std::string& url, const std::string& folder,
                                     const FetchOptions& options = {});

}  // namespace harlum::notes
