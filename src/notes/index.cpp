#include "notes/index.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>
#include <unordered_set>

#include "app/app.hpp"
#include "app/command.hpp"
#include "app/settings.hpp"
#include "app/vault.hpp"
#include "app/vault_files.hpp"
#include "base/file_lock.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/output_file.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "notes/documents_text.hpp"
#include "notes/front_matter.hpp"
#include "notes/listing.hpp"
#include "notes/note_file.hpp"

namespace harlum::notes {
namespace {

// A note or document met by this update; its text is read only when it changed.
struct Source {
    std::string id;
    std::string title;
    std::string text;
    std::uint64_t mtime = 0;
};

std::uint64_t mtime_of(const fs::path& path) {
    auto t = read_file_times(path);
    return t ? t->modified : 0;
}

bool unchanged(const Index& index, const Source& s) {
    auto m = index.mtimes.find(s.id);
    return m != index.mtimes.end() && m->second == s.mtime;
}

// One pass over the vault and the index folders. Each file is embedded as it is met, so only the
// file at hand has its text in memory; the chunks of the files met again are dropped at the end
// in one pass over the index, keyed by their ids.
class IndexUpdate {
public:
    IndexUpdate(App& app, Index& index, IndexWork& work) : app_(app), index_(index), work_(work) {}

    // Records the file; embeds it when its time differs from the one the index holds. A file met
    // twice (folders that overlap) counts once.
    Result<void> take(Source s) {
        auto [id, added] = met_.insert(s.id);
        if (!added || unchanged(index_, s)) return {};
        auto texts = chunk_note_text(s.text);
        if (!texts.empty()) {
            ++work_.embed_calls;
            auto vectors = TRY(compute_embeddings(app_, index_.backend, texts));
            // A short answer would leave chunks out while the file counts as indexed.
            if (vectors.size() != texts.size())
                return fail("the embedder gave " + std::to_string(vectors.size()) + " vectors for the " +
                            std::to_string(texts.size()) + " passages of " + s.id);
            for (std::size_t i = 0; i < texts.size(); ++i) {
                index_.dim = vectors[i].size();
                fresh_.push_back(Chunk{s.id, s.title, std::move(texts[i]), std::move(vectors[i])});
            }
        }
        redone_.insert(*id);
        index_.mtimes[s.id] = s.mtime;
        return {};
    }

    // Whether the stored time of this id says the file has not changed (a document is then not
    // opened at all).
    bool known(const Source& s) const { return unchanged(index_, s); }

    // Drops what belongs to files not met or embedded again and appends the new chunks after the
    // kept ones, in the order the files were met. Whether the index changed.
    bool finish() {
        auto dropped = std::erase_if(index_.chunks, [&](const Chunk& c) {
            ++work_.chunks_visited;
            return !met_.contains(c.rel) || redone_.contains(c.rel);
        });
        auto forgotten = std::erase_if(index_.mtimes, [&](const auto& m) { return !met_.contains(m.first); });
        index_.chunks.reserve(index_.chunks.size() + fresh_.size());
        std::move(fresh_.begin(), fresh_.end(), std::back_inserter(index_.chunks));
        fresh_.clear();
        return dropped > 0 || forgotten > 0 || !redone_.empty();
    }

