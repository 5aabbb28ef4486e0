#include "shell/run_app.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app.hpp"
#include "base/log.hpp"
#include "app/registry.hpp"
#include "shell/app_config.hpp"
#include "shell/gtk_shell.hpp"

namespace harlum {

// Linux has no translucent material to put behind the web view.
HARLUM_MODULE(window_material) {
    reg.setup_step(SetupStep::WindowMaterial, [](App& app) -> Result<void> {
        if (app.shell().window_exists("main")) log::info("", "window material: none");
        return {};
    });
}

namespace {
const auto started = std::chrono::steady_clock::now();
long elapsed_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
}
}  // namespace

int run_app(int argc, char** argv) {
    log::init_from_env();
    ShellOptions options;
    for (int i = 0; i < argc; ++i) {
        options.argv.emplace_back(argv[i]);
        if (i > 0 && std::strcmp(argv[i], "--automation") == 0) options.automation = true;
    }
    g_set_prgname("harlum");
    if (!gtk_init_check(&argc, &argv)) {
        std::fputs("error while running Harlum: no display\n", stderr);
        return 1;
    }
    g_set_application_name("Harlum");
    log::debug("shell", "start-up: display open at {} ms", elapsed_ms());
    GtkShell shell(std::move(options));
    // Destroyed before the shell, and only after shutdown (below) has waited for its tasks.
    App app(shell);
    shell.attach(app);
    shell.set_before_exit([&app] { app.shutdown(); });
    AppConfig config = build_app_config();
    log::debug("shell", "start-up: shell and application ready at {} ms", elapsed_ms());

    // The main window exists before set-up runs; the rest waits for the loop to be running.
    shell.post_to_main([&] {
        if (auto r = shell.open_window(config.main_window); !r) {
            std::fprintf(stderr, "error while running Harlum: %s\n", r.error().message.c_str());
            std::exit(1);
        }
        log::debug("shell", "start-up: main window created at {} ms", elapsed_ms());
        if (auto r = app.run_setup(); !r) {
            std::fprintf(stderr, "error while running Harlum: %s\n", r.error().message.c_str());
            std::exit(1);
        }
        log::debug("shell", "start-up: set-up done at {} ms", elapsed_ms());
    });
    shell.run();
    // The loop has ended; the application's tasks stop before it and the windows go.
    if (!app.shutdown()) {
        // A task that would not stop still uses the application: end without destroying it.
        log::warn("shell", "ending without waiting longer for the tasks still running");
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}

}  // namespace harlum
