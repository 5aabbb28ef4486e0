// Reminders and calendar events: each request runs the helper once with its command line.
#include "app/command.hpp"
#include "app/native_helper.hpp"
#include "app/registry.hpp"
#include "base/json.hpp"

namespace harlum {
namespace {

using Opt = std::optional<std::string>;

// An empty string counts as absent, so a blank optional field adds no option to the command line.
bool given(const Opt& v) { return v && !v->empty(); }

// Options first, then "--" and the title, so a title that begins with "--" stays the title.
std::vector<std::string> with_title(std::vector<std::string> options, const std::string& title) {
    options.push_back("--");
    options.push_back(title);
    return options;
}

// Title "Call" with a due time and empty notes gives the arguments --due, the time, -- and Call.
Result<Json> reminder_add(App& app, const std::string& title, const Opt& notes, const Opt& due) {
    std::vector<std::string> options;
    if (given(notes)) options.insert(options.end(), {"--notes", *notes});
    if (given(due)) options.insert(options.end(), {"--due", *due});
    return run_native_helper(app, "add-reminder", with_title(options, title));
}

// Unlike `end` and `notes`, `start` is required and is passed on as it comes, even when empty.
Result<Json> event_add(App& app, const std::string& title, const std::string& start, const Opt& end, const Opt& notes) {
    std::vector<std::string> options{"--start", start};
    if (given(end)) options.insert(options.end(), {"--end", *end});
    if (given(notes)) options.insert(options.end(), {"--notes", *notes});
    return run_native_helper(app, "add-event", with_title(options, title));
}

}  // namespace

HARLUM_MODULE(reminders) {
    // The names match the lambda's parameters by position. `notes` and `due` have the same type,
    // so swapping them on one side would still compile and would put each value under the wrong
    // option; the same holds for `end` and `notes` below.
    reg.command(make_command("reminder_add", Mode::Async, {"title", "notes", "due"},
                             [](App& app, std::string title, Opt notes, Opt due) { return reminder_add(app, title, notes, due); }));
    reg.command(make_command("event_add", Mode::Async, {"title", "start", "end", "notes"},
                             [](App& app, std::string title, std::string start, Opt end, Opt notes) {
                                 return event_add(app, title, start, end, notes);
                             }));
}

}  // namespace harlum
