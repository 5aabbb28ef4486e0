#include <gtest/gtest.h>

#include <cstdlib>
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

// Painted in software, OpenGL is kept out only while the guard lives; the environment is then as
// it was, for the web processes (which need Mesa's EGL) and the programs started later. A value
// the user set is neither replaced nor removed.
TEST(Drawing, KeepsOpenGlOutOnlyWhileTheGuardLives) {
    if (pages_composited()) GTEST_SKIP() << "pages are composited on this machine";
    auto value = [](const char* name) { const char* v = std::getenv(name); return v ? std::string(v) : std::string("unset"); };
    unsetenv("GDK_GL");
    unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
    {
        OpenGlKeptOut guard;
        EXPECT_EQ(value("GDK_GL"), "disable");
        EXPECT_EQ(value("__EGL_VENDOR_LIBRARY_FILENAMES"), "/dev/null");
    }
    EXPECT_EQ(value("GDK_GL"), "unset");
    EXPECT_EQ(value("__EGL_VENDOR_LIBRARY_FILENAMES"), "unset");

    setenv("GDK_GL", "always", 1);
    {
        OpenGlKeptOut guard;
        EXPECT_EQ(value("GDK_GL"), "always");
        EXPECT_EQ(value("__EGL_VENDOR_LIBRARY_FILENAMES"), "/dev/null");
    }
    EXPECT_EQ(value("GDK_GL"), "always");
    EXPECT_EQ(value("__EGL_VENDOR_LIBRARY_FILENAMES"), "unset");
    unsetenv("GDK_GL");
}
