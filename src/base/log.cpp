/*
 * Decides which records pass and writes them to standard error. set_filter parses its text into a
 * fresh Filter and swaps it in under filter_mutex; enabled reads it under a shared lock, so
 * threads that only ask do not block one another. write does not consult the filter, so callers
 * ask enabled first, as at() does. Filter entries and records both get their names from
 * full_target, which is what makes them comparable.
 */
#include "base/log.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unistd.h>
#include <utility>
#include <vector>

#include "base/utf8.hpp"

namespace harlum::log {
namespace {

struct Filter {
    Level base = Level::Info;
    std::vector<std::pair<std::string, Level>> targets;  // longest prefix wins
};

std::shared_mutex filter_mutex;
Filter current;
std::mutex write_mutex;

std::optional<Level> parse_level(std::string_view s) {
    if (s == "trace") return Level::Trace;
    if (s == "debug") return Level::Debug;
    if (s == "info") return Level::Info;
    if (s == "warn" || s == "warning") return Level::Warn;
    if (s == "error") return Level::Error;
    if (s == "off") return Level::Off;
    return std::nullopt;
}

std::string full_target(std::string_view module) {
    if (module.empty() || module == "harlum_lib") return "harlum_lib";
    if (module.starts_with("harlum_lib::")) return std::string(module);
    return "harlum_lib::" + std::string(module);
}

// Reads "warn,engines=debug" as base Warn plus harlum_lib::engines at Debug. One bad item rejects
// the whole text, so set_filter keeps the old filter; empty items are skipped, and a later bare
// level replaces an earlier one.
std::optional<Filter> parse_filter(std::string_view text) {
    Filter f;
    while (!text.empty()) {
        auto comma = text.find(',');
        auto part = text::trim(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (part.empty()) continue;
        auto eq = part.find('=');
        if (eq == std::string_view::npos) {
            if (auto lv = parse_level(part)) {
                f.base = *lv;
            } else {
                // A bare target name enables everything for it.
                f.targets.emplace_back(full_target(part), Level::Trace);
            }
            continue;
        }
        auto lv = parse_level(text::trim(part.substr(eq + 1)));
        auto target = text::trim(part.substr(0, eq));
        if (!lv || target.empty()) return std::nullopt;
        f.targets.emplace_back(full_target(target), *lv);
    }
    return f;
}

const char* level_name(Level l) {
    switch (l) {
        case Level::Trace: return "TRACE";
        case Level::Debug: return "DEBUG";
        // Padded to five characters so that the targets line up.
        case Level::Info: return " INFO";
        case Level::Warn: return " WARN";
        case Level::Error: return "ERROR";
        default: return "";
    }
}

}  // namespace

bool set_filter(std::string_view filter) {
    auto f = parse_filter(filter);
    if (!f) return false;
    std::unique_lock lock(filter_mutex);
    current = std::move(*f);
    return true;
}

void init_from_env() {
    const char* env = std::getenv("HARLUM_LOG");
    if (!env) return;
    if (!set_filter(env)) std::fprintf(stderr, "HARLUM_LOG: could not parse the filter \"%s\"; using \"info\"\n", env);
}

bool enabled(Level level, std::string_view module) {
    if (level == Level::Off) return false;
    auto target = full_target(module);
    std::shared_lock lock(filter_mutex);
    Level limit = current.base;
    size_t best = 0;
    for (const auto& [prefix, lv] : current.targets) {
        // The "::" test keeps a prefix from matching part of a name: harlum_lib::engine covers
        // harlum_lib::engine::x but not harlum_lib::engines.
        bool matches = target == prefix || (target.starts_with(prefix) && target.compare(prefix.size(), 2, "::") == 0);
        // With >=, the later of two entries for the same target wins.
        if (matches && prefix.size() >= best) {
            best = prefix.size();
            limit = lv;
        }
    }
    return limit != Level::Off && level >= limit;
}

std::string timestamp(std::chrono::system_clock::time_point t) {
    // fmt formats a time point in the local zone, which the "Z" would misstate; take UTC fields.
    auto ms = std::chrono::floor<std::chrono::milliseconds>(t).time_since_epoch().count();
    // Division rounds toward zero, so a time before 1970 with a fraction needs one more second
    // taken off: -1 ms gives second -1 and, by the remainder below, 999 ms, which prints as
    // 23:59:59.999.
    std::time_t secs = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
    std::tm tm{};
    gmtime_r(&secs, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min, tm.tm_sec, ((ms % 1000) + 1000) % 1000);
}

void write(Level level, std::string_view module, std::string_view message) {
    auto line = fmt::format("{} {} {}: {}\n", timestamp(std::chrono::system_clock::now()), level_name(level), full_target(module), message);
    // Taken after the line is formatted, so other threads wait only for the system call.
    std::lock_guard lock(write_mutex);
    ::write(2, line.data(), line.size());
}

}  // namespace harlum::log
