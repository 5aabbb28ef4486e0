/*
 * Locates pack folders, decides whether a pack counts as installed and finds files inside packs.
 * Install answers live in one process-wide InstalledCache: queries call refresh() first, which
 * drops the answers when a watched folder changed, and a miss goes to read_and_keep() for a look
 * at the disk. The generation number, raised at each drop, tells a reader that worked without the
 * lock whether its answer may still be kept. The file searches share walk_files(), and
 * engine_file() checks the install state before it searches.
 */
#include "engines/packs.hpp"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/chrono.h>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "engines/catalogue.hpp"
#include "base/text.hpp"
#include "platform/folder_changes.hpp"

namespace harlum {
namespace {

// Depths 0 to 6 are read, the starting folder being 0. The cap also ends the walk when a symbolic
// link leads back to a folder above it.
constexpr int kMaxDepth = 7;

// Visits the files under `dir` in listing order, entering folders as they are met; stops when
// `visit` returns true.
bool walk_files(const fs::path& dir, int depth, const std::function<bool(const fs::path&)>& visit) {
    if (depth >= kMaxDepth) return false;
    // A folder that cannot be listed counts as having no files, and the walk goes on with its
    // siblings.
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return false;
    for (; it != end; it.increment(ec)) {
        if (ec) return false;
        const fs::path& path = it->path();
        std::error_code type_ec;
        if (fs::is_directory(path, type_ec)) {  // follows symbolic links
            if (walk_files(path, depth + 1, visit)) return true;
        } else if (visit(path)) {
            return true;
        }
    }
    return false;
}

// The names an argument list requires under "{dir}/": "--x={dir}/a.txt,{dir}/b.txt" needs both.
std::vector<std::string> required_names(const std::vector<std::string>& args) {
    std::vector<std::string> names;
    constexpr std::string_view marker = "{dir}/";
    for (const auto& arg : args) {
        size_t pos = arg.find(marker);
        while (pos != std::string::npos) {
            // In "--x={dir}/a.txt,{dir}/b.txt" the markers are at 4 and 16: the first part, from
            // 10, is "a.txt," and is cut at its comma; the second, from 22, runs to the end. Text
            // between a comma and the next marker is dropped.
            size_t start = pos + marker.size();
            size_t next = arg.find(marker, start);
            std::string_view part(arg.data() + start, (next == std::string::npos ? arg.size() : next) - start);
            auto name = text::trim(part.substr(0, part.find(',')));
            if (!name.empty()) names.emplace_back(name);
            pos = next;
        }
    }
    return names;
}

// A missing snapshots folder sets `ec` and an empty one equals the end iterator: either way the
// model is absent. What a snapshot holds is not checked.
bool hub_model_present(const std::string& repo) {
    auto dir = model_hub_cache_dir(repo);
    if (!dir) return false;
    std::error_code ec;
    fs::directory_iterator it(*dir / "snapshots", ec);
    return !ec && it != fs::directory_iterator();
}

constexpr const char* kNoHomeForPacks =
    "Downloaded packs are kept in your home folder, and none was found: set HOME to it and try again.";

}  // namespace

Result<fs::path> packs_root() {
    auto data = paths::data_dir();
    if (!data) return fail(ErrorKind::unavailable, kNoHomeForPacks);
    return *data / "packs";
}

fs::path pack_dir(std::string_view id) {
    auto root = packs_root();
    return root ? *root / fs::path(std::string(id)) : fs::path();
}

fs::path pack_content_dir(std::string_view id) {
    fs::path dir = pack_dir(id);
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return dir;
    std::optional<fs::path> only;
    int folders = 0;
    for (; it != end; it.increment(ec)) {
        if (ec) return dir;
        std::error_code type_ec;
        if (fs::is_directory(it->path(), type_ec)) {
            ++folders;
            only = it->path();
        }
    }
    // `only` is the last folder met, so it is the sole one just when the count is 1. With bin and
    // lib side by side the count is 2 and the pack folder itself is returned.
    return folders == 1 ? *only : dir;
}

Result<fs::path> model_hub_cache_dir(std::string_view repo) {
    auto hub = paths::model_hub_cache();
    if (!hub) return fail(ErrorKind::unavailable, kNoHomeForPacks);
    std::string name = "models--" + std::string(repo);
    // "org/name" gives "models--org--name".
    text::replace_all(name, "/", "--");
    return *hub / name;
}

namespace {

// The caller passes `content`, so the folder tested here is the same one read_and_keep() watches.
// Without a pack description there is no list of files, and the marker alone decides. A file that
// cannot be examined counts as missing.
bool read_installed(std::string_view id, const std::optional<Pack>& pack, const fs::path& content) {
    std::error_code ec;
    if (!fs::exists(pack_dir(id) / kInstallMarker, ec)) return false;
    if (!pack) return true;
    for (const auto& name : required_names(pack->args))
        if (!fs::exists(content / name, ec)) return false;
    return true;
}

// Answers of pack_installed, kept until a folder they were read from changes: the packs folder
// (packs made or removed), the pack's folder (its marker, its sub-folders), its content folder
// and the folders of the files its arguments name. A model list asks this of every pack at
// every request. Installs and removals change those folders, so the next request sees them.
struct InstalledCache {
    // Guards every member but `seen`, which is read without it.
    std::mutex lock;
    std::unique_ptr<FolderChanges> changes;
    // Set at the first attempt, so a system that gives no watcher is not asked again at each
    // query.
    bool tried = false;
    fs::path root;
    bool root_watched = false;
    // The first refresh() with a watcher makes this 1, which leaves 0 free to mean "not watched"
    // in `seen`.
    std::uint64_t generation = 0;
    // The generation while the packs folder is watched, else 0: installed_generation_seen().
    std::atomic<std::uint64_t> seen{0};
    std::map<std::string, bool, std::less<>> known;

