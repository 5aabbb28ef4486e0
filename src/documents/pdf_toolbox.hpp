#pragma once
// The PDF toolbox: merge, split, page edits, compression, passwords, signatures and searchable
// copies, each one run of the native helper.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "documents/output_paths.hpp"

namespace harlum {

class App;

Result<ConvertResult> run_pdf_operation(App& app, const std::string& op, const std::vector<std::filesystem::path>& inputs,
                                        const std::optional<std::filesystem::path>& out_dir,
                                        const std::optional<std::string>& arg);

// Page numbers (from 1) named by a text like "2, 5-7": ascending, each once; items that do not
// read are skipped.
std::vector<std::uint32_t> parse_page_set(const std::string& text);

}  // namespace harlum
