#pragma once
// One open ONNX Runtime session of a photo model, opened from its pack for one job and dropped
// when the job ends.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace harlum::photo {

struct ModelInput {
    std::string name;
    bool is_tensor = false;
    std::vector<std::int64_t> shape;  // declared; a dynamic dimension is -1
};

struct InputTensor {
    std::string name;
    std::vector<std::int64_t> shape;
    std::variant<const std::vector<float>*, const std::vector<std::int64_t>*> data;
};

struct OutputTensor {
    std::string name;
    std::vector<std::int64_t> shape;
    std::vector<float> values;
};

class VisionSession {
public:
    ~VisionSession();
    VisionSession(const VisionSession&) = delete;
    VisionSession& operator=(const VisionSession&) = delete;

    const std::vector<ModelInput>& inputs() const { return inputs_; }
    const std::vector<std::string>& outputs() const { return outputs_; }
    // Runs the model; every output comes back as 32-bit floats, in declared order.
    Result<std::vector<OutputTensor>> run(const std::vector<InputTensor>& feeds);

    struct Impl;

private:
    friend Result<std::unique_ptr<VisionSession>> load_vision_session(std::string_view, const std::vector<std::string>&);
    VisionSession() = default;
    Impl* impl_ = nullptr;
    std::vector<ModelInput> inputs_;
    std::vector<std::string> outputs_;
};

// Opens the model of an installed pack: the first candidate name found in the pack folder (or
// its sub-folders), else the pack's best .onnx file. 4 intra-op threads.
Result<std::unique_ptr<VisionSession>> load_vision_session(std::string_view pack, const std::vector<std::string>& candidates);

// The last two dimensions of an output, checked against its values: at least two dimensions and
// `planes` planes of H·W values. Fails with "the model's output has an unexpected shape".
struct Grid {
    std::uint32_t height = 0;
    std::uint32_t width = 0;
};
Result<Grid> output_grid(const OutputTensor& out, std::size_t planes);

}  // namespace harlum::photo
