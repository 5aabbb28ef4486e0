#pragma once
// The pack catalogue: every engine and model the program can download, embedded at build time
// from config/packs.json and parsed once.
//
// Tests (and only tests) may replace it: only when HARLUM_TEST_CATALOGUE is set and not empty
// is the file it names read (at every call) instead of the embedded text, so fixture packs can
// point at a loopback server. Without it no file is read.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.hpp"
#include "base/result.hpp"

namespace harlum {

class App;

struct PackFile {
    std::string url;
    std::string name;                   // empty: the last segment of the address
    std::optional<std::string> sha256;  // verified after the transfer when present
};

struct Pack {
    std::string id;
    std::string kind;  // "engine", "model", "mlx" or "sidecar"
    std::string label;
    std::string description;
    std::vector<std::string> capabilities;
    std::string tier_min = "A";
    std::uint64_t size_mb = 0;
    std::string url;
    std::optional<std::string> sha256;
    std::string archive = "tar";  // "tar", "zip" or "file"
    std::string license;
    std::optional<std::string> engine;
    std::vector<std::string> args;  // with "{dir}" and "{onnx}" placeholders
    bool prestage = false;
    std::vector<PackFile> files;
    std::string repo;
    bool experimental = false;
    std::string group;
    std::string prompt;
    std::vector<std::string> langs;

    bool has_capability(std::string_view cap) const;
    // A non-empty address or file list: something to download.
    bool has_download() const { return !url.empty() || !files.empty(); }
};

// Parses a catalogue text ({"version": 2, "packs": [...]}); the error names what is wrong.
Result<std::vector<Pack>> parse_catalog(std::string_view text);
// The packs in catalogue order, shared rather than copied: the embedded catalogue is parsed once
// and every caller holds that one list. The embedded text is valid by construction: failing to
// parse it aborts the program.
using Catalog = std::shared_ptr<const std::vector<Pack>>;
Catalog load_catalog();
// The first pack whose id equals `id` byte for byte.
std::optional<Pack> find_pack(std::string_view id);

// The pack's 20 fields in declaration order (absent optionals as null).
Json pack_json(const Pack& pack);

// The page's pack list: every pack with `installed`, `downloading`, `path`, `fits_tier` and
// `available`; an "mlx" or "sidecar" pack whose sidecar cannot be found is not available and
// says why in `unavailable_reason`.
Json list_packs(App& app);

// "A" ranks 0, "B" 1, anything else 2.
int tier_rank(std::string_view tier);

}  // namespace harlum
