// office-markdown: a Word, PowerPoint or Excel file as markdown, read here rather than in the
// application so that a file that runs away ends this process, under the limits of every reader,
// and never the application.
#include "base/files.hpp"
#include "commands.hpp"
#include "office_markdown.hpp"
#include "office_package.hpp"

namespace trellick {

Json cmd_office_markdown() {
    auto path = positional_arg(1);
    auto kind = option_value("--kind");
    auto max_bytes = option_value("--max-bytes").and_then(parse_integer);
    if (!path || !kind || (*kind != "docx" && *kind != "pptx" && *kind != "xlsx") || !max_bytes || *max_bytes <= 0)
        fail_with_code("office-markdown <file> --kind docx|pptx|xlsx --max-bytes N");
    auto failed = [](const harlum::Error& error) { fail_with_kind(error.kind, error.message); };
    auto bytes = harlum::files::read_file(*path, harlum::office::kMaxFileBytes);
    if (!bytes) {
        if (bytes.error().is(harlum::ErrorKind::too_large))
            fail_with_kind(harlum::ErrorKind::too_large, std::string(harlum::office::kTooLarge));
        failed(bytes.error());
    }
    auto budget = static_cast<std::size_t>(*max_bytes);
    if (*kind == "docx") {
        auto markdown = harlum::docx_to_markdown(*bytes, budget);
        if (!markdown) failed(markdown.error());
        return Json{{"markdown", std::move(*markdown)}, {"count", 1}};
    }
    auto counted = *kind == "pptx" ? harlum::pptx_to_markdown(*bytes, budget) : harlum::xlsx_to_markdown(*bytes, budget);
    if (!counted) failed(counted.error());
    return Json{{"markdown", std::move(counted->text)}, {"count", counted->count}};
}

}  // namespace trellick
