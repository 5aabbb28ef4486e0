/*
 * Stores the process arguments, answers lookups on them, and writes the program's answers to
 * standard output as JSON lines. Each lookup scans the stored arguments afresh, so set_arguments
 * has to run first; options_end fixes where options stop, and the typed option readers build on
 * option_value. Output funnels through emit_raw, which holds the lock, counts down the byte limit
 * and calls write_all. Fatal failures take the same path before ending the process, so the error
 * is the last line they write. The rest checks input files and polls for conditions and stop
 * files.
 */
#include "frame.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/utf8.hpp"

namespace trellick {
namespace {

std::vector<std::string> g_args;
std::mutex g_output_lock;
// What may still be written (limit_output), and whether the last write left a line unfinished.
std::size_t g_output_left = SIZE_MAX;
// The limit as it was set, kept for the refusal message because g_output_left shrinks with each
// write.
std::size_t g_output_limit_named = SIZE_MAX;
bool g_line_open = false;
void (*g_progress_listener)() = nullptr;

// Any other argument starting with "--" is taken to consume the one after it. A new flag without a
// value must be added here, or the argument following it is swallowed and no longer counts as
// positional.
bool is_valueless_flag(std::string_view arg) { return arg == "--words" || arg == "--mic" || arg == "--no-replace"; }

// The arguments that may be options: those before the first "--" that is not an option's value.
size_t options_end() {
    // Set while the next argument belongs to an option. With "say", "--file", "--", "x" the "--"
    // is the value of "--file", so no separator is found and the result is 4, the argument count.
    bool value_next = false;
    for (size_t i = 0; i < g_args.size(); ++i) {
        const auto& arg = g_args[i];
        if (value_next) value_next = false;
        else if (arg == "--") return i;
        else if (arg.starts_with("--")) value_next = !is_valueless_flag(arg);
    }
    return g_args.size();
}

// write may take only part of the bytes, so the loop drops what was accepted and goes on; a call
// interrupted by a signal is retried.
void write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // the reader went away; nothing else can be done with the line
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace

void set_arguments(std::vector<std::string> args) { g_args = std::move(args); }

std::optional<std::string> positional_arg(size_t index) {
    std::vector<const std::string*> positional;
    size_t end = options_end();
    bool value_next = false;
    for (size_t i = 0; i < end; ++i) {
        const auto& arg = g_args[i];
        if (value_next) {
            value_next = false;
        } else if (arg.starts_with("--")) {
            value_next = !is_valueless_flag(arg);
        } else {
            positional.push_back(&arg);
        }
    }
    // Starts one past the separator so that "--" itself is not positional. Without a separator,
    // end is the argument count and this loop does nothing.
    for (size_t i = end + 1; i < g_args.size(); ++i) positional.push_back(&g_args[i]);
    if (index >= positional.size()) return std::nullopt;
    return *positional[index];
}

std::optional<std::string> option_value(std::string_view name) {
    size_t end = options_end();
    // The first match decides: a name that is the very last argument has no value and gives
    // nullopt.
    for (size_t i = 0; i < end; ++i)
        if (g_args[i] == name) return i + 1 < g_args.size() ? std::optional(g_args[i + 1]) : std::nullopt;
    return std::nullopt;
}

bool has_flag(std::string_view name) {
    size_t end = options_end();
    for (size_t i = 0; i < end; ++i)
        if (g_args[i] == name) return true;
    return false;
}

std::optional<std::int64_t> parse_integer(std::string_view text) {
    bool plus = text.starts_with('+');
    if (plus) text.remove_prefix(1);
    // from_chars accepts a minus but no plus, so the plus was removed by hand; this check keeps
    // "+-5" from then passing as -5.
    if (text.empty() || (plus && text[0] == '-')) return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Overflow sets ec, and trailing characters as in "12x" leave end short of the text; both give
    // nullopt.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> parse_decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    unsigned char first = static_cast<unsigned char>(text[0]);
    // strtod would silently skip leading white space, so it is refused here.
    if (first == 0 || first == ' ' || (first >= '\t' && first <= '\r')) return std::nullopt;
    // strtod is the C library's reading of a number (exponents, inf and nan included); the
    // helper never changes its locale, so it reads the C locale's decimal point.
    std::string copy(text);
    char* end = nullptr;
    errno = 0;
    double value = std::strtod(copy.c_str(), &end);
    // Also refuses text with a NUL inside, since strtod stops there while size() counts past it.
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    return value;
}

std::int64_t integer_option(std::string_view name, std::int64_t fallback) {
    auto text = option_value(name);
    if (!text) return fallback;
    return parse_integer(*text).value_or(fallback);
}

double decimal_option(std::string_view name, double fallback) {
    auto text = option_value(name);
    if (!text) return fallback;
    return parse_decimal(*text).value_or(fallback);
}

std::optional<float> float_option(std::string_view name) {
    auto text = option_value(name);
    if (!text) return std::nullopt;
    auto value = parse_decimal(*text);
    if (!value) return std::nullopt;
    return static_cast<float>(*value);
}

std::vector<std::string> comma_list(std::string_view text, bool trimmed) {
    std::vector<std::string> out;
    size_t start = 0;
    // For "a,,b" start goes 0, 2, 3 and then 5, which is past the size of 4 and ends the loop; the
    // empty piece at 2 is dropped. A start equal to the size is still valid for substr and yields
    // an empty piece.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        std::string_view piece = text.substr(start, comma - start);
        if (trimmed) piece = harlum::text::trim(piece);
        if (!piece.empty()) out.emplace_back(piece);
        start = comma + 1;
    }
    return out;
}

std::vector<std::string> comma_list_option(std::string_view name, bool trimmed) {
    auto text = option_value(name);
    return text ? comma_list(*text, trimmed) : std::vector<std::string>{};
}

void emit_json_line(const Json& object) {
    std::string line;
    try {
        line = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception&) {
        return;  // a line that cannot be serialised is not written
    }
    line.push_back('\n');
    emit_raw(line);
}

void limit_output(std::size_t bytes) {
    std::lock_guard lock(g_output_lock);
    g_output_left = bytes;
    g_output_limit_named = bytes;
}

void on_progress(void (*listener)()) { g_progress_listener = listener; }

void emit_raw(std::string_view text) {
    std::unique_lock lock(g_output_lock);
    // A text that does not fit is refused whole; no part of it is written.
    if (text.size() > g_output_left) {
        std::size_t limit = g_output_limit_named;
        // Lifts the limit so that the error line itself can go out instead of being refused in
        // turn.
        g_output_left = SIZE_MAX;
        // A line written in pieces is ended before the refusal.
        if (g_line_open) write_all("\n");
        // The failure comes back through emit_raw, which takes this same non-recursive mutex;
        // still holding it would deadlock.
        lock.unlock();
        fail_with_kind(harlum::ErrorKind::too_large,
                       "the document gives more than " + std::to_string(limit >> 20) + " MiB to write, too much to read");
    }
    // SIZE_MAX stands for no limit and is therefore not counted down.
    if (g_output_left != SIZE_MAX) g_output_left -= text.size();
    // An empty text leaves the flag alone, as it neither opens nor ends a line.
    if (!text.empty()) g_line_open = text.back() != '\n';
    write_all(text);
}

void emit_progress(std::int64_t done, std::int64_t total) {
    // Called before emit_raw takes the output lock, so the listener does not run under it.
    if (g_progress_listener) g_progress_listener();
    emit_json_line(Json{{"progress", Json{{"done", done}, {"total", total}}}});
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            char32_t cp;
            // How far to move on after an invalid sequence; starting at 1 keeps the loop advancing
            // even if decode leaves it untouched.
            size_t bad = 1;
            size_t len = harlum::utf8::decode(text, i, cp, bad);
            if (len == 0) {
                out += "\xEF\xBF\xBD";  // U+FFFD
                i += bad;
            } else {
                out.append(text.substr(i, len));
                i += len;
            }
            continue;
        }
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20) {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        } else {
            out.push_back(static_cast<char>(c));
        }
        ++i;
    }
    out.push_back('"');
}

