/*
 * Turns a shortcut written as text into a modifier mask, a canonical key name and an X11 key
 * symbol, and writes such a result back as text. parse_shortcut splits at each plus sign and asks
 * modifier_of first and key_of second about each part, so modifiers may also follow the key.
 * key_of supplies a symbol name, which Xlib resolves without a display. Parsing stops at the first
 * part it cannot accept.
 */
#include "platform/shortcut.hpp"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "base/utf8.hpp"
#include "base/ascii.hpp"

namespace harlum {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = text::ascii_lower_char(c);
    return out;
}

// Needs lower-case input, which parse_shortcut provides through lower(). A miss is no error: the
// part is then tried as a key.
std::optional<unsigned> modifier_of(const std::string& name) {
    // On Linux the command key of the other platform is Control.
    static const std::array<std::pair<const char*, unsigned>, 12> mods = {{
        {"commandorcontrol", kModControl}, {"cmdorctrl", kModControl}, {"command", kModControl}, {"cmd", kModControl},
        {"control", kModControl}, {"ctrl", kModControl}, {"alt", kModAlt}, {"option", kModAlt},
        {"shift", kModShift}, {"super", kModSuper}, {"meta", kModSuper}, {"win", kModSuper},
    }};
    for (const auto& [n, m] : mods)
        if (name == n) return m;
    return std::nullopt;
}

struct NamedKey {
    // What Shortcut::key holds and text() writes; its lower-case form is among the aliases, so
    // written text parses again.
    const char* name;       // canonical
    const char* x_name;     // X11 key symbol name
    std::vector<const char*> aliases;  // lower-case
};

const std::vector<NamedKey>& named_keys() {
    static const std::vector<NamedKey> keys = {
        {"Space", "space", {"space", " "}},
        {"Tab", "Tab", {"tab"}},
        {"Enter", "Return", {"enter", "return"}},
        {"Escape", "Escape", {"escape", "esc"}},
        {"Backspace", "BackSpace", {"backspace"}},
        {"Delete", "Delete", {"delete", "del"}},
        {"Insert", "Insert", {"insert", "ins"}},
        {"Home", "Home", {"home"}},
        {"End", "End", {"end"}},
        {"PageUp", "Prior", {"pageup"}},
        {"PageDown", "Next", {"pagedown"}},
        {"Up", "Up", {"up", "arrowup"}},
        {"Down", "Down", {"down", "arrowdown"}},
        {"Left", "Left", {"left", "arrowleft"}},
        {"Right", "Right", {"right", "arrowright"}},
        {"Plus", "plus", {"plus"}},
        {"-", "minus", {"-", "minus"}},
        {"=", "equal", {"=", "equal"}},
        {",", "comma", {",", "comma"}},
        {".", "period", {".", "period"}},
        {"/", "slash", {"/", "slash"}},
        {";", "semicolon", {";", "semicolon"}},
        {"'", "apostrophe", {"'", "quote"}},
        {"[", "bracketleft", {"[", "bracketleft"}},
        {"]", "bracketright", {"]", "bracketright"}},
        {"\\", "backslash", {"\\", "backslash"}},
        {"`", "grave", {"`", "backquote"}},
    };
    return keys;
}

// The key's canonical name and X11 symbol name, or nullopt when it is not a key we know.
std::optional<std::pair<std::string, std::string>> key_of(const std::string& token) {
    std::string low = lower(token);
    // Key codes as a web page reports them: "KeyR", "Digit5".
    if (low.size() == 4 && low.starts_with("key") && text::ascii_is_alpha(low[3])) low = low.substr(3);
    if (low.size() == 6 && low.starts_with("digit") && text::ascii_is_digit(low[5])) low = low.substr(5);
    // Also takes the single character left by the two checks above: "KeyR" becomes "r" and gives
    // the name "R" with the symbol name "r".
    if (low.size() == 1 && text::ascii_is_alnum(low[0])) {
        std::string name(1, text::ascii_upper_char(low[0]));
        return std::pair{name, low};
    }
    if (low.size() >= 2 && low[0] == 'f') {
        bool digits = true;
        for (size_t i = 1; i < low.size(); ++i) digits = digits && text::ascii_is_digit(low[i]);
        // The length limit comes before std::stoi, so at most two digits are converted and the
        // number cannot overflow. "f12" gives 12 and "F12", "f05" gives 5 and "F5", and "f25" is
        // out of range and ends as an unknown key.
        if (digits && low.size() <= 3) {
            int n = std::stoi(low.substr(1));
            if (n >= 1 && n <= 24) return std::pair{"F" + std::to_string(n), "F" + std::to_string(n)};
        }
    }
    for (const auto& k : named_keys())
        for (const char* alias : k.aliases)
            if (low == alias) return std::pair{std::string(k.name), std::string(k.x_name)};
    return std::nullopt;
}

}  // namespace

// The order is fixed, whatever was typed: "shift+ctrl+r" parses to 4 | 1 = 5 and comes out as
// "Control+Shift+R".
std::string Shortcut::text() const {
    std::string out;
    if (modifiers & kModControl) out += "Control+";
    if (modifiers & kModAlt) out += "Alt+";
    if (modifiers & kModShift) out += "Shift+";
    if (modifiers & kModSuper) out += "Super+";
    return out + key;
}

Result<Shortcut> parse_shortcut(std::string_view text) {
    if (text::trim(text).empty()) return fail("the shortcut is empty");
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t plus = text.find('+', start);
        // A text without a plus makes one part. "Ctrl++" makes "Ctrl" and two empty parts, and the
        // loop below refuses the first empty one.
        parts.emplace_back(text::trim(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start)));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    Shortcut shortcut;
    std::optional<std::string> key_token;
    for (const auto& part : parts) {
        if (part.empty()) return fail("the shortcut has an empty part (write the + key as Plus)");
        if (auto m = modifier_of(lower(part))) {
            // A modifier named twice, as in "Ctrl+Control+A", sets the same bit again and changes
            // nothing.
            shortcut.modifiers |= *m;
            continue;
        }
        auto key = key_of(part);
        if (!key) return fail("unknown key '" + part + "'");
        // "A+A" is refused too, since a second key counts even when it equals the first.
        if (key_token) return fail("more than one key: '" + *key_token + "' and '" + part + "'");
        key_token = part;
        shortcut.key = key->first;
        shortcut.keysym = XStringToKeysym(key->second.c_str());
        if (shortcut.keysym == NoSymbol) return fail("unknown key '" + part + "'");
    }
    if (!key_token) return fail("the shortcut has no key, only modifiers");
    return shortcut;
}

}  // namespace harlum
