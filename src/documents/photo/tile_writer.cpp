#include "documents/photo/tile_writer.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "documents/photo/picture.hpp"
#include "documents/photo/png_stream.hpp"

namespace harlum::photo {
namespace {

// Placing a tile takes a fraction of a run; a few queued absorb a busy moment. Each holds a
// tile's output.
constexpr std::size_t kQueued = 4;

// Channel c of tile position (col, row) becomes clamp(v, 0, 1)·255, truncated.
void place(const TileOutput& t, Picture& out) {
    const auto values = t.outputs.tensors().front().values;
    const std::uint64_t OH = t.grid_height, OW = t.grid_width, oplane = OH * OW;
    const std::uint64_t k = std::max<std::uint64_t>(OW / t.tile, 1);
    const std::uint64_t first = k * t.overlap;
    if (first >= OW || first >= OH) return;
    const std::uint64_t ox = k * t.tx, oy = k * t.ty;
    if (ox >= out.width || oy >= out.height) return;
    const std::uint64_t cols = std::min({k * t.cw, OW - first, out.width - ox});
    const std::uint64_t rows = std::min({k * t.ch, OH - first, out.height - oy});
    for (std::uint64_t i = 0; i < rows; ++i) {
        std::uint8_t* dst = &out.at(static_cast<std::uint32_t>(ox), static_cast<std::uint32_t>(oy + i), 0);
        const float* src = values.data() + (first + i) * OW + first;
        for (std::uint64_t j = 0; j < cols; ++j)
            for (std::uint64_t c = 0; c < 3; ++c) {
                float v = src[c * oplane + j];
                if (!(v > 0)) v = 0;  // NaN too
                dst[j * 3 + c] = static_cast<std::uint8_t>(std::min(v, 1.0f) * 255.0f);
            }
    }
}

}  // namespace

struct TileWriter::State {
    Picture out;
    std::optional<PngStream> png;
    // Rows are compressed once no later tile can write them, which holds while every tile has
    // the scale of the first; a model that changes it has the picture compressed at the end.
    std::uint64_t scale = 0;
    bool streaming = true;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<TileOutput> queue;
    bool closing = false;
    std::optional<Error> error;
    // Rows below `final_rows` are done; the encoder compresses them while tiles are placed below.
    std::uint32_t final_rows = 0;
    bool encoder_closing = false;
    std::thread placer, encoder;

    void fail_with(Error e) {
        {
            std::lock_guard lock(mutex);
            if (!error) error = std::move(e);
        }
        changed.notify_all();
    }

    void place_tile(const TileOutput& t) {
        const std::uint64_t k = std::max<std::uint64_t>(t.grid_width / t.tile, 1);
        if (scale == 0) scale = k;
        if (k != scale && streaming) {
            // This tile may write rows the encoder is reading: let it finish first.
            streaming = false;
            stop_encoder();
        }
        place(t, out);
        // The band of the last row of tiles is left to finish(), which spreads it over threads.
        if (!streaming || !t.ends_row || t.next_ty >= t.source_height) return;
        {
            std::lock_guard lock(mutex);
            final_rows = static_cast<std::uint32_t>(std::min<std::uint64_t>(k * t.next_ty, out.height));
        }
        changed.notify_all();
    }

    void place_loop() {
        for (;;) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return closing || !queue.empty(); });
            if (queue.empty()) return;
            TileOutput t = std::move(queue.front());
            queue.pop_front();
            bool failed = error.has_value();
            lock.unlock();
            changed.notify_all();
            if (!failed) place_tile(t);
        }
    }

    void encode_loop() {
        for (;;) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return encoder_closing || error || final_rows > png->rows_added(); });
            if (error || final_rows <= png->rows_added()) return;
            const std::uint32_t from = png->rows_added(), to = final_rows;
            lock.unlock();
            if (auto r = png->add_rows(&out.pixels[std::size_t{from} * out.width * 3], to - from); !r) return fail_with(r.error());
        }
    }

    void stop_encoder() {
        if (!encoder.joinable()) return;
        {
            std::lock_guard lock(mutex);
            encoder_closing = true;
        }
        changed.notify_all();
        encoder.join();
    }

    void stop_placer() {
        if (!placer.joinable()) return;
        {
            std::lock_guard lock(mutex);
            closing = true;
        }
        changed.notify_all();
        placer.join();
    }
};

TileWriter::TileWriter(std::unique_ptr<State> s) : s_(std::move(s)) {}

TileWriter::~TileWriter() {
    if (!s_) return;
    {
        // An abandoned job: what is still queued is dropped, not written.
        std::lock_guard lock(s_->mutex);
        s_->queue.clear();
        if (!s_->error) s_->error = Error{"stopped"};
    }
    s_->changed.notify_all();
    s_->stop_placer();
    s_->stop_encoder();
}

Result<std::unique_ptr<TileWriter>> TileWriter::start(std::uint32_t width, std::uint32_t height) {
    auto s = std::make_unique<State>();
    s->out = Picture(width, height, 3);
    s->png = TRY(PngStream::start(width, height, 3));
    State* state = s.get();
    try {
        s->placer = std::thread([state] { state->place_loop(); });
        s->encoder = std::thread([state] { state->encode_loop(); });
    } catch (const std::system_error&) {
        // Without threads of its own the writer works inline, only more slowly.
    }
    return std::unique_ptr<TileWriter>(new TileWriter(std::move(s)));
}

Result<void> TileWriter::add(TileOutput tile) {
    State& s = *s_;
    if (!s.placer.joinable()) {
        s.place_tile(tile);
        return {};
    }
    std::unique_lock lock(s.mutex);
    s.changed.wait(lock, [&] { return s.error || s.queue.size() < kQueued; });
    if (s.error) return std::unexpected(*s.error);
    s.queue.push_back(std::move(tile));
    lock.unlock();
    s.changed.notify_all();
    return {};
}

Result<std::string> TileWriter::finish() {
    State& s = *s_;
    s.stop_placer();
    s.stop_encoder();
    if (s.error) return std::unexpected(*s.error);
    if (!s.streaming) s.png = TRY(PngStream::start(s.out.width, s.out.height, 3));
    const std::uint32_t from = s.png->rows_added();
    // The model is done with the processor: the rest is compressed on all of it.
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    TRY_VOID(s.png->add_rows(&s.out.pixels[std::size_t{from} * s.out.width * 3], s.out.height - from, threads));
    return s.png->finish();
}

}  // namespace harlum::photo
