#pragma once
// The HTTP client of the language-model server (libcurl): a readiness probe and a POST whose
// answer is read as it streams. No time limit: an answer may take as long as the model needs.
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace harlum {

struct HttpStatusLine {
    long code = 0;
    std::string reason;  // "Internal Server Error"; may be empty (HTTP/2 has none)
    bool ok() const { return code >= 200 && code <= 299; }
    std::string text() const { return reason.empty() ? std::to_string(code) : std::to_string(code) + " " + reason; }
};

// GET `url`; the status of the answer. A transport failure is the client's error text.
Result<HttpStatusLine> http_get_status(const std::string& url);

// POSTs `body` as JSON. For a 2xx answer every body chunk goes to `on_chunk` as it arrives; for
// any other status the body is not read. Returns the answer's status line.
Result<HttpStatusLine> http_post_json_stream(const std::string& url, const std::string& body,
                                             const std::function<void(std::string_view)>& on_chunk);

}  // namespace harlum
