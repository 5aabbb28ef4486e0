/*
 * Builds short English phrases from numbers, with integer arithmetic for counts and percentages
 * and floating point for file sizes. The phrase with a noun takes its digits from the grouping
 * function, and the savings phrase takes its figure from the percentage function.
 */
#include "base/counts.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace harlum::text {

std::string count_text(std::int64_t n) {
    std::string digits = std::to_string(n);
    std::size_t first = digits.starts_with('-') ? 1 : 0;
    // Working from the right leaves the positions still to come unshifted: 1234567 gets commas at
    // 4, then at 1. Stopping at first + 3 keeps -123 from becoming "-,123".
    for (std::size_t at = digits.size(); at > first + 3; at -= 3) digits.insert(at - 3, 1, ',');
    return digits;
}

std::string count_of(std::int64_t n, std::string_view singular, std::string_view plural) {
    std::string out = count_text(n) + " ";
    if (n == 1) return out.append(singular);
    if (!plural.empty()) return out.append(plural);
    return out.append(singular).append("s");
}

std::int64_t percent_smaller(std::int64_t before, std::int64_t after) {
    // Rules out a zero divisor too. From 1000 to 995 the result is 2000 / 2000 = 1; to 996 it is
    // 1800 / 2000 = 0.
    if (before <= 0 || after < 0 || after >= before) return 0;
    // 100 × saved ÷ before, half a percent and more rounded up
    return (200 * (before - after) + before) / (2 * before);
}

std::string smaller_text(std::int64_t before, std::int64_t after) {
    // Checked again here because a percentage of 0 alone could also mean a tiny saving.
    if (before <= 0 || after < 0 || after >= before) return {};
    std::int64_t percent = percent_smaller(before, after);
    return percent > 0 ? std::to_string(percent) + "% smaller" : std::string("less than 1% smaller");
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
