#pragma once
// One document as markdown: PDFs through the native helper (scanned pages recognised when the
// caller allows it), Word, PowerPoint and Excel files through the office readers, web pages
// through the HTML converter, plain text as it is, and pictures through text recognition. The
// kind is decided by the extension alone.
#include <cstdint>
#include <string>

#include "base/json_fwd.hpp"
#include "base/result.hpp"

namespace harlum {

class App;

struct OpenedDocument {
    std::string markdown;
    std::string kind;
    std::uint64_t pages = 1;
    bool ocr_used = false;
    std::string source;
};
void to_json(Json& j, const OpenedDocument& d);

// At most this many scanned pages are recognised; the page count still reports them all.
inline constexpr std::int64_t kMaxRecognisedPages = 300;

Result<OpenedDocument> open_document(App& app, const std::string& path, bool ocr_scans);

// Whether open_document reads files of this extension (lower-cased, without the dot).
bool opens_as_document(const std::string& ext);

}  // namespace harlum
