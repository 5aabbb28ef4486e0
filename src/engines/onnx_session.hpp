#pragma once
// One open model on the loaded ONNX Runtime: the session, what it declares, and a run that hands
// every output back as 32-bit floats. The C API's status checks, names and tensors live here so
// the features that run models hold no ONNX Runtime plumbing of their own.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/result.hpp"

struct OrtApi;
struct OrtSession;
struct OrtStatus;

namespace harlum {

struct OnnxRuntime;

// Turns a status into an error, releasing it; success when there is none.
Result<void> ort_check(const OrtApi* api, OrtStatus* status);

struct OnnxInput {
    std::string name;
    bool is_tensor = false;
    std::vector<std::int64_t> shape;  // declared; a dynamic dimension is -1
};

// A tensor handed to a run; the data is borrowed for the run's length.
struct OnnxFeed {
    std::string name;
    std::vector<std::int64_t> shape;
    std::variant<const std::vector<float>*, const std::vector<std::int64_t>*> data;
};

struct OnnxOutput {
    std::string name;
    std::vector<std::int64_t> shape;
    std::vector<float> values;  // empty when the element type is not a number
    std::string type;           // "float", "float16", "double", "int64", …
    bool numeric = true;        // float, double, int64, bool or uint8
};

// One output of a run read where ONNX Runtime left it: a float tensor is not copied; other number
// types are converted once into storage the run's outputs hold.
struct OnnxOutputView {
    std::string name;
    std::vector<std::int64_t> shape;
    std::span<const float> values;  // empty when the element type is not a number
    std::string type;
    bool numeric = true;
};

// The outputs of one run. They keep ONNX Runtime's buffers until dropped, which may happen on
// any thread.
class OnnxRunOutputs {
public:
    OnnxRunOutputs(OnnxRunOutputs&&) noexcept;
    OnnxRunOutputs& operator=(OnnxRunOutputs&&) noexcept;
    ~OnnxRunOutputs();

    const std::vector<OnnxOutputView>& tensors() const { return views_; }

private:
    friend class OnnxSession;
    struct Held;
    OnnxRunOutputs();
    std::unique_ptr<Held> held_;
    std::vector<OnnxOutputView> views_;
};

class OnnxSession {
public:
    ~OnnxSession();
    OnnxSession(const OnnxSession&) = delete;
    OnnxSession& operator=(const OnnxSession&) = delete;

    // Opens a model file with full graph optimisation and `threads` intra-op threads.
    static Result<std::unique_ptr<OnnxSession>> open(const OnnxRuntime& ort, const std::filesystem::path& model, int threads);

    const std::vector<OnnxInput>& inputs() const { return inputs_; }
    const std::vector<std::string>& outputs() const { return outputs_; }

    // Runs the model for the named outputs (all declared ones when empty), in that order.
    Result<std::vector<OnnxOutput>> run(const std::vector<OnnxFeed>& feeds, const std::vector<std::string>& wanted = {}) const;
    // The same run, its outputs left in ONNX Runtime's buffers.
    Result<OnnxRunOutputs> run_in_place(const std::vector<OnnxFeed>& feeds, const std::vector<std::string>& wanted = {}) const;

private:
    OnnxSession(const OrtApi* api) : api_(api) {}
    const OrtApi* api_;
    OrtSession* session_ = nullptr;
    std::vector<OnnxInput> inputs_;
    std::vector<std::string> outputs_;
};

}  // namespace harlum
