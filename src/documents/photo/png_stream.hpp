#pragma once
// A PNG encoded a band of rows at a time, so a large picture can be compressed while its lower
// rows are still being made. Each band is deflated on its own (ending on a byte boundary, as
// parallel gzip tools do), so one band may also be split over several threads. 8-bit grey, RGB
// or RGBA, no interlacing, no row filter.
#include <cstdint>
#include <memory>
#include <string>

#include "base/result.hpp"

namespace harlum::photo {

class PngStream {
public:
    PngStream(PngStream&&) noexcept;
    PngStream& operator=(PngStream&&) noexcept;
    ~PngStream();

    // `bands` is 1, 3 or 4; the size is at least 1 by 1.
    static Result<PngStream> start(std::uint32_t width, std::uint32_t height, std::uint32_t bands);
    // Appends `count` rows of width·bands bytes each, packed one after another, compressed in up
    // to `threads` pieces at once.
    Result<void> add_rows(const std::uint8_t* rows, std::uint32_t count, unsigned threads = 1);
    std::uint32_t rows_added() const;
    // The whole file; fails unless exactly `height` rows were added.
    Result<std::string> finish();

private:
    struct State;
    explicit PngStream(std::unique_ptr<State> s);
    std::unique_ptr<State> s_;
};

}  // namespace harlum::photo
