#include "underscored_words.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trellick {
namespace {

struct Box {
    double x0, y0, x1, y1;  // pixels of the picture as it was given, y down
};

// A word's box (fractions of the picture `reading` was read from) in the picture as it was given:
// the two readings stood and levelled the page each their own way.
Box given_box(const OcrWord& word, const OcrResult& reading, const Pose& pose) {
    const double W = reading.width, H = reading.height;
    Box box{HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (double fx : {word.x, word.x + word.w})
        for (double fy : {word.y, word.y + word.h}) {
            const auto p = pose.to_source({fx * W, fy * H});
            box.x0 = std::min(box.x0, p.x), box.y0 = std::min(box.y0, p.y);
            box.x1 = std::max(box.x1, p.x), box.y1 = std::max(box.y1, p.y);
        }
    return box;
}

std::string without_underscores(std::string_view text) {
    std::string kept;
    for (char c : text)
        if (c != '_') kept += c;
    return kept;
}

// Whether `name`, past its first `letters` characters that are no underscore, goes on with one.
bool underscore_after(std::string_view name, size_t letters) {
    size_t seen = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '_') continue;
        if (seen == letters) return i > 0 && name[i - 1] == '_';
        ++seen;
    }
    return false;
}

// Ink and paper around a name differ by this many grey levels at least.
constexpr int kContrast = 60;
// An underscore lies below the letters' foot, within half their height, and is as long as a
// quarter of their height to one and a half times it: an underline runs on under whole words.
constexpr double kLowestBar = 0.5;
constexpr double kShortestBar = 0.25, kLongestBar = 1.5;
// A row where no more than this share of the name's columns is ink lies below its letters.
constexpr double kBelowLetters = 0.02;

// How many underscores the picture shows under a name read from x0 to x1 (pixels of the picture,
// its letters from `top` down, `height` high): low bars below the letters' foot, each of an
// underscore's length; none when a longer bar (an underline) lies there. The letters' foot is
// found in the pixels, and a name's underscores are counted in its neighbourhood, not in each gap:
// the recogniser's boxes of words read apart where an underscore was lost shift along the row.
int bars_under(const Grey& picture, int x0, int x1, int top, int height) {
    x0 = std::max(0, x0), x1 = std::min(picture.width - 1, x1);
    const int lowest = std::min(picture.height - 1, top + 2 * height);
    if (top < 0 || height < 4 || x0 >= x1 || top + height >= lowest) return 0;
    auto at = [&](int x, int y) { return picture.pixels[static_cast<size_t>(y) * static_cast<size_t>(picture.width) + static_cast<size_t>(x)]; };
    int darkest = 255, lightest = 0;
    for (int y = top; y <= lowest; ++y)
        for (int x = x0; x <= x1; ++x) darkest = std::min<int>(darkest, at(x, y)), lightest = std::max<int>(lightest, at(x, y));
    if (lightest - darkest < kContrast) return 0;
    const int threshold = (darkest + lightest) / 2;
    auto ink = [&](int x, int y) { return at(x, y) <= threshold; };
    auto inked = [&](int y) {
        int n = 0;
        for (int x = x0; x <= x1; ++x) n += ink(x, y) ? 1 : 0;
        return n;
    };
    const int few = static_cast<int>(kBelowLetters * (x1 - x0 + 1));
    int foot = top + height / 2;
    while (foot < lowest && inked(foot) > few) ++foot;
    // Runs of ink along the rows below the foot, those overlapping from row to row one bar.
    struct Bar {
        int from, to;
    };
    std::vector<Bar> bars;
    const int shortest = static_cast<int>(std::lround(kShortestBar * height)), longest = static_cast<int>(std::lround(kLongestBar * height));
    for (int y = foot + 1; y <= std::min(lowest, foot + static_cast<int>(std::lround(kLowestBar * height))); ++y)
        for (int x = x0; x <= x1;) {
            if (!ink(x, y)) {
                ++x;
                continue;
            }
            int end = x;
            while (end <= x1 && ink(end, y)) ++end;
            const int length = end - x;
            if (length > longest) return 0;
            if (length >= shortest) {
                auto same = std::ranges::find_if(bars, [&](const Bar& b) { return b.from < end && x < b.to; });
                if (same == bars.end()) bars.push_back(Bar{x, end});
                else same->from = std::min(same->from, x), same->to = std::max(same->to, end);
            }
            x = end;
        }
    return static_cast<int>(bars.size());
}

