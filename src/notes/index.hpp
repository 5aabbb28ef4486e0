#pragma once
// The notes embedding index: every note of the vault (and every document of the chosen index
// folders) cut into chunks with one vector each, in <vault>/.harlum/index.json. Updates are
// incremental by modification time and rebuild everything when the embedder changes; they are
// serialised (threads and processes) and the file is replaced atomically. An update holds the
// index and the text of the one file being embedded; its work grows with the vault, not with the
// vault times the files that changed.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.hpp"
#include "base/result.hpp"
#include "notes/embed.hpp"

namespace harlum {
class App;
}

namespace harlum::notes {

namespace fs = std::filesystem;

struct Chunk {
    std::string rel;  // vault-relative note path, or "file:" and an absolute path
    std::string title;
    std::string text;
    Vector vec;
};

struct Index {
    std::string backend;
    std::uint64_t dim = 0;
    std::map<std::string, std::uint64_t> mtimes;  // byte order
    std::vector<Chunk> chunks;
};

struct IndexStats {
    std::string backend;
    std::uint64_t notes = 0;
    std::uint64_t chunks = 0;
    std::uint64_t reindexed = 0;
};
void to_json(Json& j, const IndexStats& s);

inline constexpr std::size_t kMaxIndexDocuments = 3000;
inline constexpr std::uintmax_t kMaxIndexDocumentBytes = 31457280;
inline constexpr int kIndexFolderDepth = 3;

Result<fs::path> notes_index_path();
// The stored index, read as a stream whatever its size: nullopt when there is none; a sentence
// saying why when the file cannot be read or is not an index (a repeated member, vectors of
// another length than the rest or than `dim`, a listed note whose passages are missing).
Result<std::optional<Index>> read_notes_index();
// Whether the index contradicts the vault it was made from: a note it lists as indexed, unchanged
// since, whose text gives passages while the index holds none of them (`has_chunks` says which ids
// it holds passages of). An index like that lost its passages and is told as one that cannot be
// read. Notes that give no passage (blank, front matter only), notes changed or gone since, and
// documents (not opened for this) pass.
Result<void> check_listed_notes(const fs::path& root, const std::map<std::string, std::uint64_t>& mtimes,
                                const std::function<bool(const std::string& rel)>& has_chunks);
// The same, where a file that cannot be read is the empty index.
Index load_notes_index();
// Compact, members in their fixed order, floats in their shortest form, non-finite as null.
std::string serialize_index(const Index& index);
Result<Index> parse_index(std::string_view text);

// The serialised index handed on a piece at a time (each piece is gone once handed on).
using IndexOut = std::function<Result<void>(std::string_view piece)>;
Result<void> write_index(const Index& index, const IndexOut& out);
// The index read from an open file a piece at a time. With a sink, every chunk goes to it as it is
// read (what it does not take is dropped) and the answer holds no chunks.
using ChunkSink = std::function<void(Chunk& chunk)>;
Result<Index> read_index_from(int fd, const fs::path& shown, const ChunkSink* sink = nullptr);

std::vector<std::string> chunk_note_text(std::string_view text);
bool is_index_document(const fs::path& path);

// What an update did, counted, so its work can be held to what changed.
struct IndexWork {
    std::uint64_t texts_read = 0;      // notes and documents whose text was taken in to be embedded
    std::uint64_t embed_calls = 0;     // calls to the embedder (one per file with chunks)
    std::uint64_t chunks_visited = 0;  // stored chunks looked at to drop those of changed or gone files
};

Result<IndexStats> update_notes_index(App& app, IndexWork* work = nullptr);

}  // namespace harlum::notes
