#pragma once
// Counts in English sentences: "1 page", "3 pages".
#include <cstdint>
#include <string>
#include <string_view>

namespace harlum::text {

// The count with its noun; nouns that do not just take an "s" give their plural too.
std::string count_of(std::int64_t n, std::string_view singular, std::string_view plural = {});

}  // namespace harlum::text
