#pragma once
// Counts in English sentences: "1 page", "3 pages".
#include <cstdint>
#include <string>
#include <string_view>

namespace harlum::text {

// The count with its noun; nouns that do not just take an "s" give their plural too.
std::string count_of(std::int64_t n, std::string_view singular, std::string_view plural = {});

// A file size in decimal units, as the page and the desktop's file managers show it:
// "17 KB", "2.4 MB", "35 MB", "1.20 GB". Below a megabyte it counts whole kilobytes, so a small
// picture never reads "0.0 MB".
std::string size_text(std::int64_t bytes);

}  // namespace harlum::text
