// trellick: answers requests for operating-system services as JSON lines on standard output.
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: trellick <subcommand> [options]\n", stderr);
        return 1;
    }
    std::printf("{\"error\":\"%s is not built yet\"}\n", std::string(argv[1]).c_str());
    return 1;
}
