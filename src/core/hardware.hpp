#pragma once
// The machine record that the pack list and the hardware advice rank packs by.
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace harlum {

struct Hardware {
    std::string arch;              // the architecture the program was built for
    std::uint64_t memory_gb = 0;   // installed memory in whole GiB, rounded down
    std::string tier;              // "C": aarch64 with 12 GiB or more, "B": aarch64 below, "A": otherwise
};

// Builds the record from an architecture name and the memory in bytes (8 GiB when unknown).
Hardware make_hardware(std::string arch, std::optional<std::uint64_t> memory_bytes);
// This machine; never fails.
Hardware detect_hardware();
Json hardware_json(const Hardware& hw);

}  // namespace harlum
