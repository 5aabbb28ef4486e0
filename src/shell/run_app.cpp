#include "shell/run_app.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/app.hpp"
#include "base/log.hpp"
#include "base/temp_files.hpp"
#include "app/paste.hpp"
#include "app/registry.hpp"
#include "app/settings.hpp"
#include "base/json.hpp"
#include "shell/app_config.hpp"
#include "shell/drawing.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/handover.hpp"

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

// Claims the program's name on the session bus. Returns false when another Harlum already holds
// it: that one has been asked to show its window, and this start ends. Under WebDriver each
// session starts a program of its own, so that one never claims the name (sessions run side by
// side and one after another). Without a session bus every start runs on its own.
bool claim_instance(GtkApplication* gapp) {
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(gapp), nullptr, &error)) {
        log::warn("shell", "could not register on the session bus: {}", error ? error->message : "unknown error");
        if (error) g_error_free(error);
        return true;
    }
    if (!g_application_get_is_remote(G_APPLICATION(gapp))) return true;
    g_application_activate(G_APPLICATION(gapp));
    // The request is queued; it must leave before this process does.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
    }
    return false;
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
    auto no_opengl = std::make_unique<OpenGlKeptOut>();
    if (!gtk_init_check(&argc, &argv)) {
        std::fputs("error while running Harlum: no display\n", stderr);
        return 1;
    }
    g_set_application_name("Harlum");
    // Kept until the process ends: GLib warns when a registered application is released outside
    // g_application_run, whose loop this program does not use.
    GtkApplication* gapp =
        gtk_application_new(kAppId, options.automation ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS);
    if (!claim_instance(gapp)) {
        log::info("shell", "Harlum is already running; showed its window");
        return 0;
    }
    // What killed runs (of this program, harlum-call or a helper) left in the scratch folder.
    if (auto swept = remove_abandoned_scratch_files()) log::info("shell", "removed {} abandoned scratch files", swept);
    log::debug("shell", "start-up: scratch folder swept at {} ms", elapsed_ms());
    log::debug("shell", "start-up: display open at {} ms", elapsed_ms());
    GtkShell shell(std::move(options));
    no_opengl.reset();
    // Destroyed before the shell, and only after shutdown (below) has waited for its tasks.
    App app(shell);
    shell.attach(app);
    shell.set_before_exit([&app] { app.shutdown(); });
    AppConfig config = build_app_config();
    // Windows open in the page's own ground colour, and follow it when the page changes it.
    if (auto store = app.settings()) {
        shell.set_theme(setting_string(app, "theme"));
        shell.set_welcome(!setting_bool(app, "onboarded"));
        (*store)->subscribe([&shell](const std::string& key, const std::optional<Json>& value, const std::string&) {
            if (key == "theme") shell.set_theme(value && value->is_string() ? value->get<std::string>() : setting_default_text("theme"));
            if (key == "onboarded") shell.set_welcome(!(value && value->is_boolean() && value->get<bool>()));
        });
    }
    // The rewrite palette is ready before it is first asked for, without delaying the main window.
    shell.set_after_first_paint([&app] { prepare_palette_window(app); });
    // A later start of the program lands here.
    g_signal_connect(gapp, "activate", G_CALLBACK(+[](GApplication*, gpointer shell) {
        if (auto r = static_cast<GtkShell*>(shell)->show_window("main"); !r) log::debug("shell", "{}", r.error().message);
    }), &shell);
    log::debug("shell", "start-up: shell and application ready at {} ms", elapsed_ms());

    // The main window exists before set-up runs, and is on screen first; the rest waits for the
    // loop to be running.
    shell.post_to_main([&] {
        if (auto r = shell.open_window(config.main_window); !r) {
            std::fprintf(stderr, "error while running Harlum: %s\n", r.error().message.c_str());
            std::exit(1);
        }
        log::debug("shell", "start-up: main window created at {} ms", elapsed_ms());
        shell.after_main_mapped([&] {
            if (auto r = app.run_setup(); !r) {
                std::fprintf(stderr, "error while running Harlum: %s\n", r.error().message.c_str());
                std::exit(1);
            }
            log::debug("shell", "start-up: set-up done at {} ms", elapsed_ms());
        });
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
