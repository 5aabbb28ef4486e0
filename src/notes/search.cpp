#include "notes/search.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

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

constexpr size_t kTitleBonus = 5;

size_t count_occurrences(std::string_view haystack, std::string_view needle) {
    size_t n = 0, at = 0;
    while ((at = haystack.find(needle, at)) != std::string_view::npos) {
        ++n;
        at += needle.size();
    }
    return n;
}

// text::to_lower_into, with the ASCII of the text lowered eight bytes at a time: nearly all of a
// note is ASCII, and lowering every note is much of a search. Runs of other characters go to
// text::to_lower_into as they are, which lowers them one by one as it would in the whole text;
// the two characters whose lowering looks beyond themselves send the whole text there.
void lower_note(std::string_view s, std::string& out, std::string& run) {
    if (s.find("\xC4\xB0") != std::string_view::npos || s.find("\xCE\xA3") != std::string_view::npos) {
        text::to_lower_into(s, out);
        return;
    }
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    out.resize(s.size());
    size_t i = 0, o = 0;
    while (i < s.size()) {
        if (i + 8 <= s.size()) {
            std::uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            if (!(w & kHigh)) {
                // Per byte b < 0x80, no carries between bytes: the top bit of b + (0x80 - 'A')
                // says b >= 'A', that of b + (0x7F - 'Z') says b > 'Z'.
                std::uint64_t upper = ((w + (0x80 - 'A') * kOnes) ^ (w + (0x7F - 'Z') * kOnes)) & kHigh;
                w |= upper >> 2;  // 0x80 >> 2 is the 0x20 between the two cases
                std::memcpy(out.data() + o, &w, 8);
                i += 8;
                o += 8;
                continue;
            }
        }
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out[o++] = static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
            ++i;
            continue;
        }
        size_t end = i;
        while (end < s.size() && static_cast<unsigned char>(s[end]) >= 0x80) ++end;
        text::to_lower_into(s.substr(i, end - i), run);
        // A lowered character may take more bytes than its capital.
        if (o + run.size() + (s.size() - end) > out.size()) out.resize(o + run.size() + (s.size() - end));
        std::memcpy(out.data() + o, run.data(), run.size());
        o += run.size();
        i = end;
    }
    out.resize(o);
}

// How often the query words occur in the lowered text, all told; nothing when one is missing.
std::optional<size_t> count_words(std::string_view lower, const std::vector<std::string_view>& words) {
    size_t total = 0;
    for (auto word : words) {
        size_t count = count_occurrences(lower, word);
        if (count == 0) return std::nullopt;
        total += count;
    }
    return total;
}

bool title_holds(std::string_view content, const fs::path& path, std::string_view query) {
    auto parsed = parse_note(path, content);
    return text::to_lower(note_title(parsed.front_matter, parsed.body, path)).find(query) != std::string::npos;
}

}  // namespace

HitRanking::HitRanking(size_t limit)
    : limit_(limit),
      floor_(limit == 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity()) {}

bool HitRanking::may_place(float best) const { return !(best < floor_.load(std::memory_order_relaxed)); }

void HitRanking::add(size_t order, float score, fs::path path) {
    std::lock_guard lock(mutex_);
    candidates_.push_back({order, score, std::move(path)});
    if (best_.size() < limit_) {
        best_.push(score);
    } else if (score > best_.top()) {
        best_.pop();
        best_.push(score);
    }
    if (best_.size() == limit_) floor_.store(best_.top(), std::memory_order_relaxed);
}

std::vector<HitRanking::Candidate> HitRanking::take() {
    std::sort(candidates_.begin(), candidates_.end(), [](const Candidate& a, const Candidate& b) {
        return a.score != b.score ? a.score > b.score : a.order < b.order;
    });
    if (candidates_.size() > limit_) candidates_.resize(limit_);
    return std::move(candidates_);
}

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
    // A few threads share the reading, which is most of the work. Each note is opened in the
    // folder the walk holds, not walked to from the vault root again.
    HitRanking ranking(limit);
    size_t walked = 0;
    TRY_VOID(walk_vault_notes(root, [&](const std::vector<NoteEntry>& batch) {
        size_t first = walked;
        walked += batch.size();
        parallel_for(batch.size(), [&] {
            // Each thread keeps its buffers for every note it reads.
            return [&, content = std::string(), lower = std::string(), run = std::string()](size_t n) mutable {
                const auto& note = batch[n];
                if (auto read = read_utf8_file_at(note.dir, note.name, *note.folder, content); !read) {
                    log::warn("notes", "left out of the search: {}", read.error().message);
                    return;
                }
                lower_note(content, lower, run);
                auto counted = count_words(lower, words);
                if (!counted || !ranking.may_place(static_cast<float>(*counted + kTitleBonus))) return;
                auto path = note.path();
                size_t score = *counted + (title_holds(content, path, query) ? kTitleBonus : 0);
                ranking.add(first + n, static_cast<float>(score), std::move(path));
            };
        });
    }));

    // Titles and snippets only for the hits that are answered.
    std::vector<NoteHit> hits;
    std::string content, lower;
    for (const auto& hit : ranking.take()) {
        if (!read_utf8_file_into(hit.path, content)) continue;
        text::to_lower_into(content, lower);
        auto parsed = parse_front_matter(content);
        size_t first = lower.find(words.front());
        size_t hit_char = first == std::string::npos ? 0 : text::source_char_of_lowered(content, lower, first);
        hits.push_back({vault_relative_path(hit.path, root), note_title(parsed.front_matter, parsed.body, hit.path),
                        snippet_around(content, hit_char), hit.score});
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
