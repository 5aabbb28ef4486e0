/*
 * Parses the text, compares the pass before looking for the call, and moves the "call" object out
 * of the parsed message, so the caller receives a value of its own.
 */
#include "shell/page_message.hpp"

#include "base/json.hpp"

namespace harlum {

Result<Json> read_page_message(std::string_view text, const std::string& pass) {
    auto message = parse_json(text);
    if (!message) return fail("the bridge received a malformed message: " + message.error().message);
    if (!message->is_object() || json_string(*message, "pass") != pass)
        return fail("calls are accepted only from Harlum's own page");
    auto it = message->find("call");
    if (it == message->end() || !it->is_object()) return fail("the bridge received a malformed message");
    return std::move(*it);
}

}  // namespace harlum
