#pragma once
// One open ONNX Runtime session of a photo model, opened from its pack for one job and dropped
// when the job ends.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "engines/onnx_session.hpp"

namespace harlum::photo {

using ModelInput = OnnxInput;
using InputTensor = OnnxFeed;
using OutputTensor = OnnxOutput;

class VisionSession {
public:
    VisionSession(const VisionSession&) = delete;
    VisionSession& operator=(const VisionSession&) = delete;

    const std::vector<ModelInput>& inputs() const { return model_->inputs(); }
    const std::vector<std::string>& outputs() const { return model_->outputs(); }
    // Runs the model; every output comes back as 32-bit floats, in declared order.
    Result<std::vector<OutputTensor>> run(const std::vector<InputTensor>& feeds);
    // The same run with the outputs left in ONNX Runtime's buffers.
    Result<OnnxRunOutputs> run_in_place(const std::vector<InputTensor>& feeds);

private:
    friend Result<std::unique_ptr<VisionSession>> load_vision_session(std::string_view, const std::vector<std::string>&);
    explicit VisionSession(std::unique_ptr<OnnxSession> model) : model_(std::move(model)) {}
    std::unique_ptr<OnnxSession> model_;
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
Result<Grid> output_grid(const OnnxOutputView& out, std::size_t planes);

}  // namespace harlum::photo