    std::uint64_t reindexed() const { return redone_.size(); }

private:
    App& app_;
    Index& index_;
    IndexWork& work_;
    std::unordered_set<std::string> met_;
    std::unordered_set<std::string> redone_;
    std::vector<Chunk> fresh_;
};

Result<void> index_notes(const fs::path& root, IndexUpdate& update, IndexWork& work) {
    std::vector<fs::path> notes;
    collect_note_files(root, notes);
    std::string buffer;
    for (const auto& note : notes) {
        // An unchanged note is still read: one that no longer reads as text leaves the index.
        if (auto read = read_utf8_file_into(note, buffer); !read) {
            log::warn("notes", "left out of the index: {}", read.error().message);
            continue;
        }
        Source s{vault_relative_path(note, root), "", "", mtime_of(note)};
        if (!update.known(s)) {
            auto parsed = parse_note(note, buffer);
            s.title = note_title(parsed.front_matter, parsed.body, note);
            s.text = parsed.body;
            ++work.texts_read;
        }
        TRY_VOID(update.take(std::move(s)));
    }
    return {};
}

Result<void> index_documents(App& app, IndexUpdate& update, IndexWork& work) {
    auto folders = setting_value(app, "index_folders");
    if (!folders || !folders->is_array()) return {};
    for (const auto& f : *folders)
        if (!f.is_string()) return {};  // not a list of strings: no folders at all
    std::size_t budget = kMaxIndexDocuments;
    for (const auto& f : *folders) {
        fs::path top = fs::path(f.get<std::string>()).lexically_normal();
        if (top.empty() || !top.is_absolute()) continue;
        if (!top.has_filename() && top.has_parent_path() && top != top.root_path()) top = top.parent_path();  // "a/b/" counts as "a/b"
        auto top_depth = std::distance(top.begin(), top.end());
        std::vector<fs::path> stack{top};
        while (!stack.empty()) {
            fs::path dir = std::move(stack.back());
            stack.pop_back();
            std::error_code ec;
            fs::directory_iterator it(dir, ec), end;
            for (; !ec && it != end; it.increment(ec)) {
                if (budget == 0) break;
                const fs::path& p = it->path();
                if (is_hidden_name(p.filename())) continue;
                std::error_code type_ec;
                if (it->is_directory(type_ec)) {
                    if (std::distance(p.begin(), p.end()) - top_depth <= kIndexFolderDepth) stack.push_back(p);
                    continue;
                }
                if (!is_index_document(p)) continue;
                std::error_code size_ec;
                auto size = fs::file_size(p, size_ec);
                if (size_ec || size > kMaxIndexDocumentBytes) continue;
                Source s{"file:" + path_text(p), to_valid_utf8(p.filename().native()), "", mtime_of(p)};
                if (!update.known(s)) {
                    auto markdown = read_document_text(app, p);
                    if (!markdown) continue;
                    s.text = std::move(*markdown);
                    ++work.texts_read;
                }
                --budget;
                TRY_VOID(update.take(std::move(s)));
            }
        }
    }
    return {};
}

}  // namespace

void to_json(Json& j, const IndexStats& s) {
    j = Json{{"backend", s.backend}, {"notes", s.notes}, {"chunks", s.chunks}, {"reindexed", s.reindexed}};
}

Result<fs::path> notes_index_path() { return TRY(vault_root()) / ".harlum" / "index.json"; }

bool is_index_document(const fs::path& path) {
    static const std::set<std::string> kinds = {".pdf", ".docx", ".pptx", ".xlsx", ".md", ".txt", ".html", ".htm"};
    return kinds.contains(text::ascii_lower(path.extension().string()));
}

namespace {

// A note id as the walk of the vault makes it: relative, no "." or ".." or hidden part, a note's
// name, no deeper than the walk goes. Other ids are not notes an update meets (it drops them), and
// they name no file to open.
bool walk_shaped(std::string_view rel) {
    if (rel.empty() || rel.starts_with('/') || !is_note_name(fs::path(rel).filename())) return false;
    int parts = 0;
    for (std::size_t start = 0; start <= rel.size();) {
        auto end = std::min(rel.find('/', start), rel.size());
        auto part = rel.substr(start, end - start);
        if (part.empty() || part.starts_with('.') || ++parts > kMaxFolderDepth) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

Result<void> check_listed_notes(const fs::path& root, const std::map<std::string, std::uint64_t>& mtimes,
                                const std::function<bool(const std::string& rel)>& has_chunks) {
    std::string buffer;
    for (const auto& [rel, mtime] : mtimes) {
        if (rel.starts_with("file:") || has_chunks(rel) || !walk_shaped(rel)) continue;
        fs::path note = root / rel;
        if (mtime_of(note) != mtime || !read_utf8_file_into(note, buffer)) continue;
        if (!chunk_note_text(parse_front_matter(buffer).body).empty())
            return fail("it lists " + rel + " as indexed but holds none of its passages");
    }
    return {};
}

Result<std::optional<Index>> read_notes_index() {
    auto path = TRY(notes_index_path());
    auto fd = open_vault_file(path);
    if (!fd && fd.error().is(ErrorKind::not_found)) return std::optional<Index>{};
    if (!fd) return std::unexpected(fd.error());
    struct stat st{};
    if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(ErrorKind::not_regular, "could not read " + path_text(path) + ": it is not a regular file");
    auto index = read_index_from(fd->get(), path);
    if (!index) return fail("the notes index " + path_text(path) + " could not be read: " + index.error().message);
    std::unordered_set<std::string_view> held;
    for (const auto& c : index->chunks) held.insert(c.rel);
    auto listed = check_listed_notes(path.parent_path().parent_path(), index->mtimes,
                                     [&](const std::string& rel) { return held.contains(rel); });
    if (!listed) return fail("the notes index " + path_text(path) + " could not be read: " + listed.error().message);
    return std::optional<Index>(std::move(*index));
}

Index load_notes_index() {
    auto index = read_notes_index();
    if (!index) log::warn("notes", "{}", index.error().message);
    return index && *index ? std::move(**index) : Index{};
}

// The index written through a file beside it, a piece at a time: the text of a large index is
// never held whole.
static Result<void> store_index(const fs::path& path, const Index& index) {
    return fill_vault_file(path, [&](const std::string& out) -> Result<void> {
        files::UniqueFd fd(::open(out.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
        if (!fd) return std::unexpected(files::write_failure(path, errno));
        return write_index(index, [&](std::string_view piece) -> Result<void> {
            while (!piece.empty()) {
                ssize_t n = ::write(fd.get(), piece.data(), piece.size());
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return std::unexpected(files::write_failure(path, errno));
                piece.remove_prefix(static_cast<std::size_t>(n));
            }
            return {};
        });
    });
}

std::vector<std::string> chunk_note_text(std::string_view text) {
    std::vector<std::string> chunks;
    std::string current;
    auto finish_current = [&] {
        auto t = text::trim(current);
        if (!t.empty()) chunks.emplace_back(t);
        current.clear();
    };
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto next = text.find("\n\n", pos);
        std::string_view piece = text.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
        pos = next == std::string_view::npos ? text.size() + 1 : next + 2;
        piece = text::trim(piece);
        if (piece.empty()) continue;
        if (!current.empty() && current.size() + piece.size() > 900) finish_current();
        if (piece.size() < 1401) {
            current.append(piece);
            current += "\n\n";
            continue;
        }
        for (std::size_t cut = 0; cut < piece.size(); cut += 1200) chunks.push_back(to_valid_utf8(piece.substr(cut, 1200)));
    }
    if (!current.empty()) finish_current();
    return chunks;
}

Result<IndexStats> update_notes_index(App& app, IndexWork* work) {
    IndexWork scratch;
    IndexWork& counts = work ? *work : scratch;
    std::string backend = default_embed_model(app);
    auto path = TRY(notes_index_path());
    auto root = TRY(ensure_vault());
    // One update at a time, across threads and processes; the lock file is the index's own, so
    // note saves are never held up by an update that is embedding.
    TRY_VOID(create_folder(path.parent_path()));
    auto folder = TRY(reach_vault_folder(path.parent_path()));
    auto lock = TRY(files::lock_file_for_update_at(path, folder.get(), "index.lock", path.parent_path() / "index.lock"));

    auto read = read_notes_index();
    // One that cannot be read is built again from nothing.
    if (!read) log::warn("notes", "{}; it is built again", read.error().message);
    std::optional<Index> stored = read ? std::move(*read) : std::nullopt;
    // Rewriting a large index costs seconds: it is written only when this update changed it.
    bool changed = !stored || stored->backend != backend;
    Index index = changed ? Index{backend, 0, {}, {}} : std::move(*stored);

    IndexUpdate update(app, index, counts);
    TRY_VOID(index_notes(root, update, counts));
    TRY_VOID(index_documents(app, update, counts));
    changed |= update.finish();
    if (changed) TRY_VOID(store_index(path, index));
    return IndexStats{backend, index.mtimes.size(), index.chunks.size(), update.reindexed()};
}

}  // namespace harlum::notes

using namespace harlum;
using namespace harlum::notes;

HARLUM_MODULE(notes_index) {
    reg.command(make_command("notes_index", Mode::Async, {}, [](App& app) { return update_notes_index(app); }));
}
