// How many system voices espeak-ng offers, counted without loading espeak-ng: its library maps
// some thirty others (audio outputs, codecs, the journal), and the capabilities report needs only
// the number. The count follows the library's own listing (espeak_ListVoices with no filter): the
// data folder it would choose, every non-empty file under voices/ and lang/ (names beginning with
// a dot skipped, at most 348 files taken) that has a "language" line, less the variants, the
// MBROLA voices and those whose first language has priority 0. Its line reading is kept as it is
// (lines of at most 119 bytes, "#" lines and what follows "//" dropped), so that the same files
// give the same number; so is its refusal to list anything when its phoneme data does not load.
//
// Reading some 350 files took most of a `caps` run, so the count is kept in the user's cache
// folder with the modification times of the folders it came from: a package that adds, removes or
// replaces a voice file changes the time of its folder, and the next run counts again.
#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/files.hpp"
#include "commands.hpp"

#ifndef TRELLICK_ESPEAK_DATA
#error "TRELLICK_ESPEAK_DATA names espeak-ng's own data folder"
#endif

namespace trellick {
namespace {

constexpr int kListLimit = 350 - 2;

// The size of a file, -1 for a folder, 0 when it cannot be looked at.
long long file_length(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    if (S_ISDIR(st.st_mode)) return -1;
    return static_cast<long long>(st.st_size);
}

bool is_folder(const std::string& path) { return file_length(path) == -1; }

// ESPEAK_DATA_PATH (its espeak-ng-data sub-folder, else itself), ~/espeak-ng-data, else the
// folder the library was built with.
std::string data_folder() {
    if (const char* env = std::getenv("ESPEAK_DATA_PATH")) {
        std::string inner = std::string(env) + "/espeak-ng-data";
        if (is_folder(inner)) return inner;
        if (is_folder(env)) return env;
    }
    if (const char* home = std::getenv("HOME")) {
        std::string inner = std::string(home) + "/espeak-ng-data";
        if (is_folder(inner)) return inner;
    }
    return TRELLICK_ESPEAK_DATA;
}

bool readable_file(const std::string& path) {
    if (file_length(path) < 0) return false;
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return false;
    std::fclose(in);
    return true;
}

// The library lists no voices when its phoneme data does not load: the four files must be there
// and phondata must begin with the data version it reads (1.48.01) and a sample rate.
bool phoneme_data_loads(const std::string& data) {
    for (const char* name : {"/phontab", "/phonindex", "/phondata", "/intonations"})
        if (!readable_file(data + name)) return false;
    FILE* in = std::fopen((data + "/phondata").c_str(), "rb");
    if (!in) return false;
    unsigned char head[8] = {};
    size_t got = std::fread(head, 1, sizeof head, in);
    std::fclose(in);
    if (got < sizeof head) return false;
    auto word = [&](int at) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(head[at]) | static_cast<std::uint32_t>(head[at + 1]) << 8 |
                                         static_cast<std::uint32_t>(head[at + 2]) << 16 |
                                         static_cast<std::uint32_t>(head[at + 3]) << 24);
    };
    return word(0) == 0x014801 && word(4) > 0;
}

enum class Entry { None, Listed, Hidden };

// A voice file's place in the list: none without a "language" line; hidden for a variant, or a
// first language of priority 0.
Entry read_voice_file(const std::string& path) {
    FILE* in = std::fopen(path.c_str(), "r");
    if (!in) return Entry::None;
    char line[120] = {};
    bool any = false;
    char priority_byte = 0;
    std::string first;
    while (std::fgets(line, sizeof line, in)) {
        if (line[0] == '#') continue;
        int len = static_cast<int>(std::strlen(line));
        while (--len > 0 && std::isspace(static_cast<unsigned char>(line[len]))) line[len] = 0;
        if (char* comment = std::strstr(line, "//")) *comment = 0;
        char* p = line;
        while (*p != 0 && !std::iswspace(static_cast<wint_t>(*p))) ++p;
        if (*p != 0) *p++ = 0;
        if (line[0] == 0 || std::strcmp(line, "language") != 0) continue;
        char language[80] = {};
        int priority = 5;
        std::sscanf(p, "%79s %d", language, &priority);
        if (!any) {
            priority_byte = static_cast<char>(priority);
            first = language;
        }
        any = true;
    }
    std::fclose(in);
    if (!any) return Entry::None;
    return priority_byte != 0 && first != "variant" ? Entry::Listed : Entry::Hidden;
}

struct Listing {
    int files = 0;   // voice files taken, as the library counts them against its limit
    int voices = 0;  // those listed
};

void list_folder(const std::string& folder, size_t prefix, Listing& out) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        if (out.files >= kListLimit) break;
        if (entry->d_name[0] == '.') continue;
        std::string path = folder + "/" + entry->d_name;
        long long length = file_length(path);
        if (length == -1) {
            list_folder(path, prefix, out);
            continue;
        }
        if (length <= 0) continue;
        Entry found = read_voice_file(path);
        if (found == Entry::None) continue;
        ++out.files;
        // The identifier is the path under voices/ or lang/; "mb/…" are MBROLA voices.
        if (found == Entry::Listed && path.compare(prefix, 3, "mb/") != 0) ++out.voices;
    }
    ::closedir(dir);
}

// Each folder the listing walks, with its modification time, one a line: what the cached count
// is good for. Only folders are looked at, never the files in them.
void folder_times(const std::string& folder, std::string& out) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        out += "-\t" + folder + "\n";
        return;
    }
    out += std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + "\t" + folder + "\n";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::string path = folder + "/" + entry->d_name;
        if (entry->d_type == DT_DIR || ((entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) && is_folder(path)))
            folder_times(path, out);
    }
    ::closedir(dir);
}

constexpr std::string_view kCacheHead = "espeak-ng voices 1\n";

std::optional<std::filesystem::path> cache_file() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && *cache == '/') return std::filesystem::path(cache) / "harlum" / "espeak-voices";
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return std::filesystem::path(home) / ".cache" / "harlum" / "espeak-voices";
    return std::nullopt;
}

// The cached count when it was made from folders with these times: "<head><count>\n<times>".
std::optional<int> cached_count(const std::filesystem::path& file, std::string_view times) {
    auto text = harlum::files::read_file(file, 1 << 20);
    if (!text) return std::nullopt;
    std::string_view rest = *text;
    if (!rest.starts_with(kCacheHead)) return std::nullopt;
    rest.remove_prefix(kCacheHead.size());
    size_t nl = rest.find('\n');
    if (nl == std::string_view::npos || rest.substr(nl + 1) != times) return std::nullopt;
    int count = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + nl, count);
    if (ec != std::errc() || end != rest.data() + nl || count < 0) return std::nullopt;
    return count;
}

}  // namespace

int voice_count() {
    std::string data = data_folder();
    if (!phoneme_data_loads(data)) return 0;
    std::string times;
    for (const char* part : {"/voices", "/lang"}) folder_times(data + part, times);
    auto file = cache_file();
    if (file)
        if (auto count = cached_count(*file, times)) return *count;
    Listing listing;
    for (const char* part : {"/voices", "/lang"}) {
        std::string folder = data + part;
        list_folder(folder, folder.size() + 1, listing);
    }
    if (file) {
        // A cache that cannot be written only costs the next run its time.
        std::error_code ec;
        std::filesystem::create_directories(file->parent_path(), ec);
        (void)harlum::files::write_atomic(*file, std::string(kCacheHead) + std::to_string(listing.voices) + "\n" + times, 0600);
    }
    return listing.voices;
}

}  // namespace trellick
