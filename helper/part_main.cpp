// One part of the helper: runs the subcommands of the part named by TRELLICK_PART, started by the
// front (`trellick`) with the same command line.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "commands.hpp"
#include "frame.hpp"
#include "base/helper_subcommands.hpp"

namespace trellick {
namespace {

enum class Part { caps, voice, speech, pages, words, pdf, pictures, files, media, screen, calendar, html };
constexpr Part kThisPart = Part::TRELLICK_PART;

struct Subcommand {
    std::string_view name;
    Json (*answer)() = nullptr;
    void (*stream)() = nullptr;
};

// Only this part's entries hold their functions, so the link takes in only the code (and the
// libraries) they reach.
#define TRELLICK_ENTRY(part, name, answer, stream) \
    Subcommand{name, Part::part == kThisPart ? answer : nullptr, Part::part == kThisPart ? stream : nullptr},
constexpr std::array kSubcommands{TRELLICK_SUBCOMMANDS(TRELLICK_ENTRY)};
#undef TRELLICK_ENTRY

}  // namespace
}  // namespace trellick

int main(int argc, char** argv) {
    using namespace trellick;
    set_arguments(std::vector<std::string>(argv + 1, argv + argc));
    auto name = positional_arg(0);
    refuse_irregular_inputs();
    for (const auto& sub : kSubcommands) {
        if (!name || sub.name != *name) continue;
        if (sub.stream) sub.stream();
        else if (sub.answer) emit_json_line(sub.answer());
        else continue;
        return kExitOk;
    }
    fail_with_code("this part of the helper does not run " + name.value_or(std::string("that command")));
}
