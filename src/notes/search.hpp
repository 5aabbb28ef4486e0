#pragma once
// Word search over the notes: every note holding all query words, ranked by how often they occur
// and whether the title holds the query, with a text window around the first hit.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.hpp"
#include "base/result.hpp"

namespace harlum::notes {

struct NoteHit {
    std::string rel;
    std::string title;
    std::string snippet;
    float score = 0;
};
void to_json(Json& j, const NoteHit& hit);

Result<std::vector<NoteHit>> search_notes(std::string_view query, std::size_t limit = 30);

// The window of 81 characters before and 160 from the character at `hit_char`, line feeds
// turned into spaces, trimmed.
std::string snippet_around(std::string_view text, std::size_t hit_char);

}  // namespace harlum::notes
