#pragma once
// Command dispatch: the page reaches every feature through named commands with a JSON object of
// camelCase arguments, and gets exactly one answer: a JSON value or one English sentence.
// Feature modules register their commands (see registry.hpp; typed commands are built with
// command.hpp); the dispatcher knows no feature. A request and its answer are in request.hpp.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json_fwd.hpp"
#include "base/result.hpp"

namespace harlum {

class App;
struct CommandRequest;

enum class Mode { Sync, Async };

struct CommandSpec {
    std::string name;
    Mode mode = Mode::Sync;
    std::vector<std::string> keys;
    // Decodes the arguments and runs the body; answers the value or the error text.
    std::function<Result<Json>(App&, const CommandRequest&)> run;
};

class Dispatcher {
public:
    void add(CommandSpec spec);
    std::vector<std::string> names() const;

    // True when the name is a command: the request was taken and will be answered. False leaves
    // the request untouched. An asynchronous command runs as a task of the application's group;
    // once the application is quitting it is answered "the application is quitting".
    bool dispatch(App& app, CommandRequest& request) const;
    // Dispatches, answering "Command <name> not found" for an unknown name.
    void dispatch_or_reject(App& app, CommandRequest request) const;

private:
    std::unordered_map<std::string, std::shared_ptr<const CommandSpec>> commands_;
};

}  // namespace harlum
