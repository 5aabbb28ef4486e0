/*
 * Describes the machine: the architecture is fixed at build time, the memory is asked of the
 * system at run time, and make_hardware derives whole GiB and the tier from both.
 */
#include "core/hardware.hpp"

#include <sys/sysinfo.h>

namespace harlum {

Hardware make_hardware(std::string arch, std::optional<std::uint64_t> memory_bytes) {
    constexpr std::uint64_t gib = 1ull << 30;
    std::uint64_t bytes = memory_bytes.value_or(8 * gib);
    Hardware hw{std::move(arch), bytes / gib, "A"};
    // Reads hw.arch because arch has been moved from.
    if (hw.arch == "aarch64") hw.tier = bytes >= 12 * gib ? "C" : "B";
    return hw;
}

Hardware detect_hardware() {
#if defined(__aarch64__)
    const char* arch = "aarch64";
#elif defined(__x86_64__)
    const char* arch = "x86_64";
#else
    const char* arch = "unknown";
#endif
    std::optional<std::uint64_t> bytes;
    struct sysinfo info {};
    // totalram counts units of mem_unit bytes. A failed call leaves bytes empty.
    if (sysinfo(&info) == 0 && info.totalram > 0) bytes = static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
    return make_hardware(arch, bytes);
}

Json hardware_json(const Hardware& hw) {
    return Json{{"arch", hw.arch}, {"memory_gb", hw.memory_gb}, {"tier", hw.tier}};
}

}  // namespace harlum
