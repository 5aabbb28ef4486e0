/*
 * Opens ONNX models through the ONNX Runtime C API and runs them, handing outputs back as 32-bit
 * floats where the element type allows. open() builds the session and reads the declared inputs
 * and outputs once; run_in_place() then wraps the caller's buffers as tensors, runs the model and
 * has read_output() build one view per output. Those views are good only while the returned
 * OnnxRunOutputs lives, so run() copies them into plain vectors. Options, tensors and the session
 * get an owner soon after they are made, so an early return through TRY releases them.
 */
#include "engines/onnx_session.hpp"

#include <onnxruntime_c_api.h>

#include "engines/onnx_runtime.hpp"

namespace harlum {
namespace {

// The deleter is a plain function pointer because the release functions come from the API table at
// run time.
template <class T>
using Holder = std::unique_ptr<T, void (*)(T*)>;

// A type not listed keeps its number in the text: uint8, which read_output() can convert, is still
// reported as "element type 2".
std::string type_name(ONNXTensorElementDataType t) {
    switch (t) {
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: return "float";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16: return "float16";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16: return "bfloat16";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: return "double";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: return "int64";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: return "int32";
        default: return "element type " + std::to_string(static_cast<int>(t));
    }
}

Result<std::string> io_name(const OrtApi* api, OrtSession* s, size_t i, bool input) {
    // The default allocator belongs to ONNX Runtime and is not released here, but a name it hands
    // out must be freed through it.
    OrtAllocator* alloc = nullptr;
    TRY_VOID(ort_check(api, api->GetAllocatorWithDefaultOptions(&alloc)));
    char* name = nullptr;
    TRY_VOID(ort_check(api, input ? api->SessionGetInputName(s, i, alloc, &name) : api->SessionGetOutputName(s, i, alloc, &name)));
    std::string out = name;
    // The name is already copied: a failure to free it changes nothing for the caller, but the
    // status that reports it is allocated and must be released.
    if (OrtStatus* status = api->AllocatorFree(alloc, name)) api->ReleaseStatus(status);
    return out;
}

// The input starts as "not a tensor" and is marked as one last, once its shape is read. A sequence
// or map returns early with an empty shape; is_tensor tells it from a scalar tensor, whose shape
// is empty because its rank is 0.
Result<OnnxInput> describe_input(const OrtApi* api, OrtSession* s, size_t i) {
    OnnxInput in{TRY(io_name(api, s, i, true)), false, {}};
    OrtTypeInfo* type = nullptr;
    TRY_VOID(ort_check(api, api->SessionGetInputTypeInfo(s, i, &type)));
    Holder<OrtTypeInfo> hold(type, api->ReleaseTypeInfo);
    ONNXType kind{};
    TRY_VOID(ort_check(api, api->GetOnnxTypeFromTypeInfo(type, &kind)));
    if (kind != ONNX_TYPE_TENSOR) return in;
    // The cast gives a pointer into `type`, not an object of its own: it is not released, and
    // `hold` must outlive it.
    const OrtTensorTypeAndShapeInfo* info = nullptr;
    TRY_VOID(ort_check(api, api->CastTypeInfoToTensorInfo(type, &info)));
    size_t rank = 0;
    TRY_VOID(ort_check(api, api->GetDimensionsCount(info, &rank)));
    // GetDimensions fills a buffer the caller has sized, so the rank is asked for first.
    in.shape.resize(rank);
    TRY_VOID(ort_check(api, api->GetDimensions(info, in.shape.data(), rank)));
    for (auto& d : in.shape)
        if (d < 0) d = -1;
    in.is_tensor = true;
    return in;
}

// The view does not own what it shows: a float tensor's span points into `value`, which must stay
// alive. Other accepted types go into a new vector in `store`. The rest, int32 among them, keep
// their name, type and shape but get no values and numeric false.
Result<OnnxOutputView> read_output(const OrtApi* api, OrtValue* value, std::string name, std::vector<std::vector<float>>& store) {
    OnnxOutputView t{std::move(name), {}, {}, {}, true};
    OrtTensorTypeAndShapeInfo* info = nullptr;
    TRY_VOID(ort_check(api, api->GetTensorTypeAndShape(value, &info)));
    Holder<OrtTensorTypeAndShapeInfo> hold_info(info, api->ReleaseTensorTypeAndShapeInfo);
    ONNXTensorElementDataType type{};
    TRY_VOID(ort_check(api, api->GetTensorElementType(info, &type)));
    t.type = type_name(type);
    size_t rank = 0, count = 0;
    TRY_VOID(ort_check(api, api->GetDimensionsCount(info, &rank)));
    t.shape.resize(rank);
    TRY_VOID(ort_check(api, api->GetDimensions(info, t.shape.data(), rank)));
    TRY_VOID(ort_check(api, api->GetTensorShapeElementCount(info, &count)));
    void* data = nullptr;
    // An empty tensor, such as one of shape {0, 4}, has a count of 0: its data is not asked for,
    // `data` stays null and nothing below reads through it.
    if (count > 0) TRY_VOID(ort_check(api, api->GetTensorMutableData(value, &data)));
    // Large numbers can lose precision here: a float holds whole numbers exactly only up to 2^24,
    // so an int64 of 16777217 becomes 16777216.
    auto convert = [&](auto* d) {
        auto& v = store.emplace_back();
        v.reserve(count);
        for (size_t k = 0; k < count; ++k) v.push_back(static_cast<float>(d[k]));
        t.values = v;
    };
    if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
        if (count > 0) t.values = std::span<const float>(static_cast<const float*>(data), count);
    } else if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE) {
        convert(static_cast<const double*>(data));
    } else if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64) {
        convert(static_cast<const std::int64_t*>(data));
    } else if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL || type == ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8) {
        // A bool tensor takes one byte per element, so it is read like uint8.
        convert(static_cast<const std::uint8_t*>(data));
    } else {
        t.numeric = false;
    }
    return t;
}

}  // namespace

