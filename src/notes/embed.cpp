/*
 * Turns texts into unit-length vectors along two paths that compute_embeddings chooses between:
 * the native helper, which gets all texts at once in a JSON file, or an ONNX model run here one
 * text at a time. The ONNX path finds the pack's files, takes a session from a process-wide cache
 * and feeds it token ids. One mutex guards the cache, while work on a session goes on without it
 * through a shared pointer, so dropping an entry does not end a run in progress. The first cached
 * session plans a timed sweep, which plans itself again until the cache is empty.
 */
#include "notes/embed.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include "app/app.hpp"
#include "app/command.hpp"
#include "app/native_helper.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/temp_files.hpp"
#include "engines/install.hpp"
#include "engines/onnx_runtime.hpp"
#include "engines/onnx_session.hpp"
#include "engines/packs.hpp"
#include "notes/tokenizer.hpp"

namespace harlum::notes {
namespace {

using Clock = std::chrono::steady_clock;
// Both the idle age that ends a session and the gap between sweeps, so a session can outlive it:
// last used 10 s after a sweep was planned, it is 110 s idle when that sweep runs, is kept, and
// goes at the next one.
constexpr auto kIdleLife = std::chrono::seconds(120);

// A pack's opened model and its tokenizer.
struct Session {
    std::unique_ptr<OnnxSession> model;
    Tokenizer tokenizer;
    // Atomic because embed_with_onnx touches a session without the cache lock while a sweep may be
    // reading the time.
    std::atomic<Clock::rep> last_used{0};  // ticks of Clock

    void touch() { last_used = Clock::now().time_since_epoch().count(); }
    bool idle_since(Clock::time_point now) const { return now - Clock::time_point(Clock::duration(last_used.load())) >= kIdleLife; }

