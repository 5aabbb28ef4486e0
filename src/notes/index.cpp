#include "notes/index.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <unordered_set>

#include "app/app.hpp"
#include "app/command.hpp"
#include "app/settings.hpp"
#include "app/vault.hpp"
#include "base/file_lock.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "notes/documents_text.hpp"
#include "notes/listing.hpp"
#include "notes/note_file.hpp"

namespace harlum::notes {
namespace {

void append_float(std::string& out, float v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
}

void append_string(std::string& out, std::string_view s) { out += dump(Json(std::string(s))); }

// A record of this update: a note or document and the text to embed when it changed.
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

void collect_documents(App& app, const Index& index, std::vector<Source>& out) {
    auto folders = setting_value(app, "index_folders");
    if (!folders || !folders->is_array()) return;
    for (const auto& f : *folders)
        if (!f.is_string()) return;  // not a list of strings: no folders at all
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
                if (auto m = index.mtimes.find(s.id); m != index.mtimes.end() && m->second == s.mtime) {
                    out.push_back(std::move(s));
                    --budget;
                    continue;
                }
                auto markdown = read_document_text(app, p);
                if (!markdown) continue;
                s.text = std::move(*markdown);
                out.push_back(std::move(s));
                --budget;
            }
        }
    }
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

std::string serialize_index(const Index& index) {
    std::string out = "{\"backend\":";
    append_string(out, index.backend);
    out += ",\"dim\":" + std::to_string(index.dim) + ",\"mtimes\":{";
    bool first = true;
    for (const auto& [id, t] : index.mtimes) {
        if (!first) out += ',';
        first = false;
        append_string(out, id);
        out += ':' + std::to_string(t);
    }
    out += "},\"chunks\":[";
    for (std::size_t i = 0; i < index.chunks.size(); ++i) {
        const auto& c = index.chunks[i];
        if (i) out += ',';
        out += "{\"rel\":";
        append_string(out, c.rel);
        out += ",\"title\":";
        append_string(out, c.title);
        out += ",\"text\":";
        append_string(out, c.text);
        out += ",\"vec\":[";
        for (std::size_t k = 0; k < c.vec.size(); ++k) {
            if (k) out += ',';
            append_float(out, c.vec[k]);
        }
        out += "]}";
    }
    out += "]}";
    return out;
}

Result<Index> parse_index(std::string_view text) {
    // The library keeps the last of a repeated member silently; a file with one was not ours.
    std::vector<std::set<std::string>> keys;
    bool repeated = false;
    auto callback = [&](int, nlohmann::json::parse_event_t event, Json& parsed) {
        using E = nlohmann::json::parse_event_t;
        if (event == E::object_start) keys.emplace_back();
        else if (event == E::object_end && !keys.empty()) keys.pop_back();
        else if (event == E::key && !keys.empty() && !keys.back().insert(parsed.get<std::string>()).second) repeated = true;
        return true;
    };
    Json doc;
    try {
        doc = Json::parse(text.begin(), text.end(), callback);
    } catch (const std::exception& e) {
        return fail(std::string("the index is not valid JSON: ") + e.what());
    }
    if (repeated) return fail("the index repeats a member");
    auto bad = [] { return fail("the index does not have the expected shape"); };
    if (!doc.is_object() || !doc["backend"].is_string() || !doc["mtimes"].is_object() || !doc["chunks"].is_array()) return bad();
    Index index;
    index.backend = doc["backend"].get<std::string>();
    if (doc.contains("dim") && doc["dim"].is_number_unsigned()) index.dim = doc["dim"].get<std::uint64_t>();
    for (const auto& [id, t] : doc["mtimes"].items()) {
        if (!t.is_number_unsigned()) return bad();
        index.mtimes[id] = t.get<std::uint64_t>();
    }
    for (const auto& c : doc["chunks"]) {
        if (!c.is_object() || !c.contains("rel") || !c["rel"].is_string() || !c.contains("title") || !c["title"].is_string() ||
            !c.contains("text") || !c["text"].is_string() || !c.contains("vec") || !c["vec"].is_array())
            return bad();
        Chunk chunk{c["rel"].get<std::string>(), c["title"].get<std::string>(), c["text"].get<std::string>(), {}};
        chunk.vec.reserve(c["vec"].size());
        for (const auto& x : c["vec"]) {
            if (x.is_null()) chunk.vec.push_back(std::numeric_limits<float>::quiet_NaN());
            else if (x.is_number()) chunk.vec.push_back(x.get<float>());
            else return bad();
        }
        index.chunks.push_back(std::move(chunk));
    }
    return index;
}

