/*
 * Gathers the functions that HARLUM_MODULE hands over during static initialisation, and later runs
 * them all against a new Registry.
 */
#include "app/registry.hpp"

#include <utility>

namespace harlum {
namespace {
// A function-local static is built on first use, so modules in other source files can register
// whatever order their initialisers run in.
std::vector<std::pair<const char*, ModuleInit>>& modules() {
    static std::vector<std::pair<const char*, ModuleInit>> list;
    return list;
}
}  // namespace

const char* setup_step_name(SetupStep step) {
    switch (step) {
        case SetupStep::WindowMaterial: return "window material";
        case SetupStep::TrayMenu: return "menu-bar menu";
        case SetupStep::Hotkeys: return "global shortcuts";
        case SetupStep::Vault: return "vault folders";
        case SetupStep::Prestage: return "engine prestaging";
        case SetupStep::LocalApi: return "local HTTP interface";
        case SetupStep::FolderWatcher: return "folder watcher";
        case SetupStep::Automations: return "automation runner";
        case SetupStep::CallWatcher: return "call watcher";
        case SetupStep::WakeWord: return "wake word";
    }
    return "?";
}

// The returned count gives the macro's constant an initialiser, which is what makes this call
// happen.
int add_module(const char* name, ModuleInit init) {
    modules().emplace_back(name, init);
    return static_cast<int>(modules().size());
}

Registry collect_modules() {
    Registry reg;
    for (const auto& [name, init] : modules()) init(reg);
    return reg;
}

}  // namespace harlum