    // Drops every answer when a watched folder changed or the packs folder is another one (a
    // new home folder). With the lock held; nothing here blocks.
    void refresh(const fs::path& current_root) {
        if (!tried) {
            changes = make_folder_changes();
            tried = true;
        }
        // root_watched then stays false, so no answer is kept and each one is read from the disk.
        if (!changes) return;
        bool changed = changes->changed();
        if (!changed && root_watched && current_root == root) return;
        known.clear();
        ++generation;
        // The watches start afresh with the answers: only the root is watched again here, and
        // read_and_keep() adds the other folders as packs are asked for.
        changes->clear();
        root = current_root;
        root_watched = changes->watch(root);
        // Publishes the number to readers that take no lock; pairs with the acquire load in
        // installed_generation_seen().
        seen.store(root_watched ? generation : 0, std::memory_order_release);
    }
};

InstalledCache& installed_cache() {
    // Made on first use; C++ guarantees a single instance even when threads race to be first.
    static InstalledCache cache;
    return cache;
}

// Reads the answer from the disk and keeps it while the folders it was read from are watched.
bool read_and_keep(std::string_view id, const std::optional<Pack>& pack, const fs::path& root) {
    auto& cache = installed_cache();
    // Nothing here watches the model hub, so this answer is not kept and is read anew at each
    // query.
    if (pack && pack->kind == "mlx") return hub_model_present(pack->repo);
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(cache.lock);
        cache.refresh(root);
        if (!cache.root_watched) {
            // No packs folder yet, so nothing is installed; else it cannot be watched.
            std::error_code ec;
            return fs::exists(root, ec) && read_installed(id, pack, pack_content_dir(id));
        }
        generation = cache.generation;
        // Watched before reading, so a change made while reading drops the answer.
        cache.changes->watch(pack_dir(id));
    }
    fs::path content = pack_content_dir(id);
    std::vector<fs::path> folders{content};
    // A required file may be in a sub-folder: when bin/tool comes or goes, it is bin that changes
    // and not the content folder.
    if (pack)
        for (const auto& name : required_names(pack->args)) folders.push_back((content / name).parent_path());
    {
        std::lock_guard lock(cache.lock);
        // Another thread's refresh() has started the watches afresh since the first step, so the
        // answer is returned but not kept.
        if (cache.generation != generation) return read_installed(id, pack, content);
        for (const auto& folder : folders) cache.changes->watch(folder);
    }
    bool installed = read_installed(id, pack, content);
    std::lock_guard lock(cache.lock);
    // Catches a change made during the read. If the generation was 5 and the marker appeared
    // meanwhile, this makes it 6, and the answer is returned without being kept.
    cache.refresh(root);
    if (cache.generation == generation) cache.known.emplace(std::string(id), installed);
    return installed;
}

}  // namespace

bool pack_installed(std::string_view id) {
    auto& cache = installed_cache();
    auto where = packs_root();
    if (!where) return false;
    const fs::path& root = *where;
    {
        std::lock_guard lock(cache.lock);
        cache.refresh(root);
        if (auto it = cache.known.find(id); it != cache.known.end()) return it->second;
    }
    // The catalogue is asked only on a miss.
    return read_and_keep(id, find_pack(id), root);
}

std::set<std::string, std::less<>> installed_packs(const std::vector<Pack>& packs) {
    auto& cache = installed_cache();
    std::set<std::string, std::less<>> installed;
    // Collected under the lock but read after it is released, since read_and_keep() locks the same
    // mutex and would otherwise deadlock. The pointers lead into `packs`.
    std::vector<const Pack*> unknown;
    auto where = packs_root();
    if (!where) return installed;
    const fs::path& root = *where;
    {
        std::lock_guard lock(cache.lock);
        cache.refresh(root);
        std::error_code ec;
        if (!cache.root_watched && !fs::exists(root, ec)) return installed;
        for (const auto& pack : packs) {
            auto it = cache.known.find(pack.id);
            if (it == cache.known.end()) unknown.push_back(&pack);
            else if (it->second) installed.insert(pack.id);
        }
    }
    for (const Pack* pack : unknown)
        if (read_and_keep(pack->id, *pack, root)) installed.insert(pack->id);
    return installed;
}

