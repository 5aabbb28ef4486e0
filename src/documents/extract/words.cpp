#include "documents/extract/words.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <system_error>

#include "app/native_helper.hpp"
#include "base/json.hpp"
#include "base/temp_files.hpp"
#include "base/text.hpp"
#include "documents/progress.hpp"

namespace harlum::extract {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 10> kPictureExts{"png", "jpg", "jpeg", "heic", "heif",
                                                        "tiff", "tif", "gif", "bmp", "webp"};

std::optional<Word> read_word(const Json& element) {
    const Json *t = nullptr, *x = nullptr, *y = nullptr, *w = nullptr, *h = nullptr;
    if (element.is_object()) {
        auto member = [&](const char* key) -> const Json* {
            auto it = element.find(key);
            return it == element.end() ? nullptr : &*it;
        };
        t = member("t"), x = member("x"), y = member("y"), w = member("w"), h = member("h");
    } else if (element.is_array() && element.size() == 5) {
        t = &element[0], x = &element[1], y = &element[2], w = &element[3], h = &element[4];
    } else {
        return std::nullopt;
    }
    if (!t || !x || !y || !w || !h || !t->is_string()) return std::nullopt;
    for (const Json* n : {x, y, w, h})
        if (!n->is_number()) return std::nullopt;
    Word word{t->get<std::string>(), x->get<double>(), y->get<double>(), w->get<double>(), h->get<double>()};
    if (text::trim(word.t).empty() || !(word.w > 0)) return std::nullopt;
    if (!std::isfinite(word.x) || !std::isfinite(word.y) || !std::isfinite(word.w) || !std::isfinite(word.h))
        return std::nullopt;
    return word;
}

std::vector<Word> words_member(const Json& reply) {
    auto it = reply.find("words");
    return it == reply.end() ? std::vector<Word>{} : read_words(*it);
}

// One page of a scan: rendered to a scratch picture, recognised, and the picture removed
// whatever happened.
Result<PageWords> recognise_page(App& app, const fs::path& input, std::uint32_t index) {
    auto picture = TRY(temp_file_path("xpage-" + std::to_string(index), "png"));
    auto words = [&]() -> Result<std::vector<Word>> {
        TRY(run_native_helper(app, "pdf-render",
                              {input.string(), "--out", picture.string(), "--page", std::to_string(index), "--scale", "2.5"}));
        auto reply = TRY(run_native_helper(app, "ocr", {picture.string(), "--words"}));
        return words_member(reply);
    }();
    std::error_code ec;
    fs::remove(picture, ec);
    if (!words) return std::unexpected(words.error());
    return PageWords{std::move(*words), index};
}

// A page whose text runs up or down its sheet (a table printed sideways, without the page being
// turned) is read in the frame where that text runs left to right; its rows would otherwise be
// columns. Words are taken as sideways when most words of several letters are taller than wide
// (in points: `aspect` is the page's height over its width); the direction follows from the
// order in which the words of one line come.
void turn_sideways(std::vector<Word>& words, double aspect) {
    size_t long_words = 0, tall = 0;
    for (const auto& w : words) {
        if (text::code_points(w.t).size() < 3) continue;
        ++long_words;
        tall += w.h * aspect > 1.5 * w.w;
    }
    if (long_words == 0 || 2 * tall <= long_words) return;
    long down = 0;
    for (size_t i = 1; i < words.size(); ++i) {
        const Word &a = words[i - 1], &b = words[i];
        bool same_line = std::fabs((a.x + a.w / 2) - (b.x + b.w / 2)) < 0.5 * std::max(a.w, b.w);
        if (same_line && b.y != a.y) down += b.y > a.y ? 1 : -1;
    }
    for (auto& w : words) {
        Word turned{std::move(w.t), 0, 0, w.h, w.w};
        if (down >= 0) turned.x = w.y, turned.y = 1 - w.x - w.w;  // read downwards: its top faces right
        else turned.x = 1 - w.y - w.h, turned.y = w.x;            // read upwards: its top faces left
        w = std::move(turned);
    }
}

Result<std::vector<PageWords>> pdf_words(App& app, const fs::path& input, std::uint32_t page_limit) {
    auto reply = TRY(run_native_helper(app, "pdf-words", {input.string(), "--max-pages", std::to_string(page_limit)}));
    auto count_it = reply.find("pageCount");
    std::int64_t page_count = 0;
    if (count_it != reply.end() && count_it->is_number_integer()) page_count = count_it->get<std::int64_t>();
    if (count_it != reply.end() && count_it->is_number_unsigned()) page_count = std::min<std::uint64_t>(count_it->get<std::uint64_t>(), INT64_MAX);
    if (page_count <= 0) return fail("that PDF has no pages");

    std::vector<PageWords> pages;
    size_t total = 0;
    if (auto it = reply.find("pages"); it != reply.end() && it->is_array()) {
        for (const auto& element : *it) {
            PageWords page;
            if (element.is_object()) {
                if (auto w = element.find("words"); w != element.end()) page.words = read_words(*w);
                if (auto i = element.find("index"); i != element.end() && i->is_number_unsigned())
                    page.index = static_cast<std::uint32_t>(std::min<std::uint64_t>(i->get<std::uint64_t>(), UINT32_MAX));
                auto size = [&](const char* key) {
                    auto it = element.find(key);
                    return it != element.end() && it->is_number() && it->get<double>() > 0 ? it->get<double>() : 1.0;
                };
                turn_sideways(page.words, size("height") / size("width"));
            }
            total += page.words.size();
            pages.push_back(std::move(page));
        }
    }
    if (!pages.empty() && total >= 6 * pages.size()) return pages;

    // Too few words for a text layer: a scan, read page by page.
    pages.clear();
    auto last = std::min<std::int64_t>(page_limit, page_count);
    for (std::int64_t i = 0; i < last; ++i) {
        // a page takes seconds to render and recognise: the page tells the user how far it is
        emit_document_progress(app, "convert", input.string(), i, last);
        pages.push_back(TRY(recognise_page(app, input, static_cast<std::uint32_t>(i))));
    }
    emit_document_progress(app, "convert", input.string(), last, last);
    return pages;
}

}  // namespace