    Session(std::unique_ptr<OnnxSession> m, Tokenizer t) : model(std::move(m)), tokenizer(std::move(t)) {}
};

// All four fields must match for a kept session to be used again, so a model or tokenizer file
// replaced under the same path leads to a new session.
struct CacheKey {
    std::string model;
    std::string tokenizer;
    fs::file_time_type model_time;
    fs::file_time_type tokenizer_time;
    bool operator==(const CacheKey&) const = default;
};

struct Cache {
    std::mutex mutex;
    std::map<std::string, std::pair<CacheKey, std::shared_ptr<Session>>> entries;  // by model file
    // True while a sweep is queued. It keeps session_for from starting a second chain of sweeps,
    // and is read and written under the mutex.
    bool sweep_planned = false;
};
// Never destroyed: a sweep may run on a pool thread while the process ends.
Cache& cache() {
    static Cache* c = new Cache;
    return *c;
}

// Drops the idle sessions and plans the next sweep if others remain. A dropped session that a
// caller still holds lives on until that caller lets go.
void sweep() {
    std::vector<std::shared_ptr<Session>> dropped;  // released outside the lock
    bool again = false;
    {
        std::lock_guard lock(cache().mutex);
        auto now = Clock::now();
        for (auto it = cache().entries.begin(); it != cache().entries.end();) {
            if (it->second.second->idle_since(now)) {
                dropped.push_back(std::move(it->second.second));
                it = cache().entries.erase(it);
            } else {
                ++it;
            }
        }
        again = !cache().entries.empty();
        // Set under the same lock that found the cache empty or not: a session added right
        // afterwards sees false and plans a sweep itself, so no entry is left without one.
        cache().sweep_planned = again;
    }
    if (again) Runtime::get().run_after(std::chrono::duration_cast<std::chrono::milliseconds>(kIdleLife), sweep);
}

Result<std::shared_ptr<Session>> open_session(const OnnxRuntime& ort, const fs::path& model, const fs::path& tokenizer_file) {
    auto tokenizer = TRY(Tokenizer::from_file(tokenizer_file));
    // Longer texts are cut to this many tokens, so only their beginning shapes the vector.
    tokenizer.set_truncation(kMaxEmbedTokens);
    auto opened = TRY(OnnxSession::open(ort, model, 4));
    // run_one asks for the first output by front(), which needs at least one to exist.
    if (opened->outputs().empty()) return fail("the embedding model declares no output");
    return std::make_shared<Session>(std::move(opened), std::move(tokenizer));
}

// The kept session for these files, or a new one (kept when the files have not changed meanwhile).
Result<std::shared_ptr<Session>> session_for(const OnnxRuntime& ort, const fs::path& model, const fs::path& tokenizer) {
    std::error_code e1, e2;
    // The times are read before the files are opened. If a file changes during opening, the
    // session is stored under the old time, and the next call finds a mismatch and opens it again.
    // A time that cannot be read rules out reuse.
    CacheKey key{model.string(), tokenizer.string(), fs::last_write_time(model, e1), fs::last_write_time(tokenizer, e2)};
    {
        std::lock_guard lock(cache().mutex);
        auto it = cache().entries.find(key.model);
        if (it != cache().entries.end() && it->second.first == key && !e1 && !e2) {
            it->second.second->touch();
            return it->second.second;
        }
    }
    // Opened without the lock, so a slow load does not hold up users of other models. Two callers
    // may therefore open the same model at once; the later one's session stays in the cache and
    // the earlier caller keeps using its own.
    auto s = TRY(open_session(ort, model, tokenizer));
    s->touch();
    // Outlives the locked block below, so if this was the last reference, the old session is
    // destroyed after the mutex is free.
    std::shared_ptr<Session> replaced;
    bool plan = false;
    {
        std::lock_guard lock(cache().mutex);
        auto& slot = cache().entries[key.model];
        replaced = std::move(slot.second);
        slot = {key, s};
        plan = !cache().sweep_planned;
        cache().sweep_planned = true;
    }
    if (plan) Runtime::get().run_after(std::chrono::duration_cast<std::chrono::milliseconds>(kIdleLife), sweep);
    return s;
}

std::string shape_text(const std::vector<int64_t>& dims) {
    std::string out = "[";
    for (size_t i = 0; i < dims.size(); ++i) out += (i ? ", " : "") + std::to_string(dims[i]);
    return out + "]";
}

// Runs one text as a batch of one, and takes the vector from the front of the model's first
// output.
Result<Vector> run_one(Session& s, std::string_view text) {
    auto enc = TRY(s.tokenizer.encode(text, true));
    // Token type 0 throughout marks the text as a single segment. Like `enc`, this must outlive
    // the run, since the feeds only point to the data.
    std::vector<int64_t> zeros(enc.ids.size(), 0);
    const std::vector<int64_t> shape{1, static_cast<int64_t>(enc.ids.size())};
    std::vector<OnnxFeed> feeds;
    for (const auto& input : s.model->inputs()) {
        const auto& name = input.name;
        const std::vector<int64_t>* data = name == "input_ids"        ? &enc.ids
                                           : name == "attention_mask" ? &enc.attention_mask
                                           : name == "token_type_ids" ? &zeros
                                                                      : nullptr;
        // Only inputs the model declares are fed, so one without token_type_ids is not handed a
        // name it does not know.
        if (data) feeds.push_back({name, shape, data});
    }
    auto outputs = TRY(s.model->run(feeds, {s.model->outputs().front()}));
    const auto& out = outputs.front();
    if (out.type != "float") return fail("unexpected embedding output type " + out.type);
    int64_t width = out.shape.empty() ? 0 : out.shape.back();
    // An output with a zero dimension elsewhere holds fewer values than its width: never read past it.
    if (width <= 0 || out.values.size() < static_cast<size_t>(width))
        return fail("unexpected embedding output shape " + shape_text(out.shape));
    // The first `width` values are the whole vector for a pooled output of shape [1, 384]. For [1,
    // 7, 384] they are the first token's 384 of 2688 values; the other tokens are not averaged in.
    Vector v(out.values.begin(), out.values.begin() + width);
    normalize_vector(v);
    return v;
}

Result<ScratchFile> write_texts_file(const std::vector<std::string>& texts) {
    auto file = TRY(new_scratch_file("embed", "json"));
    Json array = Json::array();
    for (const auto& t : texts) array.push_back(t);
    TRY_VOID(files::write_atomic(file.path(), dump(array)));
    return file;
}

// Passes the texts in a file, whose handle is held until the helper has answered. Only an
// `unavailable` error becomes the hint to get a pack; other errors go back unchanged.
Result<Json> ask_helper(App& app, const std::vector<std::string>& texts) {
    auto file = TRY(write_texts_file(texts));
    auto reply = run_native_helper(app, "embed", {"--file", file.string()});
    // This system has no built-in sentence embeddings: the way forward is a pack.
    if (!reply && reply.error().is(ErrorKind::unavailable)) {
        log::info("notes", "system embeddings: {}", reply.error().message);
        return fail_missing_pack(kSearchPack, kNoEmbedder);
    }
    return reply;
}

}  // namespace

void normalize_vector(Vector& v) {
    float sum = 0.0f;
    for (float x : v) sum += x * x;
    // {3, 4} has norm 5 and becomes {0.6, 0.8}. The lower bound keeps an all-zero vector at zeros
    // instead of dividing by zero.
    float norm = std::max(std::sqrt(sum), 1e-6f);
    for (float& x : v) x /= norm;
}

void drop_embedding_sessions() {
    // Declared before the lock and so destroyed after it: the mutex is released first, then the
    // sessions. `sweep_planned` stays as it is, because a queued sweep still runs, finds the cache
    // empty and clears it.
    std::vector<std::shared_ptr<Session>> dropped;
    std::lock_guard lock(cache().mutex);
    for (auto& [k, e] : cache().entries) dropped.push_back(std::move(e.second));
    cache().entries.clear();
}

std::string default_embed_model(App&) {
    bool engine = pack_installed("engine.sherpa");
    if (engine && pack_installed("model.embed-bge-small")) return "model.embed-bge-small";
    if (engine && pack_installed("model.embed-arctic-xs")) return "model.embed-arctic-xs";
    return kSystemEmbedder;
}

Result<std::vector<Vector>> embed_with_onnx(std::string_view model, const std::vector<std::string>& texts) {
    TRY_VOID(ensure_onnx_runtime());
    const OnnxRuntime& ort = *TRY(onnx_runtime());
    fs::path folder = pack_dir(model);
    std::optional<fs::path> model_file;
    // The first name found wins, so quantized models come before the plain "model.onnx".
    // best_onnx_file is asked only when none of the four is there.
    for (const char* name : {"model_int8.onnx", "model_quantized.onnx", "model_optimized.onnx", "model.onnx"})
        if ((model_file = find_file_in_dir(folder, name, 0))) break;
    if (!model_file) model_file = best_onnx_file(folder);
    if (!model_file) return fail("no ONNX model in pack " + std::string(model));
    auto tokenizer_file = find_file_in_dir(folder, "tokenizer.json", 0);
    if (!tokenizer_file) return fail("tokenizer.json missing in pack " + std::string(model));
    auto session = TRY(session_for(ort, *model_file, *tokenizer_file));
    std::vector<Vector> out;
    out.reserve(texts.size());
    // One failing text fails the whole call, so a successful result has exactly one vector per
    // text, in order.
    for (const auto& text : texts) out.push_back(TRY(run_one(*session, text)));
    // Touched again at the end so that the idle time counts from the end of a long batch, not from
    // its start.
    session->touch();
    return out;
}

Result<std::vector<Vector>> compute_embeddings(App& app, std::string_view model, const std::vector<std::string>& texts) {
    // Command bodies already run on the blocking pool, so the ONNX work runs here directly.
    if (model != kSystemEmbedder) return embed_with_onnx(model, texts);
    auto reply = TRY(ask_helper(app, texts));
    if (!reply.is_object() || !reply.contains("vectors") || !reply["vectors"].is_array()) return fail("no vectors");
    std::vector<Vector> out;
    for (const auto& row : reply["vectors"]) {
        // A row that is not an array still adds an empty vector, so later vectors keep the
        // positions of their rows.
        Vector v;
        if (row.is_array())
            for (const auto& x : row)
                if (x.is_number()) v.push_back(x.get<float>());
        normalize_vector(v);
        out.push_back(std::move(v));
    }
    return out;
}

}  // namespace harlum::notes

using namespace harlum;
using namespace harlum::notes;

HARLUM_MODULE(embed) {
    // Hands back the helper's reply as it came, without the check and scaling that
    // compute_embeddings applies.
    reg.command(make_command("embed_texts", Mode::Async, {"texts"},
                             [](App& app, std::vector<std::string> texts) { return ask_helper(app, texts); }));
    // Any pack's removal drops all sessions, whichever pack they came from; those still needed are
    // opened again on next use.
    on_pack_removed([](const std::string&) { drop_embedding_sessions(); });
}
