#include "notes/note_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "app/vault.hpp"

namespace harlum::notes {
namespace {

std::string_view strip_leading_hashes(std::string_view s) {
    while (s.starts_with('#')) s.remove_prefix(1);
    return s;
}

// A body word "#tag": the rest must start with a letter and hold only letters, digits, "-",
// "/" and "_"; trailing characters that are not letters or digits are dropped.
std::optional<std::string_view> hashtag(std::string_view word) {
    if (!word.starts_with('#')) return std::nullopt;
    auto rest = word.substr(1);
    if (rest.empty()) return std::nullopt;
    size_t i = 0, keep = 0;
    bool first = true;
    while (i < rest.size()) {
        char32_t c = text::next_code_point(rest, i);
        if (first && !text::is_alphabetic(c)) return std::nullopt;
        first = false;
        if (text::is_alphanumeric(c)) keep = i;
        else if (c != '-' && c != '/' && c != '_') return std::nullopt;
    }
    return rest.substr(0, keep);
}

// Why a file could not be read, without its name, and the kind of that.
struct Why {
    std::string text;
    ErrorKind kind = ErrorKind::failed;
};

Why too_large() {
    return {"it is too large to open here: a note holds at most " + std::to_string(kMaxNoteBytes >> 20) + " MiB", ErrorKind::too_large};
}

Error read_error(const fs::path& path, const Why& why) { return Error{"could not read " + path_text(path) + ": " + why.text, why.kind}; }

// Reads the open file `fd` (closed here) whole into `data`, which keeps its capacity between
// calls; on failure, why (the caller names the file).
std::optional<Why> read_open_file(int fd, std::string& data) {
    files::UniqueFd owned(fd);
    struct stat st{};
    if (::fstat(fd, &st) != 0) return Why{files::errno_text(errno)};
    if (S_ISDIR(st.st_mode)) return Why{"it is a folder, not a note"};
    if (!S_ISREG(st.st_mode)) return Why{"it is not a regular file"};
    if (static_cast<std::uint64_t>(st.st_size) > kMaxNoteBytes) return too_large();
    // Read straight into the string, sized from the file (and a byte more, to see whether it
    // grew) so one read usually takes it all.
    data.clear();
    data.resize(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096);
    size_t len = 0;
    while (true) {
        if (len == data.size()) {
            // The file grew while being read.
            if (len > kMaxNoteBytes) return too_large();
            data.resize(std::min(data.size() * 2, kMaxNoteBytes + 1));
        }
        size_t asked = data.size() - len;
        ssize_t n = ::read(fd, data.data() + len, asked);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Why{files::errno_text(errno)};
        }
        len += static_cast<size_t>(n);
        // A file on disk gives less than asked only at its end, so once it has given what its
        // size promised, a short read is the end: no second read to hear it. (Files whose size
        // says nothing, such as those of /proc, are read until a read gives nothing.)
        bool whole = st.st_size > 0 && len >= static_cast<size_t>(st.st_size);
        if (n == 0 || (whole && static_cast<size_t>(n) < asked)) break;
    }
    data.resize(len);
    if (!text::is_valid_utf8(data)) return Why{"it is not valid UTF-8 text"};
    return std::nullopt;
}

Result<void> read_open_file(int fd, const fs::path& path, std::string& data) {
    if (auto why = read_open_file(fd, data)) return std::unexpected(read_error(path, *why));
    return {};
}

Result<void> read_whole(const fs::path& path, std::string& data) {
    // A note of the vault is reached without leaving it: one that leads elsewhere is refused as
    // it is for writing. Other files (a note outside the vault) are read where they are.
    auto root = vault_root();
    if (root && path_is_within(path, *root)) return read_open_file(TRY(open_vault_file(path)).release(), path, data);
    // Non-blocking, so opening a FIFO does not wait for a writer; it is refused when read.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail("could not read " + path_text(path) + ": " + files::errno_text(errno));
    return read_open_file(fd, path, data);
}

}  // namespace

ParsedNote parse_note(const fs::path& path, std::string_view text) {
    auto parsed = parse_front_matter(text);
    if (!parsed.declined.empty()) log::warn("notes", "{} is read without its front matter: {}", path_text(path), parsed.declined);
    return parsed;
}

std::string note_title(const FrontMatter& front_matter, std::string_view body, const fs::path& path) {
    // Shown as the note's name: a mark that turns the text's direction would show it other than
    // it is, and a control character has no place in one line. A title that shows as nothing
    // would be a blank row: the next place a title comes from is asked instead.
    if (auto it = front_matter.find("title"); it != front_matter.end() && it->second.is_string()) {
        auto title = text::without_controls(it->second.get_ref<const std::string&>());
        if (!text::shows_nothing(title)) return title;
    }
    size_t pos = 0;
    std::string_view line;
    for (int n = 0; n < 12 && text::next_line(body, pos, line); ++n) {
        if (!line.starts_with("# ")) continue;
        auto title = std::string(text::trim(text::without_controls(text::trim(line.substr(2)))));
        if (!text::shows_nothing(title)) return title;
        break;
    }
    auto stem = text::without_controls(path.stem().native());
    return text::shows_nothing(stem) ? "Untitled" : stem;
}

