#pragma once
// The dictation history: one compact JSON line per finished dictation in
// <data>/Harlum/history.jsonl, oldest first.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_fwd.hpp"
#include "base/result.hpp"

namespace harlum {

struct HistoryEntry {
    std::int64_t ts = 0;  // seconds since 1970-01-01 UTC
    std::string text;
    std::string engine;
    bool pasted = false;
    float seconds = 0;
    bool cleaned = false;
};

// Creates the folder and returns the file's path (the file itself is not created). Fails when
// there is no data folder: the history is never put in a shared temporary folder.
Result<std::filesystem::path> dictation_history_path();
Json history_entry_json(const HistoryEntry& entry);
Result<void> append_history_entry(const HistoryEntry& entry);
std::optional<HistoryEntry> parse_history_entry(std::string_view line);
// Newest first; at most `limit` (200 when not given).
Json history_list(std::optional<std::uint64_t> limit);

}  // namespace harlum
