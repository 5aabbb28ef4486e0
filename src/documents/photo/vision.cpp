#include "documents/photo/vision.hpp"

#include <onnxruntime_c_api.h>

#include "engines/catalogue.hpp"
#include "engines/onnx_runtime.hpp"
#include "engines/packs.hpp"

namespace harlum::photo {
namespace {

std::optional<Error> ort_error(const OrtApi* api, OrtStatus* status) {
    if (!status) return std::nullopt;
    Error e{api->GetErrorMessage(status)};
    api->ReleaseStatus(status);
    return e;
}
#define PHOTO_ORT(api, call)                                               \
    do {                                                                   \
        if (auto e_ = ort_error(api, (call))) return std::unexpected(*e_); \
    } while (0)

template <class T>
using Holder = std::unique_ptr<T, void (*)(T*)>;

}  // namespace

struct VisionSession::Impl {
    const OrtApi* api = nullptr;
    OrtSession* session = nullptr;
};

VisionSession::~VisionSession() {
    if (impl_) {
        if (impl_->session) impl_->api->ReleaseSession(impl_->session);
        delete impl_;
    }
}

namespace {

Result<std::string> io_name(const OrtApi* api, OrtSession* s, size_t i, bool input) {
    OrtAllocator* alloc = nullptr;
    PHOTO_ORT(api, api->GetAllocatorWithDefaultOptions(&alloc));
    char* name = nullptr;
    PHOTO_ORT(api, input ? api->SessionGetInputName(s, i, alloc, &name) : api->SessionGetOutputName(s, i, alloc, &name));
    std::string out = name;
    (void)api->AllocatorFree(alloc, name);
    return out;
}

Result<ModelInput> describe_input(const OrtApi* api, OrtSession* s, size_t i) {
    ModelInput in{TRY(io_name(api, s, i, true)), false, {}};
    OrtTypeInfo* type = nullptr;
    PHOTO_ORT(api, api->SessionGetInputTypeInfo(s, i, &type));
    Holder<OrtTypeInfo> hold(type, api->ReleaseTypeInfo);
    ONNXType kind{};
    PHOTO_ORT(api, api->GetOnnxTypeFromTypeInfo(type, &kind));
    if (kind != ONNX_TYPE_TENSOR) return in;
    const OrtTensorTypeAndShapeInfo* info = nullptr;
    PHOTO_ORT(api, api->CastTypeInfoToTensorInfo(type, &info));
    size_t rank = 0;
    PHOTO_ORT(api, api->GetDimensionsCount(info, &rank));
    in.shape.resize(rank);
    PHOTO_ORT(api, api->GetDimensions(info, in.shape.data(), rank));
    for (auto& d : in.shape)
        if (d < 0) d = -1;
    in.is_tensor = true;
    return in;
}

}  // namespace

Result<std::unique_ptr<VisionSession>> load_vision_session(std::string_view pack, const std::vector<std::string>& candidates) {
    TRY_VOID(ensure_onnx_runtime());
    const OnnxRuntime* ort = TRY(onnx_runtime());
    if (!pack_installed(pack)) {
        auto entry = find_pack(pack);
        return fail("download the '" + (entry ? entry->label : std::string(pack)) + "' pack first");
    }
    fs::path dir = pack_dir(pack);
    std::optional<fs::path> model;
    for (const auto& name : candidates)
        if ((model = find_file_in_dir(dir, name, 0))) break;
    if (!model) model = best_onnx_file(dir);
    if (!model) return fail("model file missing in " + std::string(pack));

    const OrtApi* api = ort->api;
    std::unique_ptr<VisionSession> s(new VisionSession());
    s->impl_ = new VisionSession::Impl{api, nullptr};
    OrtSessionOptions* options = nullptr;
    PHOTO_ORT(api, api->CreateSessionOptions(&options));
    Holder<OrtSessionOptions> hold(options, api->ReleaseSessionOptions);
    PHOTO_ORT(api, api->SetIntraOpNumThreads(options, 4));
    PHOTO_ORT(api, api->CreateSession(ort->env, model->c_str(), options, &s->impl_->session));
    size_t count = 0;
    PHOTO_ORT(api, api->SessionGetInputCount(s->impl_->session, &count));
    for (size_t i = 0; i < count; ++i) s->inputs_.push_back(TRY(describe_input(api, s->impl_->session, i)));
    PHOTO_ORT(api, api->SessionGetOutputCount(s->impl_->session, &count));
    for (size_t i = 0; i < count; ++i) s->outputs_.push_back(TRY(io_name(api, s->impl_->session, i, false)));
    return s;
}

Result<std::vector<OutputTensor>> VisionSession::run(const std::vector<InputTensor>& feeds) {
    const OrtApi* api = impl_->api;
    OrtMemoryInfo* mem = nullptr;
    PHOTO_ORT(api, api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &mem));
    Holder<OrtMemoryInfo> hold_mem(mem, api->ReleaseMemoryInfo);
    struct Values {
        const OrtApi* api;
        std::vector<OrtValue*> list;
        ~Values() {
            for (auto* v : list)
                if (v) api->ReleaseValue(v);
        }
    } in{api, {}}, out{api, {}};
    std::vector<const char*> in_names, out_names;
    for (const auto& f : feeds) {
        OrtValue* v = nullptr;
        if (auto* floats = std::get_if<const std::vector<float>*>(&f.data))
            PHOTO_ORT(api, api->CreateTensorWithDataAsOrtValue(mem, const_cast<float*>((*floats)->data()), (*floats)->size() * sizeof(float),
                                                               f.shape.data(), f.shape.size(),
                                                               ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &v));
        else {
            auto* ints = std::get<const std::vector<std::int64_t>*>(f.data);
            PHOTO_ORT(api, api->CreateTensorWithDataAsOrtValue(mem, const_cast<std::int64_t*>(ints->data()), ints->size() * sizeof(std::int64_t),
                                                               f.shape.data(), f.shape.size(),
                                                               ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &v));
        }
        in.list.push_back(v);
        in_names.push_back(f.name.c_str());
    }
    for (const auto& name : outputs_) out_names.push_back(name.c_str());
    out.list.assign(out_names.size(), nullptr);
    PHOTO_ORT(api, api->Run(impl_->session, nullptr, in_names.data(), in.list.data(), in.list.size(), out_names.data(),
                            out_names.size(), out.list.data()));
    std::vector<OutputTensor> result;
    for (size_t i = 0; i < out.list.size(); ++i) {
        OutputTensor t{outputs_[i], {}, {}};
        OrtTensorTypeAndShapeInfo* info = nullptr;
        PHOTO_ORT(api, api->GetTensorTypeAndShape(out.list[i], &info));
        Holder<OrtTensorTypeAndShapeInfo> hold_info(info, api->ReleaseTensorTypeAndShapeInfo);
        ONNXTensorElementDataType type{};
        PHOTO_ORT(api, api->GetTensorElementType(info, &type));
        size_t rank = 0, count = 0;
        PHOTO_ORT(api, api->GetDimensionsCount(info, &rank));
        t.shape.resize(rank);
        PHOTO_ORT(api, api->GetDimensions(info, t.shape.data(), rank));
        PHOTO_ORT(api, api->GetTensorShapeElementCount(info, &count));
        void* data = nullptr;
        if (count > 0) PHOTO_ORT(api, api->GetTensorMutableData(out.list[i], &data));
        if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
            auto* f = static_cast<const float*>(data);
            t.values.assign(f, f + count);
        } else if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE) {
            auto* d = static_cast<const double*>(data);
            t.values.assign(d, d + count);
        } else if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64) {
            auto* d = static_cast<const std::int64_t*>(data);
            for (size_t k = 0; k < count; ++k) t.values.push_back(static_cast<float>(d[k]));
        } else if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL || type == ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8) {
            auto* d = static_cast<const std::uint8_t*>(data);
            for (size_t k = 0; k < count; ++k) t.values.push_back(d[k]);
        } else {
            return fail("the model's output " + t.name + " is not a number tensor");
        }
        result.push_back(std::move(t));
    }
    return result;
}

Result<Grid> output_grid(const OutputTensor& out, std::size_t planes) {
    const auto& s = out.shape;
    if (s.size() < 2 || s[s.size() - 1] <= 0 || s[s.size() - 2] <= 0) return fail("the model's output has an unexpected shape");
    Grid g{static_cast<std::uint32_t>(s[s.size() - 2]), static_cast<std::uint32_t>(s[s.size() - 1])};
    if (out.values.size() < planes * g.width * g.height) return fail("the model's output has an unexpected shape");
    return g;
}

}  // namespace harlum::photo
