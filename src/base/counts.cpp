#include "base/counts.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace harlum::text {

std::string count_of(std::int64_t n, std::string_view singular, std::string_view plural) {
    std::string out = std::to_string(n) + " ";
    if (n == 1) return out.append(singular);
    if (!plural.empty()) return out.append(plural);
    return out.append(singular).append("s");
}

std::string size_text(std::int64_t bytes) {
    char buffer[64];
    double b = static_cast<double>(std::max<std::int64_t>(bytes, 0));
    if (b >= 1e9)
        std::snprintf(buffer, sizeof buffer, "%.2f GB", b / 1e9);
    else if (b >= 1e7)
        std::snprintf(buffer, sizeof buffer, "%.0f MB", b / 1e6);
    else if (b >= 1e6)
        std::snprintf(buffer, sizeof buffer, "%.1f MB", b / 1e6);
    else
        std::snprintf(buffer, sizeof buffer, "%lld KB", static_cast<long long>(bytes <= 0 ? 0 : std::max(1.0, std::round(b / 1e3))));
    return buffer;
}

}  // namespace harlum::text
