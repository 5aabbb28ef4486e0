#pragma once
// The upscaler's second thread: it puts each tile the model made into the enlarged picture and
// compresses the rows no later tile can touch, while the model runs on the next tile. What is
// left when the last tile comes back is one band of rows.
#include <cstdint>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "engines/onnx_session.hpp"

namespace harlum::photo {

struct TileOutput {
    std::uint32_t tx = 0, ty = 0;          // the core's top left corner in the source picture
    std::uint32_t cw = 0, ch = 0;          // the core's size
    std::uint32_t overlap = 0, tile = 0;   // the margin before the core, and the tile's side
    std::uint32_t next_ty = 0;             // where the next row of tiles begins
    std::uint32_t source_height = 0;
    bool ends_row = false;                 // the last tile of its row
    std::uint32_t grid_height = 0, grid_width = 0;  // of the model's first output, checked
    OnnxRunOutputs outputs;
};

class TileWriter {
public:
    ~TileWriter();
    TileWriter(const TileWriter&) = delete;
    TileWriter& operator=(const TileWriter&) = delete;

    // For an RGB result of width by height.
    static Result<std::unique_ptr<TileWriter>> start(std::uint32_t width, std::uint32_t height);
    // Queues a tile, in order; waits while a few are queued. A failure of the writing comes back here.
    Result<void> add(TileOutput tile);
    // After the last tile: the PNG of the whole result.
    Result<std::string> finish();

private:
    struct State;
    explicit TileWriter(std::unique_ptr<State> s);
    std::unique_ptr<State> s_;
};

}  // namespace harlum::photo
