#pragma once
// Word search over the notes: every note holding all query words, ranked by how often they occur
// and whether the title holds the query, with a text window around the first hit.
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <queue>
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

// The hits that may be answered, gathered from several threads. A note's title is read (its front
// matter parsed) only while the note can still be among the `limit` best: once that many hits
// score at least F, a note that cannot reach F even with the title's points would be answered
// after all of them, so its title does not matter. One that can just reach F may still come
// first: it may lie earlier in the walk than hits that another thread met before it.
class HitRanking {
public:
    struct Candidate {
        std::size_t order;  // in the walk
        float score;
        std::filesystem::path path;
    };

    explicit HitRanking(std::size_t limit);
    // Whether a note that scores at most `best` may still be answered.
    bool may_place(float best) const;
    void add(std::size_t order, float score, std::filesystem::path path);
    // Highest score first, walk order among equals; at most `limit`.
    std::vector<Candidate> take();

private:
    std::size_t limit_;
    std::atomic<float> floor_;
    std::mutex mutex_;
    std::vector<Candidate> candidates_;
    std::priority_queue<float, std::vector<float>, std::greater<float>> best_;  // the `limit` best scores
};

Result<std::vector<NoteHit>> search_notes(std::string_view query, std::size_t limit = 30);

// The window of 81 characters before and 160 from the character at `hit_char`, line feeds
// turned into spaces, trimmed.
std::string snippet_around(std::string_view text, std::size_t hit_char);

}  // namespace harlum::notes
