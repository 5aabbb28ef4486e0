#pragma once
// What the page's message handler receives, read without the web view.
#include <string>
#include <string_view>

#include "base/json_fwd.hpp"
#include "base/result.hpp"

namespace harlum {

// The call inside a message the handler received: refused when it lacks the pass (a frame
// inside the page has the handler but not the script that holds the pass) or is not JSON of
// sane depth.
Result<Json> read_page_message(std::string_view text, const std::string& pass);

}  // namespace harlum
