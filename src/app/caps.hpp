#pragma once
// What this computer and this installation can do: the machine record and `get_caps`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_fwd.hpp"

namespace harlum {

struct Hardware {
    std::string arch;          // the architecture the program was built for: "x86_64", "aarch64"
    std::uint64_t memory_gb;   // installed memory in whole GiB, rounded down
    std::string tier;          // "C" with at least 12 GiB of memory, else "B"

    Json to_json() const;
};

// Reads the installed memory from /proc/meminfo; 8 GiB when it cannot be read. Never fails.
Hardware detect_hardware();
// The record for a given architecture and memory size (nullopt: unreadable, taken as 8 GiB).
Hardware hardware_record(std::string arch, std::optional<std::uint64_t> memory_bytes);
// The "MemTotal" line of /proc/meminfo in bytes; nullopt when missing or unreadable.
std::optional<std::uint64_t> meminfo_total_bytes(std::string_view meminfo);

}  // namespace harlum
