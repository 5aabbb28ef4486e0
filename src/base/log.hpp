#pragma once
// One process-wide logger writing to standard error. Each module logs under its own target
// (`harlum_lib::<module>`); the filter comes from HARLUM_LOG ("info", "warn,engines=debug", ...).
#include <fmt/format.h>

#include <chrono>
#include <string>
#include <string_view>

namespace harlum::log {

enum class Level { Trace = 0, Debug, Info, Warn, Error, Off };

// Reads HARLUM_LOG (default "info"). A filter that cannot be parsed is reported and ignored.
void init_from_env();
// Replaces the filter (tests); returns false when it cannot be parsed.
bool set_filter(std::string_view filter);
bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);
// A record's time: UTC with milliseconds, "2026-12-15T03:07:44.123Z", whatever the local zone.
std::string timestamp(std::chrono::system_clock::time_point t);

// `module` is the short name; records carry "harlum_lib::<module>" ("harlum_lib" when empty).
template <class... A>
void at(Level level, std::string_view module, fmt::format_string<A...> f, A&&... args) {
    if (!enabled(level, module)) return;
    write(level, module, fmt::format(f, std::forward<A>(args)...));
}
template <class... A> void error(std::string_view m, fmt::format_string<A...> f, A&&... a) { at(Level::Error, m, f, std::forward<A>(a)...); }
template <class... A> void warn(std::string_view m, fmt::format_string<A...> f, A&&... a) { at(Level::Warn, m, f, std::forward<A>(a)...); }
template <class... A> void info(std::string_view m, fmt::format_string<A...> f, A&&... a) { at(Level::Info, m, f, std::forward<A>(a)...); }
template <class... A> void debug(std::string_view m, fmt::format_string<A...> f, A&&... a) { at(Level::Debug, m, f, std::forward<A>(a)...); }
template <class... A> void trace(std::string_view m, fmt::format_string<A...> f, A&&... a) { at(Level::Trace, m, f, std::forward<A>(a)...); }

}  // namespace harlum::log
