#include "documents/photo/vision.hpp"

#include "engines/catalogue.hpp"
#include "engines/onnx_runtime.hpp"
#include "engines/packs.hpp"

namespace harlum::photo {

Result<std::unique_ptr<VisionSession>> load_vision_session(std::string_view pack, const std::vector<std::string>& candidates) {
    // Named as the tool needs them: its own model pack, and the Speech engine pack, whose ONNX
    // Runtime runs every photo model.
    auto entry = find_pack(pack);
    const std::string label = entry ? entry->label : std::string(pack);
    auto runtime = onnx_runtime();
    const bool no_engine = !runtime && runtime.error().missing == lacks::pack("engine.sherpa");
    if (!pack_installed(pack)) {
        if (no_engine)
            return fail_missing_pack(pack, "Download the '" + label + "' pack and the Speech engine pack first.");
        return fail_missing_pack(pack, "Download the '" + label + "' pack first.");
    }
    if (no_engine)
        return fail_missing_pack("engine.sherpa",
                                 "'" + label + "' needs the Speech engine. Open Models and download it, then try again.");
    const OnnxRuntime* ort = TRY(std::move(runtime));
    fs::path dir = pack_dir(pack);
    std::optional<fs::path> model;
    for (const auto& name : candidates)
        if ((model = find_file_in_dir(dir, name, 0))) break;
    if (!model) model = best_onnx_file(dir);
    if (!model) return fail("model file missing in " + std::string(pack));
    return std::unique_ptr<VisionSession>(new VisionSession(TRY(OnnxSession::open(*ort, *model, 4))));
}

Result<std::vector<OutputTensor>> VisionSession::run(const std::vector<InputTensor>& feeds) {
    auto outputs = TRY(model_->run(feeds));
    for (const auto& t : outputs)
        if (!t.numeric) return fail("the model's output " + t.name + " is not a number tensor");
    return outputs;
}

Result<OnnxRunOutputs> VisionSession::run_in_place(const std::vector<InputTensor>& feeds) {
    auto outputs = TRY(model_->run_in_place(feeds));
    for (const auto& t : outputs.tensors())
        if (!t.numeric) return fail("the model's output " + t.name + " is not a number tensor");
    return outputs;
}

namespace {

Result<Grid> grid_of(const std::vector<std::int64_t>& s, std::size_t count, std::size_t planes) {
    if (s.size() < 2 || s[s.size() - 1] <= 0 || s[s.size() - 2] <= 0) return fail("the model's output has an unexpected shape");
    Grid g{static_cast<std::uint32_t>(s[s.size() - 2]), static_cast<std::uint32_t>(s[s.size() - 1])};
    if (count < planes * g.width * g.height) return fail("the model's output has an unexpected shape");
    return g;
}

}  // namespace

Result<Grid> output_grid(const OutputTensor& out, std::size_t planes) { return grid_of(out.shape, out.values.size(), planes); }
Result<Grid> output_grid(const OnnxOutputView& out, std::size_t planes) { return grid_of(out.shape, out.values.size(), planes); }

}  // namespace harlum::photo
