#pragma once
// What this computer can run: for six capabilities the recommended pack and the model packs
// sorted into comfortable, slow and too big.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/caps.hpp"
#include "base/json_fwd.hpp"

namespace harlum {

struct Pack;

struct MachineFacts {
    Hardware hardware;
    std::string chip;  // the processor's model name; the architecture when unknown
    int cores = 0;     // 0 when unknown
    std::uint64_t free_bytes = 0;
};

// Reads /proc/cpuinfo, the processor count and the free space of the packs' volume.
MachineFacts read_machine_facts();
Json hardware_advice(const MachineFacts& facts, const std::vector<Pack>& catalog,
                     const std::function<bool(const std::string& id)>& installed);

}  // namespace harlum
