/*
 * Gathers what the machine and the installation offer into one JSON answer. The hardware part is a
 * chain: the text of /proc/meminfo becomes a byte count or nothing, and that becomes a record, so
 * an unreadable count ends in the fallback size and not in a failure. The command then joins the
 * record with the helper's answer, the vault path and the first shortcut.
 */
#include "app/caps.hpp"

#include <charconv>
#include <fstream>
#include <sstream>

#include "app/app.hpp"
#include "app/command.hpp"
#include "app/hotkey_settings.hpp"
#include "app/native_helper.hpp"
#include "app/registry.hpp"
#include "app/settings.hpp"
#include "app/vault.hpp"
#include "base/json.hpp"

namespace harlum {
namespace {

constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::uint64_t kFallbackMemory = 8 * kGiB;

#if defined(__aarch64__)
constexpr const char* kBuildArch = "aarch64";
#elif defined(__x86_64__)
constexpr const char* kBuildArch = "x86_64";
#else
constexpr const char* kBuildArch = "unknown";
#endif

// A failed helper run is put into the answer as an object with an `error` member; a failed vault
// makes TRY return early, so the whole command fails.
Result<Json> get_caps(App& app) {
    auto native = run_native_helper(app, "caps", {});
    Json caps = Json::object();
    caps["app_version"] = HARLUM_VERSION;
    caps["hardware"] = detect_hardware().to_json();
    caps["native"] = native ? *native : Json{{"error", native.error().message}};
    caps["vault"] = harlum::path_text(TRY(harlum::ensure_vault()));
    caps["hotkey"] = setting_string(app, kHotkeySettings[0].key, kHotkeySettings[0].default_value);
    return caps;
}

}  // namespace

Json Hardware::to_json() const { return Json{{"arch", arch}, {"memory_gb", memory_gb}, {"tier", tier}}; }

// A MemTotal of 16384000 kB is 16777216000 bytes: the division drops the fraction, giving 15 GiB,
// and the tier is "C".
Hardware hardware_record(std::string arch, std::optional<std::uint64_t> memory_bytes) {
    std::uint64_t bytes = memory_bytes.value_or(kFallbackMemory);
    // Every processor this program is built for runs the downloaded models, so memory alone
    // decides what fits.
    std::string tier = bytes >= 12 * kGiB ? "C" : "B";
    return Hardware{std::move(arch), bytes / kGiB, std::move(tier)};
}

std::optional<std::uint64_t> meminfo_total_bytes(std::string_view meminfo) {
    std::istringstream in{std::string(meminfo)};
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("MemTotal:")) continue;
        std::istringstream fields(line.substr(9));
        std::string number, unit;
        fields >> number >> unit;
        std::uint64_t value = 0;
        auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
        if (ec != std::errc() || end != number.data() + number.size() || number.empty()) return std::nullopt;
        std::uint64_t scale = unit == "kB" ? 1024 : unit.empty() ? 1 : 0;
        // The zero scale of an unknown unit is tested first, or the division would be by zero.
        // Comparing with the quotient finds an overflow before the product can wrap.
        if (scale == 0 || value > UINT64_MAX / scale) return std::nullopt;
        return value * scale;
    }
    return std::nullopt;
}

Hardware detect_hardware() {
    std::ifstream in("/proc/meminfo");
    std::stringstream text;
    text << in.rdbuf();
    return hardware_record(kBuildArch, meminfo_total_bytes(text.str()));
}

HARLUM_MODULE(caps) { reg.command(make_command("get_caps", Mode::Async, {}, &get_caps)); }

}  // namespace harlum
