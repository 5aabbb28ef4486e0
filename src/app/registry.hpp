#pragma once
// Feature modules register themselves: their commands, their set-up steps and what must be
// stopped at quit. A module writes, in its .cpp (make_command is in command.hpp):
//
//   HARLUM_MODULE(notes) {
//       reg.command(make_command("notes_read", Mode::Sync, {"rel"}, &notes_read_command));
//       reg.setup_step(SetupStep::Vault, [](App& app) -> Result<void> { ... });
//   }
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/api_route.hpp"
#include "app/dispatch.hpp"
#include "base/result.hpp"

namespace harlum {

class App;

// The set-up routine's steps, in the order they run once the main window exists.
enum class SetupStep {
    WindowMaterial,
    TrayMenu,
    Hotkeys,
    Vault,
    Prestage,
    LocalApi,
    FolderWatcher,
    Automations,
    CallWatcher,
    WakeWord,
};
const char* setup_step_name(SetupStep step);

struct SetupHook {
    SetupStep step;
    std::function<Result<void>(App&)> run;
};

// What a folder automation's action does with one file; the answer is its output text (a path,
// or a note's vault-relative path). The runner records an absolute path answered as its own.
using AutomationAction = std::function<Result<std::string>(App&, const std::filesystem::path& file)>;

struct NamedAutomationAction {
    std::string name;
    AutomationAction run;   // empty when this computer cannot run the action
    std::string needs = {};  // then, what it lacks ("subject cut-outs")
};

// What a feature does for a menu-bar item, or a step of one (app/tray.hpp names them).
// Failures stay inside the action.
using TrayAction = std::function<void(App&)>;

struct NamedTrayAction {
    std::string name;
    TrayAction run;
};

// Whether a feature's recording runs; the menu's recording item follows them.
using RecordingProbe = std::function<bool(App&)>;

struct NamedRecordingProbe {
    std::string name;
    RecordingProbe probe;
};

// A document (PDF, office file) as markdown, for the notes index.
using DocumentReader = std::function<Result<std::string>(App&, const std::filesystem::path&)>;

struct QuitHook {
    std::string name;
    std::function<void(App&)> run;  // stops the feature's running activity; must not block long
};

class Registry {
public:
    void command(CommandSpec spec) { commands.push_back(std::move(spec)); }
    void setup_step(SetupStep step, std::function<Result<void>(App&)> run) { setup.push_back({step, std::move(run)}); }
    void on_quit(std::string name, std::function<void(App&)> run) { quit.push_back({std::move(name), std::move(run)}); }
    // A JSON route of the local HTTP interface with its handler (app/api_route.hpp).
    void api_route(ApiRoute route) { api_routes.push_back(std::move(route)); }

    // A folder automation's action ("convert", "shrink", ...), run by the automation runner.
    void automation_action(std::string name, AutomationAction run) {
        automation_actions.push_back({std::move(name), std::move(run)});
    }
    // An action rules may name that this computer cannot run: it fails saying what it `needs`.
    void unavailable_automation_action(std::string name, std::string needs) {
        automation_actions.push_back({std::move(name), {}, std::move(needs)});
    }

    // The work behind a menu-bar item, by name (app/tray.hpp).
    void tray_action(std::string name, TrayAction run) { tray_actions.push_back({std::move(name), std::move(run)}); }
    // A recording the menu's recording item names: "meeting" or "screen".
    void recording_probe(std::string name, RecordingProbe probe) {
        recording_probes.push_back({std::move(name), std::move(probe)});
    }
    // The reader of documents that are not plain text; the last one registered serves.
    void document_reader(DocumentReader read) { document_readers.push_back(std::move(read)); }

    std::vector<CommandSpec> commands;
    std::vector<SetupHook> setup;
    std::vector<QuitHook> quit;
    std::vector<ApiRoute> api_routes;
    std::vector<NamedAutomationAction> automation_actions;
    std::vector<NamedTrayAction> tray_actions;
    std::vector<NamedRecordingProbe> recording_probes;
    std::vector<DocumentReader> document_readers;
};

using ModuleInit = void (*)(Registry&);
int add_module(const char* name, ModuleInit init);
// Every module registered so far, applied to a fresh registry.
Registry collect_modules();

}  // namespace harlum

#define HARLUM_MODULE(name)                                                                  \
    static void harlum_module_##name(::harlum::Registry& reg);                              \
    [[maybe_unused]] static const int harlum_module_registered_##name =                      \
        ::harlum::add_module(#name, &harlum_module_##name);                                  \
    static void harlum_module_##name([[maybe_unused]] ::harlum::Registry& reg)
