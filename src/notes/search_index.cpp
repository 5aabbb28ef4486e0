#include "notes/search_index.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "app/app.hpp"
#include "app/vault.hpp"
#include "app/vault_files.hpp"
#include "base/log.hpp"

namespace harlum::notes {
namespace {

// Each block holds at least this many values, so the blocks stay few and none is reallocated.
constexpr std::size_t kBlockValues = std::size_t{1} << 22;

// What identifies one version of index.json: an update replaces the file by renaming a new one
// over it, so a new version has a new inode (and, should the number come back, new times).
struct FileKey {
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    bool operator==(const FileKey&) const = default;
};

struct SearchCache {
    std::mutex mutex;
    FileKey key;
    std::shared_ptr<const SearchIndex> index;
};

}  // namespace

template <class T>
const T* SearchIndex::Blocks<T>::add(const T* data, std::size_t n) {
    if (blocks.empty() || blocks.back().capacity() - blocks.back().size() < n) {
        blocks.emplace_back();
        blocks.back().reserve(std::max(n, kBlockValues / sizeof(T) * sizeof(float)));
    }
    auto& b = blocks.back();
    const T* at = b.data() + b.size();
    b.insert(b.end(), data, data + n);
    return at;
}

void SearchIndex::add(const Chunk& chunk) {
    if (files_.empty() || files_.back().rel != chunk.rel || files_.back().title != chunk.title)
        files_.push_back(File{chunk.rel, chunk.title});
    entries_.push_back(Entry{floats_.add(chunk.vec.data(), chunk.vec.size()), chars_.add(chunk.text.data(), chunk.text.size()),
                             static_cast<std::uint32_t>(chunk.vec.size()), static_cast<std::uint32_t>(files_.size() - 1),
                             chunk.text.size()});
}

std::size_t SearchIndex::bytes() const {
    std::size_t n = entries_.capacity() * sizeof(Entry) + files_.capacity() * sizeof(File);
    for (const auto& f : files_) n += f.rel.capacity() + f.title.capacity();
    for (const auto& b : floats_.blocks) n += b.capacity() * sizeof(float);
    for (const auto& b : chars_.blocks) n += b.capacity();
    return n;
}

Result<std::shared_ptr<const SearchIndex>> current_search_index(App& app) {
    auto& cache = app.feature_state<SearchCache>();
    auto path = TRY(notes_index_path());
    auto fd = open_vault_file(path);
    if (!fd && fd.error().is(ErrorKind::not_found)) {
        std::lock_guard lock(cache.mutex);
        cache.key = {};
        cache.index.reset();
        return std::make_shared<const SearchIndex>();
    }
    if (!fd) return std::unexpected(fd.error());
    struct stat st{};
    if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(ErrorKind::not_regular, "could not read " + path_text(path) + ": it is not a regular file");
    auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
    FileKey key{path.string(), st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
    {
        std::lock_guard lock(cache.mutex);
        if (cache.index && cache.key == key) return cache.index;
        // Searches under way keep the old one as long as they need it; the cache lets it go now
        // rather than hold two large indexes while the new one is read.
        cache.index.reset();
    }
    // Read without the lock: other searches meanwhile read for themselves.
    auto fresh = std::make_shared<SearchIndex>();
    std::unordered_set<std::string> held;  // the ids that have passages
    ChunkSink sink = [&](Chunk& c) {
        if (fresh->size() == 0 || fresh->rel(fresh->size() - 1) != c.rel) held.insert(c.rel);
        fresh->add(c);
    };
    auto read = read_index_from(fd->get(), path, &sink);
    auto sound = read ? check_listed_notes(path.parent_path().parent_path(), read->mtimes,
                                           [&](const std::string& rel) { return held.contains(rel); })
                      : Result<void>(std::unexpected(read.error()));
    if (!sound) return fail("the notes index " + path_text(path) + " could not be read: " + sound.error().message);
    fresh->backend = std::move(read->backend);
    std::shared_ptr<const SearchIndex> done = std::move(fresh);
    std::lock_guard lock(cache.mutex);
    cache.key = key;
    cache.index = done;
    return done;
}

}  // namespace harlum::notes
