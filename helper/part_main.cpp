// One part of the helper: runs the subcommands of the part named by TRELLICK_PART, started by the
// front (`trellick`) with the same command line.
#include <array>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "commands.hpp"
#include "frame.hpp"
#include "reader_bounds.hpp"
#include "base/out_of_memory.hpp"
#include "base/helper_subcommands.hpp"

namespace trellick {
namespace {

enum class Part { caps, voice, speech, pages, words, pdf, pictures, files, media, screen, calendar, html, office };
enum class Limits { free, reader };
constexpr Part kThisPart = Part::TRELLICK_PART;

struct Subcommand {
    std::string_view name;
    Json (*answer)() = nullptr;
    void (*stream)() = nullptr;
    Limits limits = Limits::free;
};

// Only this part's entries hold their functions, so the link takes in only the code (and the
// libraries) they reach.
#define TRELLICK_ENTRY(part, name, answer, stream, limits)                                               \
    Subcommand{name, Part::part == kThisPart ? answer : nullptr, Part::part == kThisPart ? stream : nullptr, \
               Limits::limits},
constexpr std::array kSubcommands{TRELLICK_SUBCOMMANDS(TRELLICK_ENTRY)};
#undef TRELLICK_ENTRY

// A failed allocation that nothing caught answers as one in the application does, not with the
// runtime's "std::bad_alloc" on standard error. (A reader under its limits answers its own way.)
[[noreturn]] void answer_failed_allocation() {
    try {
        if (auto e = std::current_exception()) std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
        fail_with_kind(harlum::ErrorKind::too_large, std::string(harlum::kTooLargeForMemory));
    } catch (...) {
    }
    std::abort();
}

// An answer whose `error` is text is a failure, and the process says so by its exit code too. A
// recording cut short keeps what it wrote and names it (`path`): a result that carries why it ended.
bool is_failure(const Json& answer) {
    return answer.is_object() && answer.contains("error") && answer["error"].is_string() && !answer.contains("path");
}

}  // namespace
}  // namespace trellick

int main(int argc, char** argv) {
    using namespace trellick;
    set_arguments(std::vector<std::string>(argv + 1, argv + argc));
    auto name = positional_arg(0);
    refuse_irregular_inputs();
    for (const auto& sub : kSubcommands) {
        if (!name || sub.name != *name || (!sub.stream && !sub.answer)) continue;
        // The one place where every reader of a given file or page is put under its limits.
        if (sub.limits == Limits::reader) start_reader_bounds();
        else std::set_terminate(answer_failed_allocation);
        if (sub.stream) {
            sub.stream();
            return kExitOk;
        }
        Json answer = sub.answer();
        end_reader_bounds();
        emit_json_line(answer);
        return is_failure(answer) ? kExitFailure : kExitOk;
    }
    fail_with_code("this part of the helper does not run " + name.value_or(std::string("that command")));
}
