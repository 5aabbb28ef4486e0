/*
 * Picks the ground from three constants that repeat colours of the page's stylesheets, so a change
 * there has to be made here too.
 */
#include "shell/page_ground.hpp"

namespace harlum {

namespace {
// frontend/src/styles/tokens.css: --ground: light-dark(#efeee8, #0e1020)
constexpr Rgb kLightGround{0xef, 0xee, 0xe8};
constexpr Rgb kDarkGround{0x0e, 0x10, 0x20};
// frontend/src/views/models/tour.css: .tour { background: #0d0f1f }
constexpr Rgb kWelcomeGround{0x0d, 0x0f, 0x1f};
}  // namespace

Rgb page_ground(std::string_view theme, bool desktop_dark, bool welcome) {
    // Tested before the theme, so even "light" yields #0d0f1f during the tour.
    if (welcome) return kWelcomeGround;
    if (theme == "light") return kLightGround;
    if (theme == "dark") return kDarkGround;
    return desktop_dark ? kDarkGround : kLightGround;
}

}  // namespace harlum
