#include "notes/embed.hpp"

#include <onnxruntime_c_api.h>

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
#include "engines/packs.hpp"
#include "notes/tokenizer.hpp"

namespace harlum::notes {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kIdleLife = std::chrono::seconds(120);

// Turns a status into an error (releasing it), or nothing.
std::optional<Error> ort_error(const OrtApi* api, OrtStatus* status) {
    if (!status) return std::nullopt;
    Error e{api->GetErrorMessage(status)};
    api->ReleaseStatus(status);
    return e;
}
#define ORT_TRY(api, call)                                              \
    do {                                                                \
        if (auto e_ = ort_error(api, (call))) return std::unexpected(*e_); \
    } while (0)

// A pack's opened model: the session, its declared input names and its first output's name.
struct Session {
    const OrtApi* api = nullptr;
    OrtSession* session = nullptr;
    std::vector<std::string> inputs;
    std::string output;
    Tokenizer tokenizer;
    std::atomic<Clock::rep> last_used{0};  // ticks of Clock

    void touch() { last_used = Clock::now().time_since_epoch().count(); }
    bool idle_since(Clock::time_point now) const { return now - Clock::time_point(Clock::duration(last_used.load())) >= kIdleLife; }

    Session(const OrtApi* a, Tokenizer t) : api(a), tokenizer(std::move(t)) {}
    ~Session() {
        if (session) api->ReleaseSession(session);
    }
};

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
    bool sweep_planned = false;
};
// Never destroyed: a sweep may run on a pool thread while the process ends.
Cache& cache() {
    static Cache* c = new Cache;
    return *c;
}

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
        cache().sweep_planned = again;
    }
    if (again) Runtime::get().run_after(std::chrono::duration_cast<std::chrono::milliseconds>(kIdleLife), sweep);
}

Result<std::string> input_or_output_name(const OrtApi* api, OrtSession* s, size_t i, bool input) {
    OrtAllocator* alloc = nullptr;
    ORT_TRY(api, api->GetAllocatorWithDefaultOptions(&alloc));
    char* name = nullptr;
    ORT_TRY(api, input ? api->SessionGetInputName(s, i, alloc, &name) : api->SessionGetOutputName(s, i, alloc, &name));
    std::string out = name;
    alloc->Free(alloc, name);
    return out;
}

Result<std::shared_ptr<Session>> open_session(const OnnxRuntime& ort, const fs::path& model, const fs::path& tokenizer_file) {
    const OrtApi* api = ort.api;
    auto tokenizer = TRY(Tokenizer::from_file(tokenizer_file));
    tokenizer.set_truncation(kMaxEmbedTokens);
    auto s = std::make_shared<Session>(api, std::move(tokenizer));
    OrtSessionOptions* options = nullptr;
    ORT_TRY(api, api->CreateSessionOptions(&options));
    std::unique_ptr<OrtSessionOptions, void (*)(OrtSessionOptions*)> hold(options, api->ReleaseSessionOptions);
    ORT_TRY(api, api->SetSessionGraphOptimizationLevel(options, ORT_ENABLE_ALL));
    ORT_TRY(api, api->SetIntraOpNumThreads(options, 4));
    ORT_TRY(api, api->CreateSession(ort.env, model.c_str(), options, &s->session));
    size_t count = 0;
    ORT_TRY(api, api->SessionGetInputCount(s->session, &count));
    for (size_t i = 0; i < count; ++i) s->inputs.push_back(TRY(input_or_output_name(api, s->session, i, true)));
    ORT_TRY(api, api->SessionGetOutputCount(s->session, &count));
    if (count == 0) return fail("the embedding model declares no output");
    s->output = TRY(input_or_output_name(api, s->session, 0, false));
    return s;
}

