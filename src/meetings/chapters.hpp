#pragma once
// Chapters of a recording: the language model marks topic changes in time-stamped lines.
#include <optional>
#include <string>
#include <string_view>

#include "base/json_fwd.hpp"
#include "base/result.hpp"

namespace harlum {

class App;

// "[mm:ss]", "h:mm:ss" or plain seconds; nullopt when a piece is not a number or there are
// more than three pieces. The value may be infinite or NaN ("inf").
std::optional<double> parse_chapter_start(std::string_view start);

// The usable chapters of a model reply, {start, title}, sorted by start (stable; null first).
Json chapters_from_reply(std::string_view reply);

Result<Json> meeting_chapters(App& app, const std::string& request_id, const std::string& model, std::string_view lines);

}  // namespace harlum
