#pragma once
// Semantic search over the notes index and questions answered from it by a language model,
// citing the passages by number.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.hpp"
#include "base/result.hpp"

namespace harlum {
class App;
}

namespace harlum::notes {

struct SearchHit {
    std::string rel;
    std::string title;
    std::string text;
    float score = 0.0f;
};
void to_json(Json& j, const SearchHit& h);

inline constexpr std::uint64_t kDefaultSearchHits = 8;
inline constexpr const char* kAskSystemPrompt =
    "You answer questions about the user's personal notes. Use only the numbered sources. Cite them inline like [1]. "
    "If the notes do not contain the answer, say so plainly. Be concise.";

// Best first (a score that is not a number last), equal scores in index order; at most k.
Result<std::vector<SearchHit>> search_notes_index(App& app, std::string_view query, std::uint64_t k);

struct AskAnswer {
    std::string answer;
    std::vector<SearchHit> sources;
    std::vector<std::string> steps;
};
void to_json(Json& j, const AskAnswer& a);

Result<AskAnswer> ask_notes(App& app, const std::string& request_id, const std::string& model, const std::string& question,
                            const std::optional<std::string>& scope_rel);

// The "[n] title (rel)\ntext" entries joined by blank lines.
std::string sources_text(const std::vector<SearchHit>& hits);

}  // namespace harlum::notes
