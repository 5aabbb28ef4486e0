#include "documents/extract/words.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <system_error>
#include <utility>

#include "app/helper_answer_line.hpp"
#include "app/native_helper.hpp"
#include "base/counts.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/reading_direction.hpp"
#include "base/temp_files.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "documents/extract/pdf_words_reader.hpp"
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
    if (!keep_word(word)) return std::nullopt;
    // Text recognition tells a word read from a sideways block by its turn; without one a word runs
    // left to right.
    if (element.is_object())
        if (auto turn = element.find("turn"); turn != element.end() && turn->is_number_unsigned() && turn->get<unsigned>() <= 3)
            word.turn = static_cast<int>(turn->get<unsigned>());
    return word;
}

// The pdf-words answer as parser events. Where each value lands depends only on the containers
// around it, so one stack of places is all the state; anything of the wrong type counts as that
// member being absent, as a reader of the tree would see it.
class PdfWordsSax {
public:
    PdfWordsReply reply;
    std::optional<std::string> error, kind;
    std::string failure;

    bool null() {
        truth_ = false;
        return scalar(Scalar::other);
    }
    bool boolean(bool v) {
        truth_ = v;
        return scalar(Scalar::other);
    }
    bool number_integer(std::int64_t v) {
        integer_ = v;
        return scalar(v >= 0 ? Scalar::unsigned_integer : Scalar::negative_integer, static_cast<double>(v));
    }
    bool number_unsigned(std::uint64_t v) {
        integer_ = static_cast<std::int64_t>(std::min<std::uint64_t>(v, INT64_MAX));
        return scalar(Scalar::unsigned_integer, static_cast<double>(v));
    }
    bool number_float(double v, const std::string&) { return scalar(Scalar::floating, v); }
    bool string(std::string& v) {
        string_ = &v;
        return scalar(Scalar::text);
    }
    bool binary(Json::binary_t&) { return scalar(Scalar::other); }
    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(std::string& k) {
        key_ = std::move(k);
        if (!places_.empty() && places_.back() == Place::word_object) {
            int slot = word_slot(key_);
            if (slot >= 0 && (seen_ & (1u << slot))) word_bad_ = true;  // a member given twice
            if (slot >= 0) seen_ |= 1u << slot;
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        failure = e.what();
        return false;
    }

private:
    enum class Place { top, pages, page, words, word_array, word_object, skip };
    enum class Scalar { unsigned_integer, negative_integer, floating, text, other };

    std::vector<Place> places_;
    std::string key_;
    std::int64_t integer_ = 0;
    bool truth_ = false;  // the last boolean, false after anything else that is no number or text
    std::string* string_ = nullptr;
    Word word_;
    int word_field_ = 0;  // elements seen of an array word
    unsigned seen_ = 0;   // members seen of an object word
    bool word_bad_ = false;

    static int word_slot(std::string_view k) {
        static constexpr std::string_view kSlots[] = {"t", "x", "y", "w", "h"};
        for (int i = 0; i < 5; ++i)
            if (kSlots[i] == k) return i;
        return -1;
    }

    // A value (scalar or container) arriving at a top-level or page member resets what that
    // member held; a scalar then sets it when it is of the right type.
    void assign_top(Scalar type) {
        if (key_ == "pageCount") reply.page_count = type == Scalar::unsigned_integer ? integer_ : 0;
        else if (key_ == "error") error = type == Scalar::text ? std::optional(*string_) : std::nullopt;
        else if (key_ == "kind") kind = type == Scalar::text ? std::optional(*string_) : std::nullopt;
        else if (key_ == "pages") reply.pages.clear(), reply.sizes.clear();
    }
    void add_page() {
        // Pages of one document hold much the same number of words: room for as many as the
        // page before saves growing each page's list step by step.
        size_t room = reply.pages.empty() ? 0 : reply.pages.back().words.size();
        reply.pages.emplace_back();
        reply.pages.back().words.reserve(room);
        reply.sizes.emplace_back();
    }
    void assign_page(Scalar type, double number = 0) {
        auto& page = reply.pages.back();
        bool positive = (type == Scalar::unsigned_integer || type == Scalar::floating) && number > 0;
        if (key_ == "index")
            page.index = type == Scalar::unsigned_integer ? static_cast<std::uint32_t>(std::min<std::int64_t>(integer_, UINT32_MAX)) : 0;
        else if (key_ == "words") page.words.clear();
        else if (key_ == "blank") page.blank = type == Scalar::other && truth_;
        else if (key_ == "width") reply.sizes.back().width = positive ? number : 1;
        else if (key_ == "height") reply.sizes.back().height = positive ? number : 1;
    }
    void word_value(int slot, Scalar type, double number) {
        if (slot < 0) return;
        if (slot == 5) {  // the turn after an array word's box
            if (type == Scalar::unsigned_integer && integer_ <= 3) word_.turn = static_cast<int>(integer_);
            else word_bad_ = true;
            return;
        }
        if (slot == 0) {
            if (type == Scalar::text) word_.t = std::move(*string_);
            else word_bad_ = true;
            return;
        }
        if (type == Scalar::text || type == Scalar::other) {
            word_bad_ = true;
            return;
        }
        (slot == 1 ? word_.x : slot == 2 ? word_.y : slot == 3 ? word_.w : word_.h) = number;
    }

    bool scalar(Scalar type, double number = 0) {
        if (places_.empty()) return true;
        switch (places_.back()) {
            case Place::top: assign_top(type); break;
            case Place::pages: add_page(); break;
            case Place::page: assign_page(type, number); break;
            case Place::word_array:
                if (word_field_ < 6) word_value(word_field_, type, number);
                ++word_field_;
                break;
            case Place::word_object: word_value(word_slot(key_), type, number); break;
            case Place::words:
            case Place::skip: break;
        }
        return true;
    }

    bool open(bool object) {
        Place next = Place::skip;
        if (places_.empty()) {
            next = object ? Place::top : Place::skip;
        } else {
            switch (places_.back()) {
                case Place::top:
                    assign_top(Scalar::other);
                    if (!object && key_ == "pages") next = Place::pages;
                    break;
                case Place::pages:
                    add_page();
                    if (object) next = Place::page;
                    break;
                case Place::page:
                    assign_page(Scalar::other);
                    if (!object && key_ == "words") next = Place::words;
                    break;
                case Place::words:
                    word_ = Word{};
                    word_field_ = 0, seen_ = 0, word_bad_ = false;
                    next = object ? Place::word_object : Place::word_array;
                    break;
                case Place::word_array:
                    ++word_field_;
                    word_bad_ = true;
                    break;
                case Place::word_object:
                    if (word_slot(key_) >= 0) word_bad_ = true;
                    break;
                case Place::skip: break;
            }
        }
        places_.push_back(next);
        return true;
    }

    bool close() {
        Place done = places_.back();
        places_.pop_back();
        if (done == Place::word_array || done == Place::word_object) {
            bool complete = done == Place::word_array ? word_field_ == 5 || word_field_ == 6 : seen_ == 0x1F;
            if (complete && !word_bad_ && keep_word(word_)) reply.pages.back().words.push_back(std::move(word_));
        }
        return true;
    }
};

void turn_to_main_direction(std::vector<Word>& words);

// A recognised page's words, in the frame where most of them run left to right.
std::vector<Word> words_member(const Json& reply) {
    auto it = reply.find("words");
    auto words = it == reply.end() ? std::vector<Word>{} : read_words(*it);
    turn_to_main_direction(words);
    return words;
}

// One page of a scan: rendered to a scratch picture, recognised, and the picture removed
// whatever happened.
Result<PageWords> recognise_page(App& app, const fs::path& input, std::uint32_t index) {
    auto picture = TRY(new_scratch_file("xpage-" + std::to_string(index), "png"));
    auto words = [&]() -> Result<std::vector<Word>> {
        TRY(run_native_helper(app, "pdf-render",
                              {input.string(), "--out", picture.string(), "--page", std::to_string(index), "--scale", "2.5", "--picture-resolution"}));
        auto reply = TRY(run_native_helper(app, "ocr", {picture.string(), "--words"}));
        return words_member(reply);
    }();
    if (!words) return std::unexpected(words.error());
    return PageWords{std::move(*words), index};
}

// A picture's own failure with the picture named: "b.jpg could not be read: the picture is too
// dark…", the advice kept.
Error named_failure(const fs::path& input, Error error) {
    constexpr std::string_view kLead = "ocr failed: ";
    std::string_view reason = error.message;
    if (reason.starts_with(kLead)) reason.remove_prefix(kLead.size());
    error.message = to_valid_utf8(input.filename().native()) + " could not be read: " + std::string(reason);
    return error;
}

bool upright(const Word& w) { return (w.turn & 3) == 0; }

// A page is read in the frame where most of its text (by letters) runs left to right: a page
// turned upside down would give its lines bottom to top and each backwards, a table printed
// sideways without the page being turned its rows as columns.
void turn_to_main_direction(std::vector<Word>& words) {
    if (std::ranges::all_of(words, upright)) return;
    text::LettersByTurn letters{};
    for (const auto& w : words) letters[static_cast<size_t>(w.turn & 3)] += text::char_count(w.t);
    turn_words(words, text::main_turn(letters));
}

// A line up the margin of an upright page, or an upright heading above a table printed sideways:
// each direction's words are read along their own lines, never into the others', the upright
// ones first.
std::vector<Line> lines_by_direction(std::vector<Word> words) {
    std::array<std::vector<Word>, 4> by_turn;
    for (auto& w : words) by_turn[static_cast<size_t>(w.turn & 3)].push_back(std::move(w));
    std::vector<Line> lines;
    for (int q = 0; q < 4; ++q) {
        auto& same = by_turn[static_cast<size_t>(q)];
        if (same.empty()) continue;
        turn_words(same, q);
        for (auto& line : group_into_lines(std::move(same))) {
            for (auto& w : line) w.turn = q;
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

Result<std::vector<PageWords>> pdf_words(App& app, const fs::path& input, std::uint32_t page_limit, UnreadPages* unread,
                                         std::int64_t* page_count_out) {
    PdfWordsReader reader;
    auto err = TRY(run_native_helper_feeding(app, "pdf-words", {input.string(), "--max-pages", std::to_string(page_limit)},
                                             [&](std::string_view piece) { reader.feed(piece); }));
    auto reply = TRY(reader.finish(err));
    if (reply.page_count <= 0) return fail("that PDF has no pages");
    auto page_count = reply.page_count;
    if (page_count_out) *page_count_out = page_count;
    auto pages = std::move(reply.pages);
    size_t total = 0;
    for (auto& page : pages) {
        turn_to_main_direction(page.words);
        total += page.words.size();
    }
    if (!pages.empty() && total >= 6 * pages.size()) return pages;

    // Too few words for a text layer: a scan, read page by page.
    auto last = std::min<std::int64_t>(page_limit, page_count);
    // A page that draws nothing at all has nothing to recognise: it is not drawn and read.
    std::vector<bool> blank(static_cast<size_t>(std::max<std::int64_t>(last, 0)), false);
    for (const auto& page : pages)
        if (page.blank && page.index < blank.size()) blank[page.index] = true;
    pages.clear();
    std::vector<UnreadPage> not_read;
    Error first_failure;
    for (std::int64_t i = 0; i < last; ++i) {
        if (blank[static_cast<size_t>(i)]) continue;
        // a page takes seconds to render and recognise: the page tells the user how far it is
        emit_document_progress(app, "convert", input.string(), i, last);
        auto page = recognise_page(app, input, static_cast<std::uint32_t>(i));
        if (page) {
            pages.push_back(std::move(*page));
            continue;
        }
        // A page too poor to read is that page's loss: the others are kept, and it is named.
        if (!is_page_failure(page.error())) return std::unexpected(page.error());
        if (not_read.empty()) first_failure = page.error();
        not_read.push_back(unread_page(i + 1, page.error()));
    }
    emit_document_progress(app, "convert", input.string(), last, last);
    if (last > 0 && std::cmp_equal(not_read.size(), last)) {
        // No page could be read: the first one's reason, its page and its file named, as a
        // picture of a batch is.
        auto named = named_failure(input, first_failure);
        named.message = "page " + std::to_string(not_read.front().page) + " of " + named.message;
        return std::unexpected(named);
    }
    if (unread && !not_read.empty()) unread->push_back(InputUnreadPages{input, std::move(not_read)});
    return pages;
}

}  // namespace

bool keep_word(const Word& word) {
    return !text::trim(word.t).empty() && word.w > 0 && std::isfinite(word.x) && std::isfinite(word.y) &&
           std::isfinite(word.w) && std::isfinite(word.h);
}

std::string lower_extension(const fs::path& path) {
    std::string ext = path.extension().native();
    if (ext.size() < 2 || !text::is_valid_utf8(ext)) return "";
    return text::ascii_lower(std::string_view(ext).substr(1));
}

Result<PdfWordsReply> read_pdf_words_reply(std::string_view line) {
    PdfWordsSax sax;
    bool parsed = Json::sax_parse(line, &sax, nlohmann::detail::input_format_t::json, true, false);
    if (!parsed) return fail("trellick pdf-words gave an answer that is not JSON: " + sax.failure);
    if (sax.error) return fail(kind_from_name(sax.kind.value_or("")), *sax.error);
    return std::move(sax.reply);
}

std::vector<Word> read_words(const Json& value) {
    std::vector<Word> words;
    if (!value.is_array()) return words;
    for (const auto& element : value)
        if (auto word = read_word(element)) words.push_back(std::move(*word));
    return words;
}

Result<std::vector<PageWords>> load_page_words(App& app, const fs::path& input, std::uint32_t page_limit,
                                               UnreadPages* unread, std::int64_t* page_count) {
    TRY_VOID(files::require_regular(input));
    TRY_VOID(files::require_present(input));
    std::string ext = lower_extension(input);
    if (ext == "pdf") return pdf_words(app, input, page_limit, unread, page_count);
    if (std::ranges::find(kPictureExts, ext) != kPictureExts.end()) {
        auto reply = run_native_helper(app, "ocr", {input.string(), "--words"});
        // In a batch the user must learn which picture stopped it.
        if (!reply && is_page_failure(reply.error())) return std::unexpected(named_failure(input, reply.error()));
        if (!reply) return std::unexpected(reply.error());
        auto words = words_member(*reply);
        // A photo of a wall or of blank paper: nothing to extract, which is no empty success.
        if (words.empty())
            return fail(ErrorKind::not_found, "no text was found in " + to_valid_utf8(input.filename().native()));
        if (page_count) *page_count = 1;
        return std::vector<PageWords>{PageWords{std::move(words), 0}};
    }
    return fail("'" + ext + "' files cannot be read for tables; use a PDF, a scan or a photo");
}

std::string unread_pages_note(const UnreadPages& unread, size_t inputs) {
    std::string note;
    for (const auto& [input, pages] : unread) {
        std::string file = inputs > 1 ? to_valid_utf8(input.filename().native()) : "";
        note += (note.empty() ? "" : "; ") + unread_pages_text(pages, file);
    }
    return note;
}

std::string page_cut_text(std::int64_t pages_read, std::int64_t page_count, std::string_view file) {
    if (page_count <= pages_read) return "";
    std::string text = ", cut short at the most one run reads: the first " + text::count_text(pages_read) + " of " +
                       text::count_text(page_count) + " pages";
    if (!file.empty()) text += " of " + std::string(file);
    return text;
}

void turn_words(std::vector<Word>& words, int quarters) {
    quarters &= 3;
    if (quarters == 0) return;
    for (auto& w : words) {
        Word turned{std::move(w.t), 0, 0, w.w, w.h, (w.turn - quarters) & 3};
        if (quarters == 1) turned.x = w.y, turned.y = 1 - w.x - w.w;         // what ran downwards: its top faced right
        else if (quarters == 2) turned.x = 1 - w.x - w.w, turned.y = 1 - w.y - w.h;
        else turned.x = 1 - w.y - w.h, turned.y = w.x;                      // what ran upwards: its top faced left
        if (quarters != 2) std::swap(turned.w, turned.h);
        w = std::move(turned);
    }
}

std::vector<Line> group_into_lines(std::vector<Word> words) {
    if (!std::ranges::all_of(words, upright)) return lines_by_direction(std::move(words));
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
