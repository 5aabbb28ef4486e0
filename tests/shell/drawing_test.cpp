#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "shell/drawing.hpp"
#include "support/support.hpp"

using namespace harlum;

// The user's WEBKIT_DISABLE_COMPOSITING_MODE wins either way; without it the GPU decides.
TEST(Drawing, CompositesWhereAGpuDrawsUnlessTheUserSaysOtherwise) {
    struct Case {
        std::optional<std::string_view> user;
        bool render_node;
        bool composited;
    };
    const Case cases[] = {
        {std::nullopt, true, true}, {std::nullopt, false, false}, {"1", true, false},
        {"0", false, true},         {"", true, false},            {"yes", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(composite_pages(c.user, c.render_node), c.composited)
            << (c.user ? std::string(*c.user) : "unset") << " " << c.render_node;
}

// Only a render node counts: a card node alone (a display without a GPU driver that renders) or
// no DRM folder at all means software.
TEST(Drawing, FindsARenderNodeAmongTheDriNodes) {
    test::TempDir dri;
    std::filesystem::create_directories(dri / "by-path");
    std::ofstream(dri / "card0").put('\0');
    EXPECT_FALSE(has_render_node(dri.path()));
    std::ofstream(dri / "renderD128").put('\0');
    EXPECT_TRUE(has_render_node(dri.path()));
    EXPECT_FALSE(has_render_node(dri / "missing"));
}