std::optional<std::uint64_t> installed_generation() {
    auto& cache = installed_cache();
    auto root = packs_root();
    if (!root) return std::nullopt;
    std::lock_guard lock(cache.lock);
    cache.refresh(*root);
    // With an unwatched root each refresh() raises the generation, so the number would say nothing
    // about changes.
    if (!cache.changes || !cache.root_watched) return std::nullopt;
    return cache.generation;
}

std::optional<std::uint64_t> installed_generation_seen() {
    std::uint64_t seen = installed_cache().seen.load(std::memory_order_acquire);
    // 0 stands both before the first refresh() and while the root is not watched.
    if (seen == 0) return std::nullopt;
    return seen;
}

int installed_changes_descriptor() {
    auto& cache = installed_cache();
    auto root = packs_root();
    if (!root) return -1;
    std::lock_guard lock(cache.lock);
    cache.refresh(*root);
    if (!cache.changes) return -1;
    // The duplicate shares the watcher's open file, so both become readable together, yet closing
    // it leaves the cache's own descriptor open. CLOEXEC keeps it out of programs started later. A
    // failed fcntl gives -1, the same answer as no watcher.
    return ::fcntl(cache.changes->descriptor(), F_DUPFD_CLOEXEC, 0);
}

// Call this once the pack's files are in place: when its arguments name no file, the marker alone
// makes it count as installed.
Result<void> write_install_marker(const fs::path& pack_folder) {
    // Cut to whole seconds so that %S prints no fraction; the system clock counts in UTC, as the Z
    // states.
    auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    return files::write_atomic(pack_folder / kInstallMarker, fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", now));
}

namespace {
// `match` sees only the last part of each path, and the first hit ends the walk. A starting depth
// above 0 leaves fewer levels: from 5, only two are read.
std::optional<fs::path> find_first(const fs::path& dir, int depth, const std::function<bool(const std::string&)>& match) {
    std::optional<fs::path> found;
    walk_files(dir, depth, [&](const fs::path& p) {
        if (!match(p.filename().string())) return false;
        found = p;
        return true;
    });
    return found;
}
}  // namespace

std::optional<fs::path> find_file_in_dir(const fs::path& dir, std::string_view name, int depth) {
    return find_first(dir, depth, [&](const std::string& n) { return n == name; });
}

std::optional<fs::path> find_file_where(const fs::path& dir, const std::function<bool(const std::string&)>& match) {
    return find_first(dir, 0, match);
}

std::optional<fs::path> best_onnx_file(const fs::path& dir) {
    std::vector<std::pair<int, fs::path>> found;
    walk_files(dir, 0, [&](const fs::path& p) {
        if (p.extension() != ".onnx") return false;
        auto name = text::ascii_lower(p.filename().string());
        // "model.onnx" gets 2, "model_quantized.onnx" 1 and "model_int8.onnx" 0. The tests run in
        // order, so a name with both "quant" and "int8" gets 0; "uint8" contains "int8" and gets 0
        // too.
        int rank = name.find("int8") != std::string::npos                                           ? 0
                   : name.find("quant") != std::string::npos || name.find("optimized") != std::string::npos ? 1
                                                                                                     : 2;
        found.emplace_back(rank, p);
        // Goes on to the end, as the best name may be met last.
        return false;
    });
    // A plain sort could reorder files of equal rank and lose the listing order.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (found.empty()) return std::nullopt;
    return found.front().second;
}

Result<fs::path> engine_file(std::string_view id, std::string_view name) {
    if (!pack_installed(id))
        return fail_missing_pack(id, "the engine pack '" + std::string(id) + "' is not installed yet");
    // Starts at the pack folder, so files outside the content folder are found too. `name` is
    // compared with file names alone: one with a slash in it matches nothing.
    auto found = find_file_in_dir(pack_dir(id), name, 0);
    if (!found) return fail(std::string(name) + " not found in pack " + std::string(id));
    return *found;
}

std::vector<std::string> expand_pack_args(const std::vector<std::string>& args, const fs::path& dir) {
    auto onnx = best_onnx_file(dir);
    std::string onnx_text = onnx ? onnx->string() : std::string();
    std::vector<std::string> out;
    out.reserve(args.size());
    // Each argument is a copy, edited in place. For a folder /m holding a.onnx, "--model={onnx}"
    // becomes "--model=/m/a.onnx"; without such a file it becomes "--model=".
    for (auto arg : args) {
        text::replace_all(arg, "{dir}", dir.string());
        text::replace_all(arg, "{onnx}", onnx_text);
        out.push_back(std::move(arg));
    }
    return out;
}

}  // namespace harlum
