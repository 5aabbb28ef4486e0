/*
 * Looks up embedded files in the build-time table and decompresses them afresh on each request.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include "shell/asset_table.hpp"

namespace harlum {

namespace {

// The page flag keeps the two kinds apart, so a page lookup cannot return an icon. An unknown name
// and a failed decompression both give nullopt.
std::optional<std::string> find(std::string_view name, bool page) {
    for (size_t i = 0; i < asset_table::kCount; ++i) {
        const auto& e = asset_table::kEntries[i];
        if (e.page != page || name != e.name) continue;
        std::string out(e.original_size, '\0');
        // Brotli reads the buffer's capacity from size and writes back the length it produced.
        size_t size = out.size();
        if (BrotliDecoderDecompress(e.size, e.data, &size, reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS)
            return std::nullopt;
        out.resize(size);
        return out;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> page_asset(std::string_view path) { return find(path, true); }

std::optional<std::string> embedded_file(std::string_view name) { return find(name, false); }

std::vector<std::string> page_asset_paths() {
    std::vector<std::string> out;
    for (size_t i = 0; i < asset_table::kCount; ++i)
        if (asset_table::kEntries[i].page) out.emplace_back(asset_table::kEntries[i].name);
    return out;
}

}  // namespace harlum