// Owns the tensors of one run and the converted copies. It sits behind a pointer, so moving an
// OnnxRunOutputs moves neither and the spans in its views stay good.
struct OnnxRunOutputs::Held {
    const OrtApi* api = nullptr;
    std::vector<OrtValue*> values;
    // One slot per output, reserved before any is filled, so the views into them never move.
    std::vector<std::vector<float>> converted;
    ~Held() {
        // A run that failed may leave slots null.
        for (auto* v : values)
            if (v) api->ReleaseValue(v);
    }
};

// Held is complete only from here on, so the destructor and the moves are defined here and not in
// the header: unique_ptr needs the full type to delete it.
OnnxRunOutputs::OnnxRunOutputs() : held_(std::make_unique<Held>()) {}
OnnxRunOutputs::~OnnxRunOutputs() = default;
OnnxRunOutputs::OnnxRunOutputs(OnnxRunOutputs&&) noexcept = default;
OnnxRunOutputs& OnnxRunOutputs::operator=(OnnxRunOutputs&&) noexcept = default;

// Takes over `status`, which the caller must not touch afterwards. The message belongs to the
// status, so the error is built before the release.
Result<void> ort_check(const OrtApi* api, OrtStatus* status) {
    if (!status) return {};
    Error e{api->GetErrorMessage(status)};
    api->ReleaseStatus(status);
    return std::unexpected(std::move(e));
}

OnnxSession::~OnnxSession() {
    // open() can fail before there is a session, which leaves session_ null.
    if (session_) api_->ReleaseSession(session_);
}

Result<std::unique_ptr<OnnxSession>> OnnxSession::open(const OnnxRuntime& ort, const std::filesystem::path& model, int threads) {
    const OrtApi* api = ort.api;
    // Made before the session, so that a failure in a later step destroys it and its destructor
    // releases the session. The constructor is private and so out of reach of make_unique.
    std::unique_ptr<OnnxSession> s(new OnnxSession(api));
    OrtSessionOptions* options = nullptr;
    TRY_VOID(ort_check(api, api->CreateSessionOptions(&options)));
    Holder<OrtSessionOptions> hold(options, api->ReleaseSessionOptions);
    TRY_VOID(ort_check(api, api->SetSessionGraphOptimizationLevel(options, ORT_ENABLE_ALL)));
    TRY_VOID(ort_check(api, api->SetIntraOpNumThreads(options, threads)));
    TRY_VOID(ort_check(api, api->CreateSession(ort.env, model.c_str(), options, &s->session_)));
    size_t count = 0;
    TRY_VOID(ort_check(api, api->SessionGetInputCount(s->session_, &count)));
    for (size_t i = 0; i < count; ++i) s->inputs_.push_back(TRY(describe_input(api, s->session_, i)));
    TRY_VOID(ort_check(api, api->SessionGetOutputCount(s->session_, &count)));
    // Kept in the model's own order, which run_in_place() uses when no outputs are named.
    for (size_t i = 0; i < count; ++i) s->outputs_.push_back(TRY(io_name(api, s->session_, i, false)));
    return s;
}

