#pragma once
// The HTTP client of the language-model server (libcurl): a readiness probe and a POST whose
// answer is read as it streams. No time limit: an answer may take as long as the model needs.
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace harlum {

inline bool http_ok(long status) { return status >= 200 && status <= 299; }

// GET `url`; the status of the answer. A transport failure is the client's error text.
Result<long> http_get_status(const std::string& url);

// POSTs `body` as JSON. For a 2xx answer every body chunk goes to `on_chunk` as it arrives; for
// any other status the body is not read. Returns the answer's status.
Result<long> http_post_json_stream(const std::string& url, const std::string& body,
                                   const std::function<void(std::string_view)>& on_chunk);

}  // namespace harlum
