#pragma once
// Pictures and helper runs shared by the recognition tests: the pictures are made at run time by
// ImageMagick, and every reading goes through the real `trellick`.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "support/support.hpp"

namespace harlum::test {

inline const fs::path& trellick_path() {
    static const fs::path path = build_dir() / "trellick";
    return path;
}

// The amounts in a text: digits, a decimal mark and two decimals, a sign before them.
inline std::vector<std::string> amounts_in(const std::string& text) {
    static const std::regex amount(R"(-?\d{1,3}(?:,\d{3})*[.,]\d{2}(?![0-9]))");
    std::vector<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), amount), end; it != end; ++it) found.push_back(it->str());
    return found;
}

inline bool holds(const std::string& text, const std::string& amount) {
    std::regex whole("(^|[^0-9,.-])" + std::regex_replace(amount, std::regex(R"([.,])"), R"(\$&)") + "($|[^0-9,.])");
    return std::regex_search(text, whole);
}

// The JSON answer line a helper run ends with (an empty object when there is none).
inline Json last_json_line(std::string_view out) {
    while (!out.empty() && out.back() == '\n') out.remove_suffix(1);
    auto last = parse_json(out.substr(out.rfind('\n') == std::string_view::npos ? 0 : out.rfind('\n') + 1));
    return last && last->is_object() ? *last : Json::object();
}

inline Json helper_answer(const std::vector<std::string>& args) {
    std::vector<std::string> argv{trellick_path().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = run_program(argv, std::chrono::minutes(5));
    auto last = last_json_line(run.out);
    EXPECT_FALSE(last.empty()) << run.out << run.err;
    // The recognition library's own notes never reach the user.
    EXPECT_EQ(run.err.find("Error in "), std::string::npos) << run.err;
    return last;
}

inline void make(const std::vector<std::string>& argv) {
    auto run = run_program(argv);
    ASSERT_EQ(run.exit_code, 0) << run.err;
}

// ImageMagick's arguments for a receipt on white paper `width` wide: items at the left margin,
// their prices flush right far from them.
inline const std::vector<std::pair<std::string, std::string>>& receipt_rows() {
    static const std::vector<std::pair<std::string, std::string>> rows{
        {"DROGERIE AM MARKT", ""}, {"Zahnpasta", "2,29"}, {"Shampoo Kamille", "9,95"},
        {"Handseife", "4,88"},     {"Rabatt", "-1,50"},   {"SUMME EUR", "15,62"}};
    return rows;
}

inline std::vector<std::string> receipt(const fs::path& out, int width) {
    std::vector<std::string> argv{"convert", "-size", std::to_string(width) + "x640", "xc:white", "-font", "DejaVu-Sans",
                                  "-pointsize", "34", "-fill", "black"};
    int y = 60;
    for (const auto& [item, price] : receipt_rows()) {
        argv.insert(argv.end(), {"-gravity", "NorthWest", "-annotate", "+50+" + std::to_string(y), item});
        if (!price.empty()) argv.insert(argv.end(), {"-gravity", "NorthEast", "-annotate", "+50+" + std::to_string(y), price});
        y += 90;
    }
    argv.push_back(out.string());
    return argv;
}

// A dense A4 page at 300 dpi: sixty lines of words, each ending in an amount.
inline std::vector<std::string> dense_page(const fs::path& out) {
    const std::vector<std::string> words{"river", "stone", "market", "lantern", "harbour", "garden", "window", "copper", "meadow"};
    std::vector<std::string> argv{"convert", "-size", "2480x3508", "xc:white", "-font", "DejaVu-Serif", "-pointsize", "36", "-fill", "black"};
    for (int i = 0; i < 60; ++i) {
        std::string line;
        for (int w = 0; w < 9; ++w) line += words[static_cast<size_t>((i * 7 + w * 5) % 9)] + " ";
        line += std::to_string(10 + i * 13) + "." + std::to_string(10 + i);
        argv.insert(argv.end(), {"-annotate", "+200+" + std::to_string(200 + i * 52), line});
    }
    argv.push_back(out.string());
    return argv;
}

}  // namespace harlum::test
