// The front: finds the part that runs the subcommand and hands it the command line.
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "commands.hpp"
#include "base/files.hpp"
#include "base/helper_subcommands.hpp"

namespace trellick {
namespace {

constexpr std::string_view kUsage =
    "usage: trellick <caps|ocr|tts|tts-speak|voices|stt|pdf-text|pdf-words|pdf-ocr|file-info|thumbnail|pdf-render|"
    "record-screen|remove-bg|extract-audio|record-system-audio|live-captions|images-to-pdf|pdf-to-images|convert-image|"
    "text-to-pdf|pdf-merge|pdf-split|pdf-pages|pdf-compress|pdf-sign|pdf-protect|convert-media|add-reminder|add-event|"
    "embed|llm|html-markdown|office-markdown> ...";

struct Route {
    std::string_view name;
    std::string_view part;
};

#define TRELLICK_ROUTE(part, name, answer, stream, limits) Route{name, #part},
constexpr std::array kRoutes{TRELLICK_SUBCOMMANDS(TRELLICK_ROUTE)};
#undef TRELLICK_ROUTE

// The folder of this program: the parts are installed beside it.
std::string own_folder() {
    std::string path(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) return ".";
    path.resize(static_cast<size_t>(n));
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

void run_command_line(char** argv) {
    auto name = positional_arg(0);
    if (!name) fail_with_code(std::string(kUsage));
    // The capabilities report needs no library of a part: answered here, it costs one start fewer.
    if (*name == "caps") {
        emit_json_line(cmd_caps());
        std::exit(kExitOk);
    }
    for (const auto& route : kRoutes) {
        if (route.name != *name) continue;
        std::string program = own_folder() + "/trellick-" + std::string(route.part);
        ::execv(program.c_str(), argv);
        fail_with_code("could not start " + program + ": " + harlum::files::errno_text(errno));
    }
    fail_with_code("unknown command " + *name);
}

}  // namespace trellick
