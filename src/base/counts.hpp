#pragma once
// Counts in English sentences: "1 page", "3 pages".
#include <cstdint>
#include <string>
#include <string_view>

namespace harlum::text {

// A count as people read it, with thousands separators: "16,418". English, whatever the locale.
std::string count_text(std::int64_t n);

// The count with its noun; nouns that do not just take an "s" give their plural too.
std::string count_of(std::int64_t n, std::string_view singular, std::string_view plural = {});

// How much smaller `after` is than `before`, in whole percent rounded to the nearest, the figure
// the page shows for the same two sizes; 0 when it is not smaller.
std::int64_t percent_smaller(std::int64_t before, std::int64_t after);

// "12% smaller", "less than 1% smaller" for a saving that rounds to nothing, or "" when `after` is
// not smaller.
std::string smaller_text(std::int64_t before, std::int64_t after);

// A file size in decimal units, as the page and the desktop's file managers show it:
// "17 KB", "2.4 MB", "35 MB", "1.20 GB". Below a megabyte it counts whole kilobytes, so a small
// picture never reads "0.0 MB".
std::string size_text(std::int64_t bytes);

}  // namespace harlum::text
