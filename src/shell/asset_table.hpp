#pragma once
// The table written by tools/embed_assets.cpp at build time.
#include <cstddef>
#include <cstdint>

namespace harlum::asset_table {

struct Entry {
    const char* name;  // "/index.html" for page assets, a bare file name for the others
    bool page;
    const std::uint8_t* data;  // Brotli
    std::size_t size;
    std::size_t original_size;
};

extern const Entry kEntries[];
extern const std::size_t kCount;

}  // namespace harlum::asset_table