// The stored index, or nullopt when it is missing, unreadable or malformed.
static std::optional<Index> read_stored_index() {
    auto path = notes_index_path();
    if (!path) return std::nullopt;
    auto text = read_vault_file(*path, files::kMaxReadBytes);
    if (!text) return std::nullopt;
    auto index = parse_index(*text);
    if (!index) return std::nullopt;
    return std::move(*index);
}

Index load_notes_index() { return read_stored_index().value_or(Index{}); }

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

Result<IndexStats> update_notes_index(App& app) {
    std::string backend = default_embed_model(app);
    auto path = TRY(notes_index_path());
    auto root = TRY(ensure_vault());
    // One update at a time, across threads and processes; the lock file is the index's own, so
    // note saves are never held up by an update that is embedding.
    TRY_VOID(create_folder(path.parent_path()));
    auto folder = TRY(reach_vault_folder(path.parent_path()));
    auto lock = TRY(files::lock_file_for_update_at(path, folder.get(), "index.lock", path.parent_path() / "index.lock"));

    auto stored = read_stored_index();
    // Rewriting a large index costs seconds: it is written only when this update changed it.
    bool changed = !stored || stored->backend != backend;
    Index index = changed ? Index{backend, 0, {}, {}} : std::move(*stored);

    std::vector<Source> sources;
    std::vector<fs::path> notes;
    collect_note_files(root, notes);
    std::string buffer;
    for (const auto& note : notes) {
        if (auto read = read_utf8_file_into(note, buffer); !read) {
            log::warn("notes", "left out of the index: {}", read.error().message);
            continue;
        }
        auto parsed = parse_note(note, buffer);
        sources.push_back(Source{vault_relative_path(note, root), note_title(parsed.front_matter, parsed.body, note),
                                 std::string(parsed.body), mtime_of(note)});
    }
    collect_documents(app, index, sources);

    std::unordered_set<std::string> current;
    for (const auto& s : sources) current.insert(s.id);
    changed |= std::erase_if(index.chunks, [&](const Chunk& c) { return !current.contains(c.rel); }) > 0;
    changed |= std::erase_if(index.mtimes, [&](const auto& m) { return !current.contains(m.first); }) > 0;

    IndexStats stats{backend, 0, 0, 0};
    for (auto& s : sources) {
        if (auto m = index.mtimes.find(s.id); m != index.mtimes.end() && m->second == s.mtime) continue;
        std::erase_if(index.chunks, [&](const Chunk& c) { return c.rel == s.id; });
        auto texts = chunk_note_text(s.text);
        if (!texts.empty()) {
            auto vectors = TRY(compute_embeddings(app, backend, texts));
            // A short answer would leave chunks out while the file counts as indexed.
            if (vectors.size() != texts.size())
                return fail("the embedder gave " + std::to_string(vectors.size()) + " vectors for the " +
                            std::to_string(texts.size()) + " passages of " + s.id);
            for (std::size_t i = 0; i < texts.size(); ++i) {
                index.dim = vectors[i].size();
                index.chunks.push_back(Chunk{s.id, s.title, std::move(texts[i]), std::move(vectors[i])});
            }
        }
        index.mtimes[s.id] = s.mtime;
        ++stats.reindexed;
    }
    if (changed || stats.reindexed > 0) TRY_VOID(write_vault_file(path, serialize_index(index)));
    stats.notes = index.mtimes.size();
    stats.chunks = index.chunks.size();
    return stats;
}

}  // namespace harlum::notes

using namespace harlum;
using namespace harlum::notes;

HARLUM_MODULE(notes_index) {
    reg.command(make_command("notes_index", Mode::Async, {}, [](App& app) { return update_notes_index(app); }));
}