// The kept session for these files, or a new one (kept when the files have not changed meanwhile).
Result<std::shared_ptr<Session>> session_for(const OnnxRuntime& ort, const fs::path& model, const fs::path& tokenizer) {
    std::error_code e1, e2;
    CacheKey key{model.string(), tokenizer.string(), fs::last_write_time(model, e1), fs::last_write_time(tokenizer, e2)};
    {
        std::lock_guard lock(cache().mutex);
        auto it = cache().entries.find(key.model);
        if (it != cache().entries.end() && it->second.first == key && !e1 && !e2) {
            it->second.second->touch();
            return it->second.second;
        }
    }
    auto s = TRY(open_session(ort, model, tokenizer));
    s->touch();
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

std::string element_type_name(ONNXTensorElementDataType t) {
    switch (t) {
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16: return "float16";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16: return "bfloat16";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: return "double";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: return "int64";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: return "int32";
        default: return "element type " + std::to_string(static_cast<int>(t));
    }
}

std::string shape_text(const std::vector<int64_t>& dims) {
    std::string out = "[";
    for (size_t i = 0; i < dims.size(); ++i) out += (i ? ", " : "") + std::to_string(dims[i]);
    return out + "]";
}

Result<Vector> run_one(const OnnxRuntime& ort, Session& s, std::string_view text) {
    const OrtApi* api = ort.api;
    auto enc = TRY(s.tokenizer.encode(text, true));
    const int64_t n = static_cast<int64_t>(enc.ids.size());
    std::vector<int64_t> zeros(enc.ids.size(), 0);
    OrtMemoryInfo* mem = nullptr;
    ORT_TRY(api, api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &mem));
    std::unique_ptr<OrtMemoryInfo, void (*)(OrtMemoryInfo*)> hold_mem(mem, api->ReleaseMemoryInfo);

    std::vector<const char*> names;
    struct Values {
        const OrtApi* api;
        std::vector<OrtValue*> list;
        ~Values() {
            for (auto* v : list) api->ReleaseValue(v);
        }
    } values{api, {}};
    const int64_t shape[2] = {1, n};
    for (const auto& name : s.inputs) {
        std::vector<int64_t>* data = name == "input_ids" ? &enc.ids : name == "attention_mask" ? &enc.attention_mask
                                    : name == "token_type_ids"                              ? &zeros
                                                                                            : nullptr;
        if (!data) continue;
        OrtValue* v = nullptr;
        ORT_TRY(api, api->CreateTensorWithDataAsOrtValue(mem, data->data(), data->size() * sizeof(int64_t), shape, 2,
                                                         ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &v));
        values.list.push_back(v);
        names.push_back(name.c_str());
    }
    const char* output_name = s.output.c_str();
    OrtValue* output = nullptr;
    ORT_TRY(api, api->Run(s.session, nullptr, names.data(), values.list.data(), values.list.size(), &output_name, 1, &output));
    std::unique_ptr<OrtValue, void (*)(OrtValue*)> hold_out(output, api->ReleaseValue);

    OrtTensorTypeAndShapeInfo* info = nullptr;
    ORT_TRY(api, api->GetTensorTypeAndShape(output, &info));
    std::unique_ptr<OrtTensorTypeAndShapeInfo, void (*)(OrtTensorTypeAndShapeInfo*)> hold_info(info, api->ReleaseTensorTypeAndShapeInfo);
    ONNXTensorElementDataType type{};
    ORT_TRY(api, api->GetTensorElementType(info, &type));
    size_t rank = 0, count = 0;
    ORT_TRY(api, api->GetDimensionsCount(info, &rank));
    std::vector<int64_t> dims(rank);
    ORT_TRY(api, api->GetDimensions(info, dims.data(), rank));
    ORT_TRY(api, api->GetTensorShapeElementCount(info, &count));
    if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) return fail("unexpected embedding output type " + element_type_name(type));
    int64_t width = dims.empty() ? 0 : dims.back();
    // An output with a zero dimension elsewhere holds fewer values than its width: never read past it.
    if (width <= 0 || count < static_cast<size_t>(width)) return fail("unexpected embedding output shape " + shape_text(dims));
    float* data = nullptr;
    ORT_TRY(api, api->GetTensorMutableData(output, reinterpret_cast<void**>(&data)));
    Vector v(data, data + width);
    normalize_vector(v);
    return v;
}

Result<fs::path> write_texts_file(const std::vector<std::string>& texts) {
    auto path = TRY(temp_file_path("embed", "json"));
    Json array = Json::array();
    for (const auto& t : texts) array.push_back(t);
    if (auto w = files::write_atomic(path, dump(array)); !w) {
        std::error_code ec;
        fs::remove(path, ec);
        return std::unexpected(w.error());
    }
    return path;
}

Result<Json> ask_helper(App& app, const std::vector<std::string>& texts) {
    auto path = TRY(write_texts_file(texts));
    auto reply = run_native_helper(app, "embed", {"--file", path.string()});
    std::error_code ec;
    fs::remove(path, ec);
    // This system has no built-in sentence embeddings: the way forward is a pack.
    if (!reply && reply.error().message.starts_with("no sentence embedding")) {
        log::info("notes", "system embeddings: {}", reply.error().message);
        return fail(kNoEmbedder);
    }
    return reply;
}

}  // namespace

void normalize_vector(Vector& v) {
    float sum = 0.0f;
    for (float x : v) sum += x * x;
    float norm = std::max(std::sqrt(sum), 1e-6f);
    for (float& x : v) x /= norm;
}

void drop_embedding_sessions() {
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
    for (const char* name : {"model_int8.onnx", "model_quantized.onnx", "model_optimized.onnx", "model.onnx"})
        if ((model_file = find_file_in_dir(folder, name, 0))) break;
    if (!model_file) model_file = best_onnx_file(folder);
    if (!model_file) return fail("no ONNX model in pack " + std::string(model));
    auto tokenizer_file = find_file_in_dir(folder, "tokenizer.json", 0);
    if (!tokenizer_file) return fail("tokenizer.json missing in pack " + std::string(model));
    auto session = TRY(session_for(ort, *model_file, *tokenizer_file));
    std::vector<Vector> out;
    out.reserve(texts.size());
    for (const auto& text : texts) out.push_back(TRY(run_one(ort, *session, text)));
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
    reg.command(make_command("embed_texts", Mode::Async, {"texts"},
                             [](App& app, std::vector<std::string> texts) { return ask_helper(app, texts); }));
    on_pack_removed([](const std::string&) { drop_embedding_sessions(); });
}
