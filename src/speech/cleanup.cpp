/*
 * Sends dictated text to the chat model with a fixed instruction and returns the answer without
 * its think block, also as a command.
 */
#include "speech/cleanup.hpp"

#include <chrono>
#include <ctime>
#include <fmt/format.h>

#include "app/command.hpp"
#include "app/registry.hpp"
#include "engines/chat.hpp"

namespace harlum {
namespace {
constexpr std::string_view kInstruction =
    "You clean up dictated text. Fix punctuation, capitalization and obvious speech-to-text errors, remove filler words "
    "(um, uh, like, you know) and false starts, keep the speaker's wording and meaning, never add content. Output only the "
    "cleaned text.";
}  // namespace

// At 09:05:07.042 local time this gives "cleanup-090507042"; the date is not in it, so an id can
// come up again on another day.
std::string cleanup_request_id() {
    auto now = std::chrono::system_clock::now();
    auto t = std::chrono::system_clock::to_time_t(now);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    // localtime_r fills the caller's own struct, so calls on several threads do not share a
    // buffer.
    localtime_r(&t, &tm);
    return fmt::format("cleanup-{:02}{:02}{:02}{:03}", tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

Result<std::string> cleanup_dictated_text(App& app, std::string_view text, const std::string& model) {
    // The instruction and the dictation travel as separate messages, and a failed request returns
    // its error before anything is stripped.
    std::vector<ChatMessage> messages{{"system", std::string(kInstruction)}, {"user", std::string(text)}};
    auto answer = TRY(run_chat(app, cleanup_request_id(), model, messages, 0.1f));
    return strip_think_block(answer);
}

HARLUM_MODULE(cleanup) {
    reg.command(make_command("cleanup_text", Mode::Async, {"text", "model"},
                             [](App& app, std::string text, std::string model) -> Result<std::string> {
                                 return cleanup_dictated_text(app, text, model);
                             }));
}

}  // namespace harlum
