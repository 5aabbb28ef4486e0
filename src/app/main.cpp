// The harlum program. Until the desktop shell is built it runs headless: the set-up steps run,
// background tasks start, and the process lives until it is interrupted.
#include <csignal>
#include <cstdio>

#include "core/app.hpp"
#include "core/headless_shell.hpp"
#include "core/log.hpp"

using namespace harlum;

namespace {
HeadlessShell* g_shell = nullptr;
void on_signal(int) {
    if (g_shell) g_shell->quit();
}
}  // namespace

int main() {
    log::init_from_env();
    HeadlessShell shell;
    g_shell = &shell;
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    App app(shell);
    log::info("", "running without a window: the desktop shell is not built yet");
    if (auto r = app.run_setup(); !r) {
        std::fprintf(stderr, "error while running Harlum: %s\n", r.error().message.c_str());
        return 1;
    }
    shell.run(std::chrono::steady_clock::now() + std::chrono::hours(24 * 365 * 10));
    app.shutdown();
    return 0;
}
