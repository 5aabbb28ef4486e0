#pragma once
// The figures and the recent items of the home view, computed afresh from the disk at each call.
#include <cstdint>
#include <optional>
#include <string>

#include "base/json_fwd.hpp"

namespace harlum {

class App;

struct HomeStats {
    std::uint64_t dictations = 0;
    std::uint64_t words = 0;
    std::uint64_t words_today = 0;
    std::uint64_t notes = 0;
    std::uint64_t packs_mb = 0;
    bool engine_loaded = false;
};
void to_json(Json& j, const HomeStats& s);

// Everything but `engine_loaded`, which needs the application state.
HomeStats home_figures();
// At most `limit` (6 when absent) recordings, attachments and notes, newest first.
Json home_recent(std::optional<std::uint64_t> limit);

}  // namespace harlum
