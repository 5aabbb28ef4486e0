// Rules taken off a page before it is read as one block, on pictures drawn here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page_rules.hpp"
#include "support/support.hpp"

using namespace trellick;

namespace {

// A picture `width` × 400 at 300 dpi with `line` set in it, as ImageMagick draws it.
Grey drawn(const std::string& line, const std::string& font, int width = 2550) {
    harlum::test::TempDir dir;
    auto page = dir / "page.pgm";
    auto run = harlum::test::run_program({"convert", "-size", std::to_string(width) + "x400", "xc:white", "-font", font, "-pointsize", "42",
                                          "-fill", "black", "-annotate", "+200+220", line, "-depth", "8", page.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::string bytes = harlum::test::read_text(page);
    const std::string header = "P5\n" + std::to_string(width) + " 400\n255\n";
    EXPECT_TRUE(bytes.starts_with(header));
    Grey grey;
    grey.width = width, grey.height = 400;
    grey.pixels.assign(bytes.begin() + static_cast<std::ptrdiff_t>(header.size()), bytes.end());
    return grey;
}

size_t dark_pixels(const Grey& grey, int x0, int x1) {
    size_t dark = 0;
    for (int y = 0; y < grey.height; ++y)
        for (int x = x0; x < x1; ++x) dark += grey.pixels[static_cast<size_t>(y) * grey.width + x] < 128;
    return dark;
}

}  // namespace

// A row of signs set so close that their bars run on with hairline gaps is a rule, as the
// recognition library's own line finding takes it, and the heading between two such rows stays;
// signs or leaders set a space apart, underscores within names and prose are no rule.
TEST(PageRules, BarsSetCloseAreARuleAndSignsApartAreNot) {
    const std::string signs(20, '='), spaced = "= = = = = = = = = = = = = = = = = = = = = = = = = = = = = = = =";
    struct Case {
        const char* why;
        std::string line;
        std::string font;
        bool erased;
    };
    const std::vector<Case> cases{
        {"a heading between rows of = signs", signs + " PLATFORM CHANGES " + signs, "Nimbus-Roman-Regular", true},
        {"= signs a space apart", spaced + " PLATFORM CHANGES " + spaced, "Nimbus-Roman-Regular", false},
        {"names joined by underscores", "TYPE_HLS_8_PLANAR TYPE_HSV_16_PLANAR TYPE_LabV2_16 TYPE_XYZA_FLT", "DejaVu-Sans", false},
        {"dotted leaders", "Contents . . . . . . . . . . . . . . . . . . . . . . . . . . . . . . . . . 12", "Nimbus-Roman-Regular", false},
        {"prose", "The river rose slowly through the night and reached the old stone bridge before dawn.", "Nimbus-Roman-Regular", false},
    };
    for (const auto& c : cases) {
        Grey grey = drawn(c.line, c.font);
        const size_t before = dark_pixels(grey, 0, grey.width);
        ASSERT_GT(before, 0u) << c.why;
        const size_t painted = erase_rules(grey);
        if (!c.erased) {
            EXPECT_EQ(painted, 0u) << c.why;
            continue;
        }
        // The bars go; the heading's letters (from x 690 to 1120 as drawn) stay as they were.
        Grey untouched = drawn(c.line, c.font);
        EXPECT_GT(painted, 0u) << c.why;
        EXPECT_LT(dark_pixels(grey, 0, grey.width), before / 2) << c.why;
        EXPECT_EQ(dark_pixels(grey, 750, 1050), dark_pixels(untouched, 750, 1050)) << c.why;
    }
}
