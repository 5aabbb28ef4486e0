#pragma once
// The application's fixed description: identity and the window the shell creates at start.
// The local-file scope lives with the scheme (local_files.hpp); the page itself in assets.hpp.
#include <string>

#include "app/shell.hpp"

namespace harlum {

struct AppConfig {
    std::string product_name = "Harlum";
    std::string version = HARLUM_VERSION;
    std::string identifier = "app.harlum.desktop";
    WindowSpec main_window;
};

// Builds the configuration on a thread of its own with an 8 MiB stack and waits for it. A
// thread that cannot be created ends the program.
AppConfig build_app_config();

}  // namespace harlum
