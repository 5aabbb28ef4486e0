#include "notes/search.hpp"

#include <algorithm>

#include "core/app.hpp"
#include "core/registry.hpp"
#include "notes/listing.hpp"
#include "notes/note_file.hpp"
#include "notes/unicode.hpp"
#include "notes/vault.hpp"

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
    std::vector<fs::path> paths;
    collect_note_files(root, paths);

    std::vector<NoteHit> hits;
    for (const auto& path : paths) {
        auto content = read_utf8_file(path);
        if (!content) continue;
        auto lower = text::to_lower(*content);
        size_t score = 0;
        bool all = true;
        for (auto word : words) {
            size_t n = count_occurrences(lower, word);
            if (n == 0) {
                all = false;
                break;
            }
            score += n;
        }
        if (!all) continue;
        auto parsed = parse_front_matter(*content);
        auto title = note_title(parsed.front_matter, parsed.body, path);
        if (text::to_lower(title).find(query) != std::string::npos) score += 5;
        size_t first = lower.find(words.front());
        size_t source_byte = text::source_offset_of_lowered(*content, first);
        size_t hit_char = text::char_count(std::string_view(*content).substr(0, source_byte));
        hits.push_back({vault_relative_path(path), std::move(title), snippet_around(*content, hit_char),
                        static_cast<float>(score)});
    }
    std::stable_sort(hits.begin(), hits.end(), [](const NoteHit& a, const NoteHit& b) { return a.score > b.score; });
    if (hits.size() > limit) hits.resize(limit);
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
