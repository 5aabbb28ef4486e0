#pragma once
// Text embeddings: texts to unit-length vectors, through the helper's system embedder ("apple")
// or an ONNX embedding pack run here on ONNX Runtime with the pack's tokenizer.json.
//
// A pack's tokenizer and inference session are kept between calls (keyed by the model file and
// its modification time) and dropped after two idle minutes or when the pack is removed: an index
// update embeds one note per call, and opening the session each time would dominate it.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace harlum {
class App;
}

namespace harlum::notes {

using Vector = std::vector<float>;

inline constexpr const char* kSystemEmbedder = "apple";
// What asking the system embedder answers here: which pack to get instead.
inline constexpr const char* kSearchPack = "model.embed-arctic-xs";
inline constexpr const char* kNoEmbedder =
    "Searching by meaning needs a note-search pack: get \"Note search · Arctic\" (23 MB) in Models.";
inline constexpr std::size_t kMaxEmbedTokens = 512;

// The embedder the index uses: the first embedding pack installed together with the speech
// engine pack, else the system embedder. Decided anew on every call.
std::string default_embed_model(App& app);

// One unit-length vector per text (the system embedder may give fewer, or empty ones).
Result<std::vector<Vector>> compute_embeddings(App& app, std::string_view model, const std::vector<std::string>& texts);

// The ONNX path alone; CPU-heavy, called from the blocking pool.
Result<std::vector<Vector>> embed_with_onnx(std::string_view model, const std::vector<std::string>& texts);

// Scales to unit length in 32-bit floats; the divisor is at least 1e-6.
void normalize_vector(Vector& v);

// Forgets every kept session (tests, and the pack-removal hook).
void drop_embedding_sessions();

}  // namespace harlum::notes
