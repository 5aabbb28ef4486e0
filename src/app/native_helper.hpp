#pragma once
// Running the native helper `trellick`: one child process per request, found beside our own
// executable. The helper writes one JSON object per line; the last line that begins with "{" is
// the answer, and an object whose `error` is a text is a failure with that text.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.hpp"
#include "base/process.hpp"
#include "base/result.hpp"
#include "base/temp_files.hpp"

namespace harlum {

class App;

// The helper's start command: the part of trellick that runs the subcommand (trellick-<part>;
// the front trellick for `caps`, for unknown names and where the part is not there) in the folder
// of the running executable, then the subcommand and its arguments. No search elsewhere: a missing
// file fails at start.
Result<ProcessOptions> native_sidecar_command(App& app, std::string subcommand, std::vector<std::string> args);

// How long one request may run before the helper is killed: seconds for queries, an hour for
// work that grows with its input (a long recording, a long text), ten minutes otherwise; ten
// times each in a build under a sanitizer.
std::chrono::milliseconds helper_deadline(std::string_view subcommand);

// Runs one request to its end and returns the answer object or the failure text. A helper still
// running at the deadline (helper_deadline unless the caller names one) is killed, and the
// request fails with "trellick <subcommand> did not finish within <time> and was stopped".
Result<Json> run_native_helper(App& app, std::string subcommand, std::vector<std::string> args,
                               std::optional<std::chrono::milliseconds> deadline = std::nullopt);

// Bytes for the helper's standard input, written whole and then closed: the way secrets reach
// it, since every local user can read a command line.
struct HelperInput {
    std::string bytes;
};

// As run_native_helper, with `input` on the helper's standard input.
Result<Json> run_native_helper(App& app, std::string subcommand, std::vector<std::string> args, HelperInput input,
                               std::optional<std::chrono::milliseconds> deadline = std::nullopt);

// As run_native_helper, also handing every JSON object line of standard output to `on_line` as
// it arrives (progress, partial answers); the answer is chosen from the whole output afterwards.
Result<Json> run_native_helper_streaming(App& app, std::string subcommand, std::vector<std::string> args,
                                         const std::function<void(const Json&)>& on_line,
                                         std::optional<std::chrono::milliseconds> deadline = std::nullopt);

// Kills (with their process groups) every helper started by the functions above that is still
// running: at quit, or when the program is told to stop, nobody waits for their answers. The runs
// then fail at once.
void kill_running_helpers();

// For sessions that keep the helper running (recordings, captions) and stop it with a stop file.
// No deadline: the session decides when it ends.
Result<std::shared_ptr<Process>> start_native_helper(App& app, std::string subcommand, std::vector<std::string> args);

// The answer of a finished run from its collected standard output and error.
Result<Json> helper_answer(std::string_view out, std::string_view err);

// Cuts a process's output chunks into lines (without the line feed or a carriage return before it).
class LineSplitter {
public:
    std::vector<std::string> push(std::string_view chunk);
    // The last line when the output did not end with a line feed.
    std::optional<std::string> finish();

private:
    std::string pending_;
};

// User text for a helper argument list, placed after every option. Short text goes after "--"
// (so a text beginning with "--" stays text); long text goes through a scratch file named by
// `--file`, since one argument may not exceed 128 KiB. The file is removed with this object.
class HelperText {
public:
    static Result<HelperText> make(std::string_view text);
    HelperText(HelperText&& other) noexcept = default;
    HelperText& operator=(HelperText&&) = delete;

    const std::vector<std::string>& args() const { return args_; }
    // Appends the text's arguments to a list that already holds every option.
    std::vector<std::string> after(std::vector<std::string> options) const;

    static constexpr size_t kInlineLimit = 64 * 1024;

private:
    HelperText() = default;
    std::vector<std::string> args_;
    ScratchFile file_;
};

}  // namespace harlum
