// The harlum program: hands a start over to the Harlum already running in this session, or
// becomes the application (harlum-app beside it, with the same command line). Kept apart so that
// a second start maps a handful of libraries instead of the toolkit and the web engine.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/files.hpp"
#include "shell/handover.hpp"

int main(int argc, char** argv) {
    bool automation = false;
    for (int i = 1; i < argc; ++i) automation = automation || std::string_view(argv[i]) == "--automation";
    // Each automation session runs a program of its own.
    if (!automation && harlum::hand_over_to_running_instance()) return 0;

    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        std::fprintf(stderr, "error while running Harlum: cannot find its own program: %s\n", harlum::files::errno_text(errno).c_str());
        return 1;
    }
    std::string app(self, static_cast<size_t>(n));
    app = app.substr(0, app.rfind('/') + 1) + "harlum-app";
    execv(app.c_str(), argv);
    std::fprintf(stderr, "error while running Harlum: cannot start %s: %s\n", app.c_str(), harlum::files::errno_text(errno).c_str());
    return 1;
}
