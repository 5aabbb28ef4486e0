/*
 * Stores dictations as JSON lines in a file and reads them back for the page. Writing turns an
 * entry into one line and adds it while a lock file is held; listing reads the whole file, skips
 * lines that do not parse as an entry and puts the newest first. The reader accepts an object with
 * named members or an array by position, while the writer produces objects only. No entries are
 * kept in memory between calls, so a listing shows the file as it is at that moment.
 */
#include "speech/history.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <set>
#include <vector>

#include "app/command.hpp"
#include "base/file_lock.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/paths.hpp"
#include "app/registry.hpp"

namespace harlum {

namespace {

constexpr std::uint64_t kDefaultListLimit = 200;

// A 32-bit float as the shortest decimal that reads back as the same float (2.35f is stored as
// 2.35, not 2.3499999046325684). to_chars and from_chars ignore the locale the desktop set.
Json float_json(float value) {
    // JSON cannot express NaN or infinity, so null is written for them.
    if (!std::isfinite(value)) return nullptr;
    char buf[64];
    auto written = std::to_chars(buf, buf + sizeof buf, value);
    double shortest = 0;
    std::from_chars(buf, written.ptr, shortest);
    return shortest;
}

// The array form goes by position: ts, text, engine, pasted, seconds and optionally cleaned. Five
// elements give an entry with `cleaned` false. The types are checked first because get() throws on
// a wrong one.
std::optional<HistoryEntry> entry_from_list(const Json& v) {
    if (v.size() < 5 || v.size() > 6) return std::nullopt;
    if (!v[0].is_number_integer() || !v[1].is_string() || !v[2].is_string() || !v[3].is_boolean() || !v[4].is_number())
        return std::nullopt;
    if (v.size() == 6 && !v[5].is_boolean()) return std::nullopt;
    return HistoryEntry{v[0].get<std::int64_t>(), v[1].get<std::string>(), v[2].get<std::string>(), v[3].get<bool>(),
                        v[4].get<float>(), v.size() == 6 && v[5].get<bool>()};
}

// Members may come in any order and unknown ones are ignored. Only `cleaned` may be absent, which
// counts as false; a wrong type in any of the six rejects the entry.
std::optional<HistoryEntry> entry_from_object(const Json& v) {
    auto member = [&](const char* key) -> const Json* {
        auto it = v.find(key);
        return it == v.end() ? nullptr : &*it;
    };
    const Json *ts = member("ts"), *text = member("text"), *engine = member("engine"), *pasted = member("pasted"),
               *seconds = member("seconds"), *cleaned = member("cleaned");
    if (!ts || !ts->is_number_integer() || !text || !text->is_string() || !engine || !engine->is_string() || !pasted ||
        !pasted->is_boolean() || !seconds || !seconds->is_number())
        return std::nullopt;
    if (cleaned && !cleaned->is_boolean()) return std::nullopt;
    return HistoryEntry{ts->get<std::int64_t>(), text->get<std::string>(), engine->get<std::string>(), pasted->get<bool>(),
                        seconds->get<float>(), cleaned && cleaned->get<bool>()};
}

}  // namespace

Result<std::filesystem::path> dictation_history_path() {
    auto dir = paths::data_dir();
    if (!dir) return fail("The dictation history has no place to live: " + dir.error().message);
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    return *dir / "history.jsonl";
}

Json history_entry_json(const HistoryEntry& e) {
    return Json{{"ts", e.ts},         {"text", e.text},
                {"engine", e.engine}, {"pasted", e.pasted},
                {"seconds", float_json(e.seconds)}, {"cleaned", e.cleaned}};
}

Result<void> append_history_entry(const HistoryEntry& entry) {
    auto path = TRY(dictation_history_path());
    // JSON escapes line breaks inside the text, so the newline added here is what ends the entry.
    std::string line = dump(history_entry_json(entry)) + "\n";
    // Dictations finishing together, in this process or another, add their lines one after the other.
    auto lock = TRY(files::lock_file_for_update(path, path.parent_path() / "history.lock"));
    // Opened for reading as well, because the last byte is checked below; O_APPEND still puts the
    // write at the end.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return fail("could not open the dictation history: " + files::errno_text(errno));
    // A last line cut short (a full disk, a crash) must not swallow this one.
    struct stat st{};
    // Starts as a newline so that an empty file gets no blank first line.
    char last = '\n';
    if (::fstat(fd, &st) == 0 && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
        line.insert(line.begin(), '\n');
    ssize_t n = ::write(fd, line.data(), line.size());
    // Kept now, since close() may change errno before the message is built.
    int err = errno;
    ::close(fd);
    if (n != static_cast<ssize_t>(line.size())) return fail("could not write the dictation history: " + files::errno_text(err));
    return {};
}

std::optional<HistoryEntry> parse_history_entry(std::string_view line) {
    bool duplicate = false;
    std::vector<std::set<std::string>> seen;
    // A member given twice makes the line invalid; the parser alone would keep one of them.
    auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
        // Each open object has its own set of keys. Nested sets are popped again, so at depth 1
        // back() belongs to the outermost object: {"ts":1,"ts":2} is a duplicate, a repeat inside
        // a nested object is not.
        if (event == Json::parse_event_t::object_start) seen.emplace_back();
        else if (event == Json::parse_event_t::object_end && !seen.empty()) seen.pop_back();
        else if (event == Json::parse_event_t::key && depth == 1 && !seen.empty())
            if (!seen.back().insert(parsed.get<std::string>()).second) duplicate = true;
        return true;
    };
    // With exceptions turned off, an empty or malformed line comes back as a discarded value
    // instead of throwing.
    Json v = Json::parse(line.begin(), line.end(), watch, false);
    if (v.is_discarded() || duplicate) return std::nullopt;
    if (v.is_object()) return entry_from_object(v);
    if (v.is_array()) return entry_from_list(v);
    return std::nullopt;
}

Json history_list(std::optional<std::uint64_t> limit) {
    // Without a data folder or a readable file the list stays empty; that is not reported as an
    // error.
    std::vector<HistoryEntry> entries;
    if (auto path = dictation_history_path()) {
        if (auto text = files::read_file(*path)) {
            std::string_view rest = *text;
            while (!rest.empty()) {
                size_t nl = rest.find('\n');
                // Without a newline nl is npos and substr takes all that remains, so an
                // unterminated last line is still read.
                std::string_view line = rest.substr(0, nl);
                rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
                if (line.ends_with('\r')) line.remove_suffix(1);
                if (auto e = parse_history_entry(line)) entries.push_back(std::move(*e));
            }
        }
    }
    std::reverse(entries.begin(), entries.end());
    // With 350 entries, no limit keeps 200, a limit of 500 keeps 350 and a limit of 0 gives an
    // empty array.
    std::uint64_t keep = std::min<std::uint64_t>(limit.value_or(kDefaultListLimit), entries.size());
    Json out = Json::array();
    for (std::uint64_t i = 0; i < keep; ++i) out.push_back(history_entry_json(entries[i]));
    return out;
}

HARLUM_MODULE(history) {
    reg.command(make_command("history_list", Mode::Sync, {"limit"}, [](App&, std::optional<std::uint64_t> limit) -> Result<Json> {
        return history_list(limit);
    }));
    reg.command(make_command("history_clear", Mode::Sync, {}, [](App&) -> Result<void> {
        // A missing file lists as empty, and the next append creates it again.
        if (auto path = dictation_history_path()) {
            std::error_code ec;
            std::filesystem::remove(*path, ec);
        }
        return {};
    }));
}

}  // namespace harlum
