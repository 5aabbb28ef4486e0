#pragma once
// The ground colour of the page (its "--ground" design token), which a window shows from its
// first frame until the page has painted, so that a start never flashes another colour.
#include <string_view>

namespace harlum {

struct Rgb {
    unsigned char r = 0;
    unsigned char g = 0;
    unsigned char b = 0;
    bool operator==(const Rgb&) const = default;
};

// `theme` is the stored "theme" setting: "light" and "dark" pin the look; anything else
// ("system", absent, unknown) follows the desktop, as the page does. The welcome tour of a first
// start has a dark ground of its own whatever the theme.
Rgb page_ground(std::string_view theme, bool desktop_dark, bool welcome = false);

}  // namespace harlum
