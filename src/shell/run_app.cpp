#include "shell/run_app.hpp"

#include <cstdio>
#include <cstring>

#include "core/app.hpp"
#include "core/log.hpp"
#include "core/registry.hpp"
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
    GtkShell shell(std::move(options));
    App app(shell);
    shell.attach(app);
    shell.set_before_exit([&app] { app.shutdown(); });
    AppConfig config = build_app_config();

    // The main window exists before set-up runs; the rest waits for the loop to be running.
    shell.post_to_main([&] {
        if (auto r = shell.open_window(config.main_window); !r) {
            std::fprintf(stderr, "error while running Harlum: %s\n", r.error().message.c_str());
            std::exit(1);
        }
        if (auto r = app.run_setup(); !r) {
            std::fprintf(stderr, "error while running Harlum: %s\n", r.error().message.c_str());
            std::exit(1);
        }
    });
    shell.run();
    app.shutdown();
    return 0;
}

}  // namespace harlum
