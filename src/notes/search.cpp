#include "notes/search.hpp"

#include <algorithm>

#include "app/app.hpp"
#include "app/command.hpp"
#include "app/registry.hpp"
#include "notes/listing.hpp"
#include "notes/note_file.hpp"
#include "notes/parallel.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "app/vault.hpp"

namespace harlum::notes {
namespace {

size_t count_occurrences(std::string_view haystack, std::string_view needle) {
    size_t n = 0, at = 0;
    while ((at = haystack.find(needle, at)) != std::string_view::npos) {
        ++n;
        at += needle.size();
    }
    return n;
}

// The note's score, or -1 when a query word is missing from it.
float score_note(std::string_view content, std::string& lower, const std::vector<std::string_view>& words,
                 std::string_view query, const fs::path& path) {
    text::to_lower_into(content, lower);
    size_t score = 0;
    for (auto word : words) {
        size_t count = count_occurrences(lower, word);
        if (count == 0) return -1.0f;
        score += count;
    }
    auto parsed = parse_note(path, content);
    if (text::to_lower(note_title(parsed.front_matter, parsed.body, path)).find(query) != std::string::npos) score += 5;
    return static_cast<float>(score);
}

}  // namespace

void to_json(Json& j, const NoteHit& hit) {
    j = Json::object();
    j["rel"] = hit.rel;
    j["title"] = hit.title;
    j["snippet"] = hit.snippet;
    j["score"] = hit.score;
}

std::string snippet_around(std::string_view text, size_t hit_char) {
    size_t from = hit_char > 81 ? hit_char - 81 : 0;
    size_t begin = text::byte_offset_of_char(text, from);
    auto rest = text.substr(begin);
    auto window = std::string(text::take_chars(rest, hit_char + 160 - from));
    std::replace(window.begin(), window.end(), '\n', ' ');
    return std::string(text::trim(window));
}

Result<std::vector<NoteHit>> search_notes(std::string_view raw_query, size_t limit) {
    auto query = text::to_lower(text::trim(raw_query));
    if (query.empty()) return std::vector<NoteHit>{};
    auto words = text::split_whitespace(query);
    auto root = TRY(ensure_vault());
    // Scores in walk order; a few threads share the reading, which is most of the work. Each note
    // is opened in the folder the walk holds, not walked to from the vault root again.
    std::vector<fs::path> paths;
    std::vector<float> scores;
    TRY_VOID(walk_vault_notes(root, [&](const std::vector<NoteEntry>& batch) {
        size_t first = paths.size();
        for (const auto& note : batch) paths.push_back(note.path);
        scores.resize(paths.size(), -1.0f);
        parallel_for(batch.size(), [&] {
            // Each thread keeps its buffers for every note it reads.
            return [&, content = std::string(), lower = std::string()](size_t n) mutable {
                const auto& note = batch[n];
                if (auto read = read_utf8_file_at(note.dir, note.name, note.path, content))
                    scores[first + n] = score_note(content, lower, words, query, note.path);
                else
                    log::warn("notes", "left out of the search: {}", read.error().message);
            };
        });
    }));

    struct Scored {
        size_t note;  // index into paths
        float score;
    };
    std::vector<Scored> scored;
    for (size_t n = 0; n < paths.size(); ++n)
        if (scores[n] >= 0) scored.push_back({n, scores[n]});
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
    if (scored.size() > limit) scored.resize(limit);

    // Titles and snippets only for the hits that are answered.
    std::vector<NoteHit> hits;
    std::string content, lower;
    for (const auto& [n, score] : scored) {
        if (!read_utf8_file_into(paths[n], content)) continue;
        text::to_lower_into(content, lower);
        auto parsed = parse_front_matter(content);
        size_t first = lower.find(words.front());
        size_t hit_char = first == std::string::npos ? 0 : text::source_char_of_lowered(content, lower, first);
        hits.push_back({vault_relative_path(paths[n], root), note_title(parsed.front_matter, parsed.body, paths[n]),
                        snippet_around(content, hit_char), score});
    }
    return hits;
}

}  // namespace harlum::notes

HARLUM_MODULE(notes_search) {
    using namespace harlum;
    reg.command(make_command("notes_search", Mode::Sync, {"query", "limit"},
                             [](App&, std::string query, std::optional<std::uint64_t> limit) {
                                 return notes::search_notes(query, limit.value_or(30));
                             }));
}
