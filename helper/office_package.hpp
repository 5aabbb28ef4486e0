#pragma once
// An Office Open XML package read from memory: a ZIP archive opened over the caller's bytes, whose
// XML parts are streamed through an event reader one chunk at a time. The package is outside
// input, so every part's inflated size is counted as it is read (the ZIP header may lie) and held
// to caps; nothing is written to disk and entry names are only ever compared, never used as paths.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace harlum::office {

// Far above real documents (a 100,000-row sheet inflates to some 20 MB), low enough that memory
// stays bounded: a reader holds at most about one part's text and the output at a time, and the
// output is held to the budget its caller names (office_markdown.hpp).
inline constexpr std::size_t kMaxFileBytes = std::size_t{128} << 20;    // the file as read
inline constexpr std::size_t kMaxPartBytes = std::size_t{256} << 20;    // one part, inflated
inline constexpr std::size_t kMaxTotalBytes = std::size_t{512} << 20;   // every part read, inflated
inline constexpr std::size_t kMaxNumberedParts = 10000;                 // slides or sheets

inline constexpr std::string_view kTooLarge = "that document is too large to read";

// What a reader does with the events of one part. Names are as written, prefix included.
class XmlHandler {
public:
    virtual ~XmlHandler() = default;
    virtual void start(std::string_view name, const char** attributes) {}
    // An element written as <name/>: no start or end is reported for it.
    virtual void empty(std::string_view name, const char** attributes) {}
    virtual void end(std::string_view name) {}
    virtual void text(std::string_view data) {}
    // Set by a handler whose output went past its budget: the read stops with kTooLarge.
    bool too_large = false;
};

// The value of an attribute in expat's name/value list, or nullopt.
std::optional<std::string_view> attribute(const char** attributes, std::string_view name);

class Package {
public:
    static Result<Package> open(std::string_view bytes);
    Package(Package&&) noexcept;
    Package& operator=(Package&&) noexcept;
    ~Package();

    bool has(std::string_view name) const;
    std::vector<std::string> names() const;
    // Streams the part through `handler`. Fails on a missing entry, a read error, malformed XML, a
    // document type declaration (Office parts have none, and it is where entity bombs live) or a cap.
    Result<void> read(std::string_view name, XmlHandler& handler);

private:
    struct Impl;
    explicit Package(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The parts named prefix + number + suffix, sorted by number. The number is decimal digits with one
// optional leading plus sign and fits 64 bits; any other middle part is not a numbered part.
struct NumberedPart {
    std::uint64_t number;
    std::string name;
};
Result<std::vector<NumberedPart>> numbered_parts(const Package& package, std::string_view prefix, std::string_view suffix);

// The number of a numbered part's middle text, or nullopt.
std::optional<std::uint64_t> part_number(std::string_view digits);

}  // namespace harlum::office