std::string lower_extension(const fs::path& path) {
    std::string ext = path.extension().native();
    if (ext.size() < 2 || !text::is_valid_utf8(ext)) return "";
    return text::ascii_lower(std::string_view(ext).substr(1));
}

std::vector<Word> read_words(const Json& value) {
    std::vector<Word> words;
    if (!value.is_array()) return words;
    for (const auto& element : value)
        if (auto word = read_word(element)) words.push_back(std::move(*word));
    return words;
}

Result<std::vector<PageWords>> load_page_words(App& app, const fs::path& input, std::uint32_t page_limit) {
    std::error_code ec;
    auto st = fs::status(input, ec);
    if (ec || !fs::exists(st)) return fail(input.string() + " no longer exists");
    std::string ext = lower_extension(input);
    if (ext == "pdf") return pdf_words(app, input, page_limit);
    if (std::ranges::find(kPictureExts, ext) != kPictureExts.end()) {
        auto reply = TRY(run_native_helper(app, "ocr", {input.string(), "--words"}));
        return std::vector<PageWords>{PageWords{words_member(reply), 0}};
    }
    return fail("'" + ext + "' files cannot be read for tables; use a PDF, a scan or a photo");
}

std::vector<Line> group_into_lines(std::vector<Word> words) {
    auto centre = [](const Word& w) { return w.y + w.h * 0.5; };
    std::ranges::stable_sort(words, {}, centre);
    std::vector<Line> lines;
    double sum = 0, tallest = 0;  // of the last line
    for (auto& word : words) {
        double c = centre(word);
        if (!lines.empty()) {
            double mean = sum / static_cast<double>(lines.back().size());
            if (std::fabs(c - mean) < 0.5 * std::max(tallest, word.h)) {
                sum += c;
                tallest = std::max(tallest, word.h);
                lines.back().push_back(std::move(word));
                continue;
            }
        }
        sum = c;
        tallest = std::max(0.0, word.h);
        lines.push_back(Line{std::move(word)});
    }
    for (auto& line : lines) std::ranges::stable_sort(line, {}, &Word::x);
    return lines;
}

}  // namespace harlum::extract
