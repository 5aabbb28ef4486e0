#include "notes/html_markdown.hpp"

#include <algorithm>
#include <chrono>

#include "app/native_helper.hpp"
#include "base/instrumented.hpp"
#include "base/json.hpp"

namespace harlum::notes {

Result<std::string> html_to_markdown(App& app, std::string_view html, std::string_view base_url) {
    if (html.size() > kMaxHtmlBytes) return fail(ErrorKind::too_large, "the page is too large to read");
    // The base address goes first, on a line of its own: an address may not hold a line break.
    std::string input(base_url.substr(0, std::min(base_url.find_first_of("\r\n"), base_url.size())));
    input += '\n';
    input.append(html);
    // The helper ends itself well before this with "too complex to read"; this only stops a helper
    // that cannot.
    auto deadline = std::chrono::duration_cast<std::chrono::seconds>(
        (std::chrono::seconds(60) + std::chrono::seconds(8 * (html.size() >> 20))) * kInstrumentedSlowdown);
    auto reply = TRY(run_native_helper(app, "html-markdown", {"--max-bytes", std::to_string(kMaxMarkdownBytes)},
                                       HelperInput{std::move(input)}, deadline));
    auto markdown = json_string(reply, "markdown");
    if (!markdown) return fail("the helper gave no markdown for the page");
    // The helper is held to the budget as it writes; one that is not is not believed either.
    if (markdown->size() > kMaxMarkdownBytes) return fail(ErrorKind::too_large, "the page gives too much markdown to read");
    return std::move(*markdown);
}

}  // namespace harlum::notes
