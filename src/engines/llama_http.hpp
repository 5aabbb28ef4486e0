#pragma once
// The HTTP client of the language-model server (libcurl): a readiness probe and a POST whose
// answer is read as it streams. No time limit: an answer may take as long as the model needs.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace harlum {

inline bool http_ok(long status) { return status >= 200 && status <= 299; }

// GET `url`; the status of the answer. A transport failure is the client's error text.
Result<long> http_get_status(const std::string& url);

// POSTs `body` as JSON, with `Authorization: Bearer <api_key>` when a key is given. For a 2xx
// answer every body chunk goes to `on_chunk` as it arrives; for any other status the body is not
// read. Returns the answer's status.
Result<long> http_post_json_stream(const std::string& url, const std::string& body,
                                   const std::function<void(std::string_view)>& on_chunk,
                                   const std::string& api_key = "");

// The answer of any status passed on as it arrives: `on_head` with the status and content type
// once the head is in, then each body chunk to `on_chunk`, which answers false to end the
// transfer. `cancelled` is asked about once a second (and at every chunk); true ends it too.
struct HttpPassthrough {
    std::function<void(long status, std::optional<std::string> content_type)> on_head;
    std::function<bool(std::string_view chunk)> on_chunk;
    std::function<bool()> cancelled;
};
// The status, or the client's error text. Ending early is not an error.
Result<long> http_post_json_passthrough(const std::string& url, const std::string& body, const std::string& api_key,
                                        const HttpPassthrough& pass);

}  // namespace harlum