Result<std::vector<OnnxOutput>> OnnxSession::run(const std::vector<OnnxFeed>& feeds, const std::vector<std::string>& wanted) const {
    // The views die with `run` when this method returns, hence the copies.
    auto run = TRY(run_in_place(feeds, wanted));
    std::vector<OnnxOutput> result;
    for (const auto& t : run.tensors())
        result.push_back(OnnxOutput{t.name, t.shape, std::vector<float>(t.values.begin(), t.values.end()), t.type, t.numeric});
    return result;
}

Result<OnnxRunOutputs> OnnxSession::run_in_place(const std::vector<OnnxFeed>& feeds, const std::vector<std::string>& wanted) const {
    const OrtApi* api = api_;
    OrtMemoryInfo* mem = nullptr;
    TRY_VOID(ort_check(api, api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &mem)));
    Holder<OrtMemoryInfo> hold_mem(mem, api->ReleaseMemoryInfo);
    // Releases the input tensors on every way out, also when wrapping a later feed fails. Only the
    // tensor objects go; the data stays the caller's.
    struct Values {
        const OrtApi* api;
        std::vector<OrtValue*> list;
        ~Values() {
            for (auto* v : list)
                if (v) api->ReleaseValue(v);
        }
    } in{api, {}};
    // Both lists borrow their text from `feeds`, `wanted` or outputs_, which must stay unchanged
    // until Run returns.
    std::vector<const char*> in_names, out_names;
    for (const auto& f : feeds) {
        OrtValue* v = nullptr;
        // The tensor uses the feed's vector without copying it; the const is cast away only to fit
        // the signature. The length is in bytes: 6 floats are 24, enough for a shape of {2, 3}.
        if (auto* floats = std::get_if<const std::vector<float>*>(&f.data))
            TRY_VOID(ort_check(api, api->CreateTensorWithDataAsOrtValue(mem, const_cast<float*>((*floats)->data()),
                                                                        (*floats)->size() * sizeof(float), f.shape.data(),
                                                                        f.shape.size(), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &v)));
        else {
            auto* ints = std::get<const std::vector<std::int64_t>*>(f.data);
            TRY_VOID(ort_check(api, api->CreateTensorWithDataAsOrtValue(mem, const_cast<std::int64_t*>(ints->data()),
                                                                        ints->size() * sizeof(std::int64_t), f.shape.data(),
                                                                        f.shape.size(), ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &v)));
        }
        in.list.push_back(v);
        in_names.push_back(f.name.c_str());
    }
    const auto& names = wanted.empty() ? outputs_ : wanted;
    for (const auto& name : names) out_names.push_back(name.c_str());
    OnnxRunOutputs out;
    out.held_->api = api;
    // Null slots ask ONNX Runtime to allocate the outputs. Held already owns the array, so
    // whatever Run puts there is released even if a later step fails.
    out.held_->values.assign(out_names.size(), nullptr);
    out.held_->converted.reserve(out_names.size());
    TRY_VOID(ort_check(api, api->Run(session_, nullptr, in_names.data(), in.list.data(), in.list.size(), out_names.data(),
                                     out_names.size(), out.held_->values.data())));
    // Run fills the slots in the order of the names it was given, so slot i belongs to names[i].
    for (size_t i = 0; i < out.held_->values.size(); ++i)
        out.views_.push_back(TRY(read_output(api, out.held_->values[i], names[i], out.held_->converted)));
    return out;
}

}  // namespace harlum