void append_json_fraction(std::string& out, double value) {
    // JSON has no infinity or NaN. This must come before the clamp, which would let a NaN through.
    if (!std::isfinite(value)) value = 0;
    value = std::clamp(value, -1e9, 1e9);
    // The longest result, "-1000000000.000000", has 18 characters.
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
    if (ec != std::errc()) {
        out.push_back('0');
        return;
    }
    std::string_view digits(buf, static_cast<size_t>(end - buf));
    while (digits.ends_with('0')) digits.remove_suffix(1);
    // Six decimals are always printed, so the zero trimming stops at the point and 100 keeps its
    // zeros: "100.000000" becomes "100." and then "100". A tiny negative such as -0.0000001 ends
    // as "-0", which the next line turns into "0".
    if (digits.ends_with('.')) digits.remove_suffix(1);
    if (digits == "-0" || digits.empty()) digits = "0";
    out.append(digits);
}

void fail_with_code(const std::string& text, int code) {
    emit_json_line(Json{{"error", text}});
    // _Exit runs no static destructors or atexit handlers; the line is already out, because
    // write_all does not buffer.
    std::_Exit(code);
}

void fail_with_kind(harlum::ErrorKind kind, const std::string& text) { fail_with_kind(kind, text, kExitFailure); }

void fail_with_kind(harlum::ErrorKind kind, const std::string& text, int code, std::string_view missing) {
    Json line{{"error", text}, {"kind", harlum::kind_name(kind)}};
    if (!missing.empty()) line["missing"] = std::string(missing);
    emit_json_line(line);
    std::_Exit(code);
}