std::string note_preview(std::string_view body) {
    return text::joined_lines(body, 180, [](std::string_view raw) {
        auto line = text::trim(raw);
        bool skip = line.empty() || line.starts_with('#') || line.starts_with("![") || line.starts_with("---");
        return skip ? std::string_view() : line;
    });
}

std::vector<std::string> note_tags(const FrontMatter& front_matter, std::string_view body) {
    std::vector<std::string> tags;
    if (auto it = front_matter.find("tags"); it != front_matter.end()) {
        if (it->second.is_string()) {
            for (auto piece : text::split(it->second.get_ref<const std::string&>(), ','))
                tags.emplace_back(strip_leading_hashes(text::trim(piece)));
        } else if (it->second.is_array()) {
            for (const auto& item : it->second)
                if (item.is_string()) tags.emplace_back(strip_leading_hashes(item.get<std::string>()));
        }
    }
    // Only words that begin with "#" matter: jump from one "#" to the next.
    for (size_t at = body.find('#'); at != std::string_view::npos; at = body.find('#', at + 1)) {
        if (at > 0 && !text::is_space(text::code_point_before(body, at))) continue;
        size_t end = text::next_space(body, at);
        if (auto tag = hashtag(body.substr(at, end - at))) tags.emplace_back(*tag);
        at = end == body.size() ? end - 1 : end;
    }
    std::sort(tags.begin(), tags.end());
    tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
    std::erase(tags, std::string());
    return tags;
}

std::uint64_t file_time_seconds(std::optional<std::int64_t> seconds) {
    if (!seconds || *seconds < 0) return 0;
    return static_cast<std::uint64_t>(*seconds);
}

Result<FileTimes> read_file_times(const fs::path& path, bool follow_links) {
    struct statx st{};
    int flags = follow_links ? 0 : AT_SYMLINK_NOFOLLOW;
    if (::statx(AT_FDCWD, path.c_str(), flags, STATX_MTIME | STATX_BTIME, &st) != 0)
        return fail("could not read the details of " + path_text(path) + ": " + files::errno_text(errno));
    FileTimes times;
    if (st.stx_mask & STATX_MTIME) times.modified = file_time_seconds(st.stx_mtime.tv_sec);
    if (st.stx_mask & STATX_BTIME) times.created = file_time_seconds(st.stx_btime.tv_sec);
    return times;
}

Result<std::string> read_utf8_file(const fs::path& path) {
    std::string data;
    TRY_VOID(read_whole(path, data));
    return data;
}

Result<void> read_utf8_file_into(const fs::path& path, std::string& buffer) { return read_whole(path, buffer); }

Result<void> read_utf8_file_at(int dir, const std::string& name, const fs::path& folder, std::string& buffer) {
    int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // A link (or one swapped in since the folder was listed): the vault walk decides where it leads.
    if (fd < 0 && errno == ELOOP) return read_whole(folder / name, buffer);
    if (fd < 0) return fail("could not read " + path_text(folder / name) + ": " + files::errno_text(errno));
    // The path is made only for the message of a note that cannot be read.
    if (auto why = read_open_file(fd, buffer)) return std::unexpected(read_error(folder / name, *why));
    return {};
}

void to_json(Json& j, const NoteSummary& s) {
    j = Json::object();
    j["rel"] = s.rel;
    j["path"] = s.path;
    j["title"] = s.title;
    j["folder"] = s.folder;
    j["modified"] = s.modified;
    j["created"] = s.created;
    j["words"] = s.words;
    j["preview"] = s.preview;
    j["tags"] = s.tags;
    j["pinned"] = s.pinned;
    if (s.too_large) j["too_large"] = true;
}

Result<NoteSummary> summarize_note(const fs::path& path, std::string_view content, const std::vector<std::string>& pinned,
                                   const fs::path& root) {
    auto parsed = parse_note(path, content);
    auto times = TRY(read_file_times(path));
    NoteSummary s;
    s.rel = vault_relative_path(path, root);
    auto slash = s.rel.rfind('/');
    s.folder = slash == std::string::npos ? "" : s.rel.substr(0, slash);
    s.path = path_text(path);
    s.title = note_title(parsed.front_matter, parsed.body, path);
    s.pinned = std::find(pinned.begin(), pinned.end(), s.rel) != pinned.end();
    s.modified = times.modified;
    s.created = times.created;
    s.words = text::count_words(parsed.body);
    s.preview = note_preview(parsed.body);
    s.tags = note_tags(parsed.front_matter, parsed.body);
    return s;
}

Result<NoteSummary> summarize_oversized_note(const fs::path& path, const std::vector<std::string>& pinned, const fs::path& root) {
    auto s = TRY(summarize_note(path, "", pinned, root));
    s.preview = "too large to open here";
    s.too_large = true;
    return s;
}

Result<NoteSummary> build_note_summary(const fs::path& path, const std::vector<std::string>& pinned, const fs::path& root) {
    auto content = TRY(read_utf8_file(path));
    return summarize_note(path, content, pinned, root);
}

Result<NoteSummary> build_note_summary(const fs::path& path, const std::vector<std::string>& pinned) {
    return build_note_summary(path, pinned, TRY(vault_root()));
}

}  // namespace harlum::notes
