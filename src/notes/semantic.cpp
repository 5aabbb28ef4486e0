#include "notes/semantic.hpp"

#include <algorithm>
#include <cmath>

#include "app/app.hpp"
#include "app/command.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "engines/chat.hpp"
#include "notes/index.hpp"
#include "notes/notes.hpp"

namespace harlum::notes {

void to_json(Json& j, const SearchHit& h) {
    j = Json{{"rel", h.rel}, {"title", h.title}, {"text", h.text}};
    j["score"] = std::isfinite(h.score) ? Json(h.score) : Json(nullptr);
}

void to_json(Json& j, const AskAnswer& a) {
    j = Json{{"answer", a.answer}, {"sources", a.sources}, {"steps", a.steps}};
}

Result<std::vector<SearchHit>> search_notes_index(App& app, std::string_view query, std::uint64_t k) {
    if (text::trim(query).empty() || k == 0) return std::vector<SearchHit>{};
    Index index = load_notes_index();
    if (index.chunks.empty()) return std::vector<SearchHit>{};
    auto vectors = TRY(compute_embeddings(app, index.backend, {std::string(query)}));
    if (vectors.empty()) return fail("the embedder gave no vector for the question");
    const Vector& q = vectors.front();
    std::vector<SearchHit> hits;
    hits.reserve(index.chunks.size());
    for (auto& c : index.chunks) {
        float score = 0.0f;
        std::size_t n = std::min(c.vec.size(), q.size());
        for (std::size_t i = 0; i < n; ++i) score += c.vec[i] * q[i];
        hits.push_back(SearchHit{std::move(c.rel), std::move(c.title), std::move(c.text), score});
    }
    // A NaN compares false both ways, which breaks the ordering a sort needs: it goes last.
    std::stable_sort(hits.begin(), hits.end(), [](const SearchHit& a, const SearchHit& b) {
        bool an = std::isnan(a.score), bn = std::isnan(b.score);
        if (an || bn) return !an && bn;
        return a.score > b.score;
    });
    if (hits.size() > k) hits.resize(k);
    return hits;
}

std::string sources_text(const std::vector<SearchHit>& hits) {
    std::string out;
    for (std::size_t i = 0; i < hits.size(); ++i) {
        if (i) out += "\n\n";
        out += "[" + std::to_string(i + 1) + "] " + hits[i].title + " (" + hits[i].rel + ")\n" + hits[i].text;
    }
    return out;
}

Result<AskAnswer> ask_notes(App& app, const std::string& request_id, const std::string& model, const std::string& question,
                            const std::optional<std::string>& scope_rel) {
    AskAnswer result;
    if (auto updated = update_notes_index(app); !updated)
        log::warn("notes", "the index could not be brought up to date before a question: {}", updated.error().message);
    result.steps.push_back("indexed");
    auto hits = TRY(search_notes_index(app, question, 6));
    if (scope_rel && !scope_rel->empty()) {
        const std::string& scope = *scope_rel;
        if (hits.size() >= 2)
            std::stable_partition(hits.begin(), hits.end(), [&](const SearchHit& h) { return h.rel == scope; });
        bool found = std::any_of(hits.begin(), hits.end(), [&](const SearchHit& h) { return h.rel == scope; });
        if (!found) {
            // A path outside the vault fails to read here and is ignored like any unreadable note.
            if (auto note = read_full_note(scope); note && (*note)["body"].is_string()) {
                std::string body = (*note)["body"].get<std::string>();
                hits.insert(hits.begin(), SearchHit{scope, (*note)["title"].get<std::string>(),
                                                    std::string(text::take_chars(body, 2500)), 1.0f});
            }
        }
    }
    if (hits.size() > 5) hits.resize(5);
    result.steps.push_back("searched \u00b7 " + std::to_string(hits.size()) + " sources");
    std::vector<ChatMessage> messages = {
        {"system", kAskSystemPrompt},
        {"user", "Sources:\n\n" + sources_text(hits) + "\n\nQuestion: " + question},
    };
    result.answer = TRY(run_chat(app, request_id, model, std::move(messages), 0.2f));
    result.sources = std::move(hits);
    return result;
}

}  // namespace harlum::notes

using namespace harlum;
using namespace harlum::notes;

HARLUM_MODULE(notes_semantic) {
    reg.command(make_command("notes_semantic_search", Mode::Async, {"query", "k"},
                             [](App& app, std::string query, std::optional<std::uint64_t> k) {
                                 return search_notes_index(app, query, k.value_or(kDefaultSearchHits));
                             }));
    reg.command(make_command("notes_ask", Mode::Async, {"requestId", "model", "question", "scopeRel"},
                             [](App& app, std::string id, std::string model, std::string question, std::optional<std::string> scope) {
                                 return ask_notes(app, id, model, question, scope);
                             }));
}
