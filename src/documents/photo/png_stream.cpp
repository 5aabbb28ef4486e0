#include "documents/photo/png_stream.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <system_error>
#include <thread>
#include <vector>

namespace harlum::photo {
namespace {

constexpr const char* kCannotWrite = "cannot write image";
constexpr std::size_t kChunk = std::size_t{1} << 20;

void put_u32(std::string& out, std::uint32_t v) {
    const std::array<char, 4> b = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
    out.append(b.data(), b.size());
}

void put_chunk(std::string& out, const char* type, const unsigned char* data, std::size_t size) {
    put_u32(out, static_cast<std::uint32_t>(size));
    out.append(type, 4);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    if (size > 0) {
        out.append(reinterpret_cast<const char*>(data), size);
        crc = crc32(crc, data, static_cast<uInt>(size));
    }
    put_u32(out, static_cast<std::uint32_t>(crc));
}

// One piece of the zlib stream as IDAT chunks: raw deflate of the rows (each after its filter
// byte 0), ending on a byte boundary with no final block; and the Adler-32 of what it compressed.
// The chunks' checksums are made here too, on the piece's own thread.
struct Piece {
    std::string data;
    uLong adler = 1;
    std::size_t length = 0;
    bool ok = false;
};

Piece deflate_rows(const std::uint8_t* rows, std::uint32_t count, std::size_t stride) {
    Piece p;
    z_stream z{};
    // Level 1: these pictures are tens of megapixels, and a higher level costs more time than
    // the model that made them for a few per cent of size.
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return p;
    p.data.resize(deflateBound(&z, static_cast<uLong>(count * (stride + 1))) + 16);
    z.next_out = reinterpret_cast<Bytef*>(p.data.data());
    z.avail_out = static_cast<uInt>(p.data.size());
    const Bytef none = 0;
    bool ok = true;
    for (std::uint32_t r = 0; r < count && ok; ++r) {
        const Bytef* row = rows + r * stride;
        z.next_in = const_cast<Bytef*>(&none);
        z.avail_in = 1;
        ok = deflate(&z, Z_NO_FLUSH) != Z_STREAM_ERROR && z.avail_in == 0;
        z.next_in = const_cast<Bytef*>(row);
        z.avail_in = static_cast<uInt>(stride);
        ok = ok && deflate(&z, Z_NO_FLUSH) != Z_STREAM_ERROR && z.avail_in == 0;
        p.adler = adler32(adler32(p.adler, &none, 1), row, static_cast<uInt>(stride));
    }
    ok = ok && deflate(&z, Z_SYNC_FLUSH) == Z_OK && z.avail_out > 0;
    const std::size_t packed = p.data.size() - z.avail_out;
    deflateEnd(&z);
    std::string chunks;
    chunks.reserve(packed + (packed / kChunk + 1) * 12);
    const auto* d = reinterpret_cast<const unsigned char*>(p.data.data());
    for (std::size_t at = 0; at < packed; at += kChunk) put_chunk(chunks, "IDAT", d + at, std::min(kChunk, packed - at));
    p.data = std::move(chunks);
    p.length = std::size_t{count} * (stride + 1);
    p.ok = ok;
    return p;
}

}  // namespace

struct PngStream::State {
    std::uint32_t width = 0, height = 0, bands = 0, rows = 0;
    bool finished = false;
    uLong adler = 1;
    std::string file;
};

PngStream::PngStream(std::unique_ptr<State> s) : s_(std::move(s)) {}
PngStream::PngStream(PngStream&&) noexcept = default;
PngStream& PngStream::operator=(PngStream&&) noexcept = default;
PngStream::~PngStream() = default;

Result<PngStream> PngStream::start(std::uint32_t width, std::uint32_t height, std::uint32_t bands) {
    if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu || (bands != 1 && bands != 3 && bands != 4) ||
        std::uint64_t{width} * bands > 0x3fffffffu)
        return fail(kCannotWrite);
    auto s = std::make_unique<State>();
    s->width = width;
    s->height = height;
    s->bands = bands;
    s->file.assign("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    put_u32(ihdr, width);
    put_u32(ihdr, height);
    const std::array<char, 5> rest = {8, static_cast<char>(bands == 1 ? 0 : bands == 3 ? 2 : 6), 0, 0, 0};
    ihdr.append(rest.data(), rest.size());
    put_chunk(s->file, "IHDR", reinterpret_cast<const unsigned char*>(ihdr.data()), ihdr.size());
    // The zlib stream's header: deflate with a 32 KiB window at the fastest level.
    const unsigned char header[2] = {0x78, 0x01};
    put_chunk(s->file, "IDAT", header, 2);
    return PngStream(std::move(s));
}

std::uint32_t PngStream::rows_added() const { return s_->rows; }

Result<void> PngStream::add_rows(const std::uint8_t* rows, std::uint32_t count, unsigned threads) {
    State& s = *s_;
    if (s.finished || count > s.height - s.rows) return fail(kCannotWrite);
    if (count == 0) return {};
    const std::size_t stride = std::size_t{s.width} * s.bands;
    // Pieces of at least 64 rows: below that the lost window costs more than the thread saves.
    const std::uint32_t n = std::clamp<std::uint32_t>(std::min<std::uint32_t>(threads, count / 64), 1, 16);
    std::vector<Piece> pieces(n);
    std::vector<std::thread> helpers;
    auto work = [&](std::uint32_t i) {
        std::uint32_t from = static_cast<std::uint32_t>(std::uint64_t{count} * i / n), to = static_cast<std::uint32_t>(std::uint64_t{count} * (i + 1) / n);
        pieces[i] = deflate_rows(rows + from * stride, to - from, stride);
    };
    std::uint32_t i = 1;
    try {
        for (; i < n; ++i) helpers.emplace_back(work, i);
    } catch (const std::system_error&) {
        // Fewer threads only make it slower.
    }
    for (std::uint32_t k = i; k < n; ++k) work(k);
    work(0);
    for (auto& t : helpers) t.join();
    for (const auto& p : pieces) {
        if (!p.ok) return fail(kCannotWrite);
        s.file += p.data;
        s.adler = adler32_combine(s.adler, p.adler, static_cast<z_off_t>(p.length));
    }
    s.rows += count;
    return {};
}

Result<std::string> PngStream::finish() {
    State& s = *s_;
    if (s.finished || s.rows != s.height) return fail(kCannotWrite);
    s.finished = true;
    // An empty final block (fixed codes: 3 header bits and the 7-bit end code), then the checksum.
    std::string tail("\x03\x00", 2);
    put_u32(tail, static_cast<std::uint32_t>(s.adler));
    put_chunk(s.file, "IDAT", reinterpret_cast<const unsigned char*>(tail.data()), tail.size());
    put_chunk(s.file, "IEND", nullptr, 0);
    return std::move(s.file);
}

}  // namespace harlum::photo
