#pragma once
// The privacy report (where Harlum keeps data, how much, which hosts it may reach) and the wipe
// of the areas that can be emptied safely: downloaded packs, logs and scratch files.
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/json_fwd.hpp"
#include "base/result.hpp"

namespace harlum {

// The bytes of the regular files below `path`. Links are never followed (neither the path
// itself nor anything below it), so a loop of links or a link to "/" costs nothing; unreadable
// entries count 0.
std::uint64_t dir_size(const std::filesystem::path& path);

// Host names of a download address ("https://host:port/..." gives "host:port"); empty for any
// other scheme.
std::string address_host(std::string_view address);

// {areas: [{key, label, path, bytes, exists}] x5, hosts, network}. Never fails.
Json build_privacy_report();

// Empties "packs", "logs" or "temp" and answers how many bytes it held. Any other area fails with
// "that area cannot be wiped from here".
Result<std::uint64_t> privacy_wipe(const std::string& area);

}  // namespace harlum