// Underscores between letters of a name (not at its ends).
int inner_underscores(std::string_view name) {
    int n = 0;
    for (size_t i = 1; i + 1 < name.size(); ++i)
        if (name[i] == '_' && name[i - 1] != '_' && name[i + 1] != '_') ++n;
    return n;
}

void retell(OcrLine& line) {
    line.text.clear();
    for (const auto& word : line.words) line.text += (line.text.empty() ? "" : " ") + word.text;
}

// The words of `line` whose middles lie in `area`, when they run on one after another: their first
// and last; none when none, one or the words are not together.
std::optional<std::pair<size_t, size_t>> words_within(const OcrLine& line, const OcrResult& rows, const Pose& pose, const Box& area) {
    std::optional<std::pair<size_t, size_t>> run;
    for (size_t i = 0; i < line.words.size(); ++i) {
        if (line.words[i].turn != 0) continue;
        const Box b = given_box(line.words[i], rows, pose);
        const double cx = (b.x0 + b.x1) / 2, cy = (b.y0 + b.y1) / 2;
        if (cx < area.x0 || cx > area.x1 || cy < area.y0 || cy > area.y1) continue;
        if (!run) run = std::pair{i, i};
        else if (run->second + 1 == i) run->second = i;
        else return std::nullopt;
    }
    if (!run || run->first == run->second) return std::nullopt;
    return run;
}

// A name's box reaches this share of its height further each way for the words read apart in it.
constexpr double kNameSlack = 0.25;

}  // namespace

size_t join_underscored_names(OcrResult& rows, const Grey& picture, const Pose& rows_pose, const OcrResult& laid_out,
                              const Pose& laid_out_pose) {
    if (picture.width != rows.width || picture.height != rows.height) return 0;
    size_t joined = 0;
    for (const auto& laid_line : laid_out.lines)
        for (const auto& name : laid_line.words) {
            if (name.turn != 0 || name.text.find('_') == std::string::npos) continue;
            const std::string letters = without_underscores(name.text);
            if (std::ranges::none_of(letters, [](unsigned char c) { return std::isalnum(c) != 0; })) continue;
            Box area = given_box(name, laid_out, laid_out_pose);
            const double slack = kNameSlack * (area.y1 - area.y0);
            area = Box{area.x0 - slack, area.y0 - slack, area.x1 + slack, area.y1 + slack};
            for (auto& line : rows.lines) {
                const auto run = words_within(line, rows, rows_pose, area);
                if (!run) continue;
                const auto [first, last] = *run;
                std::string together;
                for (size_t i = first; i <= last; ++i) together += without_underscores(line.words[i].text);
                if (together != letters) continue;
                // Each gap the row leaves in the name is joined by the underscore read beside it or by
                // the one the name holds there; the picture shows as many underscores there as the name holds.
                std::string text = line.words[first].text;
                size_t passed = without_underscores(text).size();
                bool whole = true;
                for (size_t i = first + 1; i <= last && whole; ++i) {
                    const auto& word = line.words[i];
                    if (!text.ends_with('_') && !word.text.starts_with('_')) {
                        whole = underscore_after(name.text, passed);
                        text += '_';
                    }
                    text += word.text;
                    passed += without_underscores(word.text).size();
                }
                if (!whole) continue;
                const double W = rows.width, H = rows.height;
                OcrWord one = line.words[first];
                double right = one.x + one.w, bottom = one.y + one.h, height = one.h;
                for (size_t i = first + 1; i <= last; ++i) {
                    const auto& w = line.words[i];
                    one.x = std::min(one.x, w.x), one.y = std::min(one.y, w.y);
                    right = std::max(right, w.x + w.w), bottom = std::max(bottom, w.y + w.h), height = std::min(height, w.h);
                }
                one.w = right - one.x, one.h = bottom - one.y;
                if (bars_under(picture, static_cast<int>(std::lround(one.x * W)), static_cast<int>(std::lround(right * W)),
                               static_cast<int>(std::lround(one.y * H)), static_cast<int>(std::lround(height * H))) < inner_underscores(text))
                    continue;
                one.text = std::move(text);
                one.confidence = name.confidence;
                line.words.erase(line.words.begin() + static_cast<std::ptrdiff_t>(first) + 1,
                                 line.words.begin() + static_cast<std::ptrdiff_t>(last) + 1);
                line.words[first] = std::move(one);
                retell(line);
                ++joined;
                break;
            }
        }
    return joined;
}

}  // namespace trellick
