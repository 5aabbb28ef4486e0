#pragma once
// What a file's first bytes say it is, so that a name cannot pass off one kind of file as another.
#include <string>
#include <string_view>

namespace trellick {

enum class Content { pdf, image, media, unknown };

// How many leading bytes the test reads: a PDF may carry that much before its "%PDF-" line.
inline constexpr std::size_t kContentHead = 1024;

// The kind the leading bytes of a file announce.
Content content_of(std::string_view head);

// The first kContentHead bytes of a regular file; empty when it cannot be read.
std::string read_head(const std::string& path);

}  // namespace trellick
