#include <gtest/gtest.h>

#include <regex>

#include "shell/page_ground.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

namespace {
// The light and the dark value of the page's --ground token, as the stylesheet names them.
std::pair<Rgb, Rgb> stylesheet_grounds() {
    std::string css = read_text(source_dir() / "frontend/src/styles/tokens.css");
    std::smatch m;
    const std::regex ground(R"(--ground:\s*light-dark\(#([0-9a-fA-F]{6}),\s*#([0-9a-fA-F]{6})\))");
    if (!std::regex_search(css, m, ground)) return {};
    auto rgb = [](const std::string& hex) {
        auto byte = [&](int i) { return static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)); };
        return Rgb{byte(0), byte(2), byte(4)};
    };
    return {rgb(m[1]), rgb(m[2])};
}
}  // namespace

// The window's ground must be the colour the page then paints, or every start flashes.
TEST(PageGround, IsThePagesGroundForEveryThemeSetting) {
    auto [light, dark] = stylesheet_grounds();
    ASSERT_NE(light, dark) << "no --ground token found in tokens.css";
    struct Case {
        const char* theme;
        bool desktop_dark;
        Rgb expected;
    };
    const Case cases[] = {
        {"light", true, light},   {"light", false, light}, {"dark", false, dark},  {"dark", true, dark},
        {"system", false, light}, {"system", true, dark},  {"", true, dark},       {"Dark", false, light},
    };
    for (const auto& c : cases) EXPECT_EQ(page_ground(c.theme, c.desktop_dark), c.expected) << c.theme << " " << c.desktop_dark;
}

// A first start opens on the welcome tour, whose ground is its own whatever the theme.
TEST(PageGround, IsTheTourGroundOnAFirstStart) {
    std::string css = read_text(source_dir() / "frontend/src/views/models/tour.css");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(css, m, std::regex(R"(\.tour \{[^}]*background:\s*#([0-9a-fA-F]{6}))")));
    const std::string hex = m[1];
    auto byte = [&](int i) { return static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)); };
    const Rgb tour{byte(0), byte(2), byte(4)};
    for (const char* theme : {"light", "dark", "system"})
        for (bool desktop_dark : {false, true}) EXPECT_EQ(page_ground(theme, desktop_dark, true), tour) << theme;
}
