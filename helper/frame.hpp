#pragma once
// The helper's frame: the argument grammar, the JSON-line writer, fatal failures, waits and
// stop files. Every subcommand is built on these.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace trellick {

using Json = nlohmann::ordered_json;

// Exit codes shared by the whole helper.
enum Exit : int {
    kExitOk = 0,
    kExitFailure = 1,
    kExitNoRemoveBg = 2,
    kExitSpeechNotAuthorised = 3,
    kExitNoSubject = 4,
    kExitNoSystemModel = 5,
    kExitCaptureRefused = 6,
    kExitAccessRefused = 7,
};

// Takes the process arguments (without the program path) once, before anything reads them.
void set_arguments(std::vector<std::string> args);

// The i-th positional argument: 0 is the subcommand, 1 its operand. An argument "--" ends the
// options: everything after it is positional, so user text may itself begin with "--".
std::optional<std::string> positional_arg(size_t index);
// The argument after the first one equal to `name` (before any "--").
std::optional<std::string> option_value(std::string_view name);
// Whether any argument (before any "--") equals `name`.
bool has_flag(std::string_view name);

// Strict conversions: nullopt for anything that is not wholly a number of that kind.
std::optional<std::int64_t> parse_integer(std::string_view text);
std::optional<double> parse_decimal(std::string_view text);
std::int64_t integer_option(std::string_view name, std::int64_t fallback);
double decimal_option(std::string_view name, double fallback);
// `--rate`: a 32-bit decimal, or nullopt when absent or unconvertible.
std::optional<float> float_option(std::string_view name);

// Comma lists: split at ",", empty pieces dropped; `trimmed` also trims blanks and tabs.
std::vector<std::string> comma_list(std::string_view text, bool trimmed);
std::vector<std::string> comma_list_option(std::string_view name, bool trimmed);

// Writes one compact JSON line (invalid UTF-8 replaced) under the process-wide output lock.
void emit_json_line(const Json& object);
// Holds everything written from now on (emit_raw and the lines built on it) to `bytes`: a write
// past it ends the process with a refusal of the kind too_large.
void limit_output(std::size_t bytes);
// `listener` is called with every progress line before it is written.
void on_progress(void (*listener)());
// A progress line of work done page by page: {"progress": {"done": n, "total": N}}.
void emit_progress(std::int64_t done, std::int64_t total);
// Writes text already in JSON form as it is (no line feed added) under the same lock: for answers
// written straight from their parts rather than through a tree, piece by piece as each is ready.
// The caller ends the line, and no other thread may write while its pieces are going out.
void emit_raw(std::string_view text);
// Appends `text` to `out` as a JSON string literal (quoted, escaped, invalid UTF-8 replaced).
void append_json_string(std::string& out, std::string_view text);
// Appends a number in [-1e9, 1e9] with at most six decimals and no trailing zeros, in the C
// locale's form whatever the process locale.
void append_json_fraction(std::string& out, double value);
// Writes {"error": text} and ends the process with the code.
[[noreturn]] void fail_with_code(const std::string& text, int code = kExitFailure);
// The same, with the error's kind in the answer, for callers that branch on it.
[[noreturn]] void fail_with_kind(harlum::ErrorKind kind, const std::string& text);
// The same with an exit code of its own and, when known, what this computer lacks for the work
// (`missing`, a name of harlum::lacks) in the answer.
[[noreturn]] void fail_with_kind(harlum::ErrorKind kind, const std::string& text, int code, std::string_view missing = {});

// The whole file as UTF-8 text; nullopt when unreadable or not valid UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path);
bool valid_utf8(std::string_view text);

// The text a subcommand speaks or sends on: the file named by `--file` when given, else the
// operand. A `--file` that cannot be read as UTF-8 is a fatal failure naming it.
std::optional<std::string> text_operand();

// Why an input path cannot be read as a file: "<path> is a folder, not a file" or "<path> is not a
// regular file" (links followed); nullopt for a regular file or a path that does not exist, which
// the reader reports in its own words. A pipe or a device would block its reader forever.
std::optional<std::string> not_regular_input(const std::string& path);

// Refuses at once, with the kind not_regular, a run whose input files include something that is
// not a regular file: the operand of the subcommands that read a file, and `--file`,
// `--signature` and `--inputs-file` wherever they are given. Lists of inputs are checked one by
// one by their subcommands, which skip such entries.
void refuse_irregular_inputs();

// Polls the condition every 20 ms until it holds or the time-out passes.
void wait_until(const std::function<bool()>& condition, double timeout_seconds = 600);

// Long-running subcommands stop once their stop file exists, finish their output, and only then
// remove it: its disappearance tells the caller that the last line follows.
bool stop_file_present(const std::optional<std::string>& path);
void remove_stop_file(const std::optional<std::string>& path);

}  // namespace trellick
