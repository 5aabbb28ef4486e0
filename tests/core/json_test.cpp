/*
 * Checks that parse_json accepts nesting up to kMaxJsonDepth and refuses one level more with a
 * fixed message, for arrays and objects alike. Brackets inside strings must not count towards the
 * depth.
 */
#include <gtest/gtest.h>

#include "base/json.hpp"

using namespace harlum;

namespace {

std::string nested(int depth, std::string_view open, std::string_view inner, std::string_view close) {
    std::string out;
    for (int i = 0; i < depth; ++i) out += open;
    out += inner;
    for (int i = 0; i < depth; ++i) out += close;
    return out;
}

}  // namespace

TEST(Json, NestingPastTheLimitIsRefusedBeforeItIsBuilt) {
    struct Case {
        std::string text;
        bool ok;
    };
    // A JSON string of 1000 opening brackets, an escaped quote and three braces. A depth count
    // that took the escaped quote for the end of the string would go on to count the braces.
    const std::string brackets_in_text = "\"" + std::string(1000, '[') + "\\\"{{{\"";
    const Case cases[] = {
        {nested(kMaxJsonDepth, "[", "", "]"), true},
        {nested(kMaxJsonDepth + 1, "[", "", "]"), false},
        {nested(kMaxJsonDepth + 1, "{\"a\":", "1", "}"), false},
        {nested(100000, "[", "", "]"), false},
        {nested(100000, "{\"a\":", "1", "}"), false},
        // brackets inside strings, an escaped quote among them, are text
        {"[" + brackets_in_text + "]", true},
        {nested(kMaxJsonDepth, "{\"k[\\\"\":", brackets_in_text, "}"), true},
    };
    for (const auto& c : cases) {
        // The trace is cut to 40 characters because some texts are 100000 levels deep.
        SCOPED_TRACE(c.text.substr(0, 40));
        auto parsed = parse_json(c.text);
        EXPECT_EQ(parsed.has_value(), c.ok);
        if (parsed) {
            EXPECT_EQ(Json::parse(dump(*parsed)), *parsed);
        }
        else EXPECT_EQ(parsed.error().message, "the JSON is nested more than 256 levels deep");
    }
}
