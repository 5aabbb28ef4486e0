/*
 * Ranks the passages of the notes index against a question by the dot product of their vectors,
 * and has a chat model answer from the best ones. A search takes the shared index snapshot, embeds
 * the query with the backend recorded in it, scores each chunk and sorts only as many as were
 * asked for. Asking first tries to refresh the index, then searches, favours an optional scope
 * note, and passes the numbered passages to the model. Both operations are registered as
 * asynchronous commands at the end.
 */
#include "notes/semantic.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "app/app.hpp"
#include "app/command.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "engines/chat.hpp"
#include "notes/index.hpp"
#include "notes/notes.hpp"
#include "notes/search_index.hpp"

namespace harlum::notes {

void to_json(Json& j, const SearchHit& h) {
    j = Json{{"rel", h.rel}, {"title", h.title}, {"text", h.text}};
    // JSON has no NaN or infinity, so such a score is written as null.
    j["score"] = std::isfinite(h.score) ? Json(h.score) : Json(nullptr);
}

void to_json(Json& j, const AskAnswer& a) {
    j = Json{{"answer", a.answer}, {"sources", a.sources}, {"steps", a.steps}};
}

namespace {

// Each chunk's score is its own sum in increasing i; eight chunks of the same length are summed
// side by side, so that no sum waits for the one before it to finish an addition.
std::vector<float> score_chunks(const SearchIndex& index, std::span<const float> q) {
    constexpr std::size_t kSide = 8;
    std::vector<float> scores(index.size(), 0.0f);
    auto one = [&](std::size_t c) {
        auto vec = index.vec(c);
        // Vectors of unequal length are compared over their common prefix, so neither is read past
        // its end.
        std::size_t n = std::min(vec.size(), q.size());
        float score = 0.0f;
        for (std::size_t i = 0; i < n; ++i) score += vec[i] * q[i];
        scores[c] = score;
    };
    std::size_t c = 0;
    for (; c + kSide <= index.size(); c += kSide) {
        const float* v[kSide];
        std::size_t n = std::min(index.vec(c).size(), q.size());
        bool same = true;
        for (std::size_t g = 0; g < kSide; ++g) {
            v[g] = index.vec(c + g).data();
            // The joint loop reads n floats from all eight vectors, so a group with differing
            // usable lengths must go one by one.
            same = same && std::min(index.vec(c + g).size(), q.size()) == n;
        }
        if (!same) {
            for (std::size_t g = 0; g < kSide; ++g) one(c + g);
            continue;
        }
        float sum[kSide] = {};
        for (std::size_t i = 0; i < n; ++i) {
            float qi = q[i];
            for (std::size_t g = 0; g < kSide; ++g) sum[g] += v[g][i] * qi;
        }
        for (std::size_t g = 0; g < kSide; ++g) scores[c + g] = sum[g];
    }
    // The remainder that fills no group: with 19 chunks the loop above takes 0 to 15 and this one
    // 16 to 18.
    for (; c < index.size(); ++c) one(c);
    return scores;
}

}  // namespace

Result<std::vector<SearchHit>> search_notes_index(App& app, std::string_view query, std::uint64_t k) {
    if (text::trim(query).empty() || k == 0) return std::vector<SearchHit>{};
    // Holding the shared pointer keeps the index alive for the views below, even if another search
    // replaces the cached one meanwhile.
    auto held = TRY(current_search_index(app));
    const SearchIndex& index = *held;
    if (index.size() == 0) return std::vector<SearchHit>{};
    auto vectors = TRY(compute_embeddings(app, index.backend, {std::string(query)}));
    if (vectors.empty()) return fail("the embedder gave no vector for the question");
    const Vector& q = vectors.front();
    std::vector<float> scores = score_chunks(index, q);
    // Only the best k are put in order. Equal scores keep the index order, and a NaN, which
    // compares false both ways and would break the ordering, goes last.
    std::vector<std::size_t> order(scores.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto first = [&](std::size_t a, std::size_t b) {
        bool an = std::isnan(scores[a]), bn = std::isnan(scores[b]);
        if (an != bn) return bn;
        if (!an && scores[a] != scores[b]) return scores[a] > scores[b];
        // partial_sort is not stable, so the index order of equal scores has to come from this
        // comparison.
        return a < b;
    };
    // The minimum is taken while still unsigned, so a huge k cannot turn negative in the cast.
    auto kept = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(k, order.size()));
    std::partial_sort(order.begin(), order.begin() + kept, order.end(), first);
    std::vector<SearchHit> hits;
    hits.reserve(static_cast<std::size_t>(kept));
    for (auto i : std::span(order).first(static_cast<std::size_t>(kept)))
        hits.push_back(SearchHit{std::string(index.rel(i)), std::string(index.title(i)), std::string(index.text(i)), scores[i]});
    return hits;
}

// Numbers start at 1, so source [n] in the prompt is element n - 1 of the hits.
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
    // A failed update is only logged; the question then goes to whatever index can still be read.
    if (auto updated = update_notes_index(app); !updated)
        log::warn("notes", "the index could not be brought up to date before a question: {}", updated.error().message);
    result.steps.push_back("indexed");
    // One more than the five kept below: a scope note ranked sixth is still found, moves to the
    // front and pushes out the former fifth.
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
                // The scope note had no passage among the hits, so its opening stands in as the
                // first source, where the cut to five cannot drop it.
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
    // Moved only now, because the prompt above was built from the same hits in the same order.
    result.sources = std::move(hits);
    return result;
}

}  // namespace harlum::notes

using namespace harlum;
using namespace harlum::notes;

HARLUM_MODULE(notes_semantic) {
    reg.command(make_command("notes_semantic_search", Mode::Async, {"query", "k"},
                             [](App& app, std::string query, std::optional<std::uint64_t> k) {
                                 // The default applies only when k is absent; an explicit 0 gives
                                 // an empty list.
                                 return search_notes_index(app, query, k.value_or(kDefaultSearchHits));
                             }));
    reg.command(make_command("notes_ask", Mode::Async, {"requestId", "model", "question", "scopeRel"},
                             [](App& app, std::string id, std::string model, std::string question, std::optional<std::string> scope) {
                                 return ask_notes(app, id, model, question, scope);
                             }));
}
