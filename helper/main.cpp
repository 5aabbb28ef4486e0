// trellick: answers requests for operating-system services as JSON lines on standard output.
#include <string>
#include <vector>

#include "commands.hpp"
#include "frame.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    trellick::set_arguments(std::move(args));
    trellick::run_command_line(argv);
}