bool valid_utf8(std::string_view s) {
    while (!s.empty()) {
        size_t len = harlum::utf8_sequence_length(s);
        if (len == 0) return false;
        s.remove_prefix(len);
    }
    return true;
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream buf;
    buf << in.rdbuf();
    // Only the input stream is checked: an empty file sets the fail bit on buf, not on in, and so
    // gives an empty text rather than nullopt.
    if (in.bad()) return std::nullopt;
    std::string text = std::move(buf).str();
    if (!valid_utf8(text)) return std::nullopt;
    return text;
}

std::optional<std::string> text_operand() {
    if (auto file = option_value("--file")) {
        auto text = read_utf8_file(*file);
        if (!text) fail_with_code("could not read the text file " + *file + " as UTF-8 text");
        return text;
    }
    return positional_arg(1);
}

std::optional<std::string> not_regular_input(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link is judged by its target. Apart from a link loop, every stat
    // failure gives nullopt, not just a missing file.
    if (::stat(path.c_str(), &st) != 0) return errno == ELOOP ? std::optional(path + " is a link loop") : std::nullopt;
    if (S_ISREG(st.st_mode)) return std::nullopt;
    if (S_ISDIR(st.st_mode)) return path + " is a folder, not a file";
    return path + " is not a regular file";
}

void refuse_irregular_inputs() {
    // The subcommands whose operand names a file they read.
    static constexpr std::array<std::string_view, 16> kFileOperand{
        "ocr",          "stt",           "pdf-text",      "pdf-words", "pdf-ocr",   "pdf-render",
        "remove-bg",    "extract-audio", "pdf-to-images", "convert-image", "pdf-split", "pdf-pages",
        "pdf-compress", "pdf-sign",      "pdf-protect",   "convert-media"};
    auto refuse = [](const std::optional<std::string>& path) {
        if (!path) return;
        if (auto wrong = not_regular_input(*path)) fail_with_kind(harlum::ErrorKind::not_regular, *wrong);
    };
    auto name = positional_arg(0);
    // The operand is checked only for the listed subcommands, since for others it may be plain
    // text. The first irregular input found ends the process, so later ones are not reported.
    if (name && std::find(kFileOperand.begin(), kFileOperand.end(), *name) != kFileOperand.end()) refuse(positional_arg(1));
    for (std::string_view option : {"--file", "--signature", "--inputs-file"}) refuse(option_value(option));
}

// The condition is tested before the clock, so it runs at least once even with a time-out of zero.
// Nothing tells the caller which of the two ended the wait; it has to test the condition again if
// that matters.
void wait_until(const std::function<bool()>& condition, double timeout_seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool stop_file_present(const std::optional<std::string>& path) {
    std::error_code ec;
    // The error_code overload does not throw on a file system error; such a path counts as absent.
    // Without a path there is nothing to stop for.
    return path && std::filesystem::exists(*path, ec);
}

void remove_stop_file(const std::optional<std::string>& path) {
    std::error_code ec;
    // A file that is already gone is not an error, and other failures are ignored.
    if (path) std::filesystem::remove(*path, ec);
}

}  // namespace trellick
