/*
 * Gathers the figures and the recent items for the home view and registers the two commands that
 * return them. The figures come from a pass over the dictation history, the note listing and the
 * installed packs; the command then adds whether the engine is loaded. Recent items are collected
 * from two vault folders and the note listing into one vector, sorted by modification time and cut
 * to the limit. A source that cannot be read is skipped, so the remaining ones still give a
 * result.
 */
#include "notes/home.hpp"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

#include "app/app.hpp"
#include "app/command.hpp"
#include "app/vault.hpp"
#include "base/dates.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "engines/catalogue.hpp"
#include "engines/llama_server.hpp"
#include "engines/packs.hpp"
#include "notes/listing.hpp"
#include "notes/note_file.hpp"
#include "speech/history.hpp"

namespace harlum {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kDefaultRecent = 6;
constexpr size_t kNotesConsidered = 40;

// The cast is compared with the original because a time_t narrower than 64 bits would turn a large
// timestamp into another date. Such a value, or one localtime_r rejects, gives no day.
std::optional<std::string> local_day(std::int64_t ts) {
    std::time_t t = static_cast<std::time_t>(ts);
    std::tm tm{};
    if (static_cast<std::int64_t>(t) != ts || !localtime_r(&t, &tm)) return std::nullopt;
    return dates::format(tm, "%Y-%m-%d");
}

void count_history(HomeStats& s) {
    auto path = dictation_history_path();
    if (!path) return;
    auto text = files::read_file(*path);
    if (!text) return;
    // Taken once before the loop, so a count that runs over midnight measures every entry against
    // the same day.
    const auto today = dates::now_text("%Y-%m-%d");
    size_t pos = 0;
    std::string_view line;
    while (text::next_line(*text, pos, line)) {
        auto entry = parse_history_entry(line);
        if (!entry) continue;
        auto words = text::count_words(entry->text);
        s.dictations += 1;
        s.words += words;
        // An entry without a local day matches no date: its words count in the total but not for
        // today.
        if (local_day(entry->ts) == today) s.words_today += words;
    }
}

// A file whose times cannot be read gets 0 and so sorts behind every dated item.
std::uint64_t seconds_of(const fs::path& path) {
    auto times = notes::read_file_times(path);
    return times ? times->modified : 0;
}

struct Item {
    std::uint64_t when;
    Json json;
};

void collect_files(const fs::path& dir, const char* kind, std::vector<Item>& out) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    // A missing folder sets ec at once and adds nothing; an error midway ends the loop and keeps
    // what was already collected.
    for (; !ec && it != end; it.increment(ec)) {
        const auto& e = *it;
        auto name = e.path().filename();
        auto name_text = name.string();
        if (name_text.starts_with(".")) continue;
        auto ext = name.extension().string();
        if (ext == ".srt" || ext == ".stop") continue;
        auto when = seconds_of(e.path());
        // File names may hold arbitrary bytes, while JSON text must be UTF-8, hence the conversion
        // of title and path.
        out.push_back({when, Json{{"kind", kind},
                                  {"title", to_valid_utf8(name.stem().string())},
                                  {"path", to_valid_utf8(e.path().string())},
                                  {"when", when}}});
    }
}

}  // namespace

void to_json(Json& j, const HomeStats& s) {
    j = Json{{"dictations", s.dictations}, {"words", s.words},       {"words_today", s.words_today},
             {"notes", s.notes},           {"packs_mb", s.packs_mb}, {"engine_loaded", s.engine_loaded}};
}

HomeStats home_figures() {
    HomeStats s;
    count_history(s);
    if (auto notes = notes::list_note_summaries("", true)) s.notes = notes->size();
    auto packs = load_catalog();
    for (const auto& pack : *packs)
        if (pack_installed(pack.id)) s.packs_mb += pack.size_mb;
    return s;
}

Json home_recent(std::optional<std::uint64_t> limit) {
    std::vector<Item> items;
    if (auto root = harlum::vault_root()) {
        collect_files(*root / "Recordings", "recording", items);
        collect_files(*root / "Attachments", "file", items);
    }
    if (auto notes = notes::list_note_summaries("", true)) {
        auto n = std::min(notes->size(), kNotesConsidered);
        for (size_t i = 0; i < n; ++i) {
            const auto& s = (*notes)[i];
            items.push_back({s.modified, Json{{"kind", "note"},
                                              {"title", s.title},
                                              {"rel", s.rel},
                                              {"when", s.modified},
                                              {"preview", s.preview}}});
        }
    }
    // Stable, so items with equal times stay in collection order: recordings, attachments, then
    // notes.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.when > b.when; });
    // With 4 items, no limit gives min(6, 4) = 4; a limit of 0 gives an empty array.
    auto keep = std::min<std::uint64_t>(limit.value_or(kDefaultRecent), items.size());
    Json out = Json::array();
    for (std::uint64_t i = 0; i < keep; ++i) out.push_back(std::move(items[i].json));
    return out;
}

}  // namespace harlum

using namespace harlum;

HARLUM_MODULE(home) {
    reg.command(make_command("home_stats", Mode::Async, {}, [](App& app) -> Result<HomeStats> {
        // The file reading in home_figures is finished before the lock is taken.
        auto stats = home_figures();
        // The slot's lock is held only for a look, never while a server loads.
        auto& slot = llama_engine_slot(app);
        std::lock_guard lock(slot.lock());
        stats.engine_loaded = slot.value() != nullptr && !slot.value()->loading;
        return stats;
    }));
    reg.command(make_command("home_recent", Mode::Sync, {"limit"},
                             [](App&, std::optional<std::uint64_t> limit) -> Result<Json> { return home_recent(limit); }));
}
