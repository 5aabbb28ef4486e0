#include "documents/extract/pdf_words_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "app/helper_answer_line.hpp"
#include "base/utf8.hpp"

namespace harlum::extract {

namespace {

// What reading one part of the form came to: read, cut off by the end of the text so far, or
// not in the form.
enum class Got { done, more, off };

Got literal(std::string_view s, size_t& i, std::string_view expected) {
    size_t n = std::min(expected.size(), s.size() - i);
    if (s.substr(i, n) != expected.substr(0, n)) return Got::off;
    if (n < expected.size()) return Got::more;
    i += n;
    return Got::done;
}

bool is_digit(std::string_view s, size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; }

// A count or an index: digits without a sign or a fraction, that fit in 63 bits.
Got count(std::string_view s, size_t& i, std::int64_t& value) {
    size_t j = i;
    while (is_digit(s, j)) ++j;
    if (j >= s.size()) return Got::more;  // more digits may follow
    if (j == i || (s[i] == '0' && j > i + 1)) return Got::off;
    auto [end, ec] = std::from_chars(s.data() + i, s.data() + j, value);
    if (ec != std::errc()) return Got::off;
    i = j;
    return Got::done;
}

// A JSON number, read as the JSON parser would give it as a double.
Got number(std::string_view s, size_t& i, double& value) {
    size_t j = i;
    auto digits = [&] {
        if (!is_digit(s, j)) return false;
        while (is_digit(s, j)) ++j;
        return true;
    };
    auto cut_or_off = [&] { return j >= s.size() ? Got::more : Got::off; };
    if (j < s.size() && s[j] == '-') ++j;
    if (j < s.size() && s[j] == '0') ++j;
    else if (!digits()) return cut_or_off();
    bool integral = true;
    if (j < s.size() && s[j] == '.') {
        ++j;
        if (!digits()) return cut_or_off();
        integral = false;
    }
    if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
        ++j;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        if (!digits()) return cut_or_off();
        integral = false;
    }
    if (j >= s.size()) return Got::more;
    auto [end, ec] = std::from_chars(s.data() + i, s.data() + j, value);
    if (ec != std::errc()) return Got::off;  // beyond a double's range: the parser refuses it too
    if (integral) value += 0.0;  // an integer has no negative zero
    i = j;
    return Got::done;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of a \uXXXX escape at `i`.
Got code_unit(std::string_view s, size_t i, char32_t& unit) {
    if (s.size() - i < 6) return literal(s, i, "\\u") == Got::off ? Got::off : Got::more;
    if (s[i] != '\\' || s[i + 1] != 'u') return Got::off;
    unit = 0;
    for (size_t k = i + 2; k < i + 6; ++k) {
        int d = hex_digit(s[k]);
        if (d < 0) return Got::off;
        unit = unit << 4 | static_cast<char32_t>(d);
    }
    return Got::done;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | cp >> 6));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | cp >> 12));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | cp >> 18));
        out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// A JSON string of valid UTF-8.
Got string(std::string_view s, size_t& i, std::string& out) {
    if (i >= s.size()) return Got::more;
    if (s[i] != '"') return Got::off;
    out.clear();
    size_t j = i + 1, run = j;  // bytes from `run` are copied as they are
    for (;;) {
        if (j >= s.size()) return Got::more;
        auto c = static_cast<unsigned char>(s[j]);
        if (c == '"') break;
        if (c < 0x20) return Got::off;
        if (c != '\\') {
            ++j;
            continue;
        }
        out.append(s.substr(run, j - run));
        if (j + 1 >= s.size()) return Got::more;
        static constexpr std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
        if (size_t k = kFrom.find(s[j + 1]); k != std::string_view::npos) {
            out.push_back(kTo[k]);
            j += 2;
        } else {
            char32_t unit = 0, low = 0;
            if (Got got = code_unit(s, j, unit); got != Got::done) return got;
            j += 6;
            if (unit >= 0xDC00 && unit <= 0xDFFF) return Got::off;  // a low surrogate alone
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                if (Got got = code_unit(s, j, low); got != Got::done) return got;
                if (low < 0xDC00 || low > 0xDFFF) return Got::off;
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                j += 6;
            }
            append_utf8(out, unit);
        }
        run = j;
    }
    out.append(s.substr(run, j - run));
    // Escapes give whole sequences, so the text is valid exactly when the bytes given as they are were.
    if (!text::is_valid_utf8(out)) return Got::off;
    i = j + 1;
    return Got::done;
}

// {"index":i,"width":W,"height":H,"words":[
Got page_head(std::string_view s, size_t& i, PdfWordsReply& reply) {
    std::int64_t index = 0;
    double width = 0, height = 0;
    Got got = literal(s, i, R"({"index":)");
    if (got == Got::done) got = count(s, i, index);
    if (got == Got::done) got = literal(s, i, R"(,"width":)");
    if (got == Got::done) got = number(s, i, width);
    if (got == Got::done) got = literal(s, i, R"(,"height":)");
    if (got == Got::done) got = number(s, i, height);
    if (got == Got::done) got = literal(s, i, R"(,"words":[)");
    if (got != Got::done) return got;
    // Pages of one document hold much the same number of words: room for as many as the page
    // before saves growing each page's list step by step.
    size_t room = reply.pages.empty() ? 0 : reply.pages.back().words.size();
    reply.pages.emplace_back();
    reply.pages.back().words.reserve(room);
    reply.pages.back().index = static_cast<std::uint32_t>(std::min<std::int64_t>(index, UINT32_MAX));
    reply.sizes.push_back({width > 0 ? width : 1, height > 0 ? height : 1});
    return Got::done;
}

// ["text",x,y,w,h] or, for a word whose text is not upright, ["text",x,y,w,h,turn]
Got word(std::string_view s, size_t& i, Word& w) {
    Got got = literal(s, i, "[");
    if (got == Got::done) got = string(s, i, w.t);
    for (double* v : {&w.x, &w.y, &w.w, &w.h}) {
        if (got == Got::done) got = literal(s, i, ",");
        if (got == Got::done) got = number(s, i, *v);
    }
    if (got == Got::done && i >= s.size()) got = Got::more;
    if (got == Got::done && s[i] == ',') {
        std::int64_t turn = 0;
        ++i;
        got = count(s, i, turn);
        if (got == Got::done && turn > 3) got = Got::off;  // no turn: read whole, the word is dropped
        w.turn = static_cast<int>(turn);
    }
    if (got == Got::done) got = literal(s, i, "]");
    return got;
}

// The end of a page: ]} or, for a page that draws nothing at all, ],"blank":true}
Got page_tail(std::string_view s, size_t& i, PageWords& page) {
    size_t j = i;
    Got got = literal(s, j, "]");
    if (got == Got::done && j >= s.size()) got = Got::more;
    if (got != Got::done) return got;
    bool blank = s[j] == ',';
    got = literal(s, j, blank ? R"(,"blank":true})" : "}");
    if (got != Got::done) return got;
    page.blank = blank;
    i = j;
    return Got::done;
}

}  // namespace

void PdfWordsReader::feed(std::string_view piece) {
    text_.append(piece);
    while (!off_ && advance()) {
    }
}

bool PdfWordsReader::advance() {
    std::string_view s = text_;
    size_t i = pos_;
    if (i >= s.size()) return false;
    Got got = Got::off;
    Place next = place_;
    auto add_word = [&] {
        Word w;
        got = word(s, i, w);
        if (got == Got::done && keep_word(w)) reply_.pages.back().words.push_back(std::move(w));
    };
    switch (place_) {
        case Place::top:
            got = literal(s, i, R"({"pageCount":)");
            if (got == Got::done) got = count(s, i, reply_.page_count);
            if (got == Got::done) got = literal(s, i, R"(,"pages":[)");
            next = Place::pages;
            break;
        case Place::pages:
        case Place::after_page:
            if (s[i] == ']') {
                got = literal(s, i, "]}");
                next = Place::tail;
                break;
            }
            if (place_ == Place::after_page) got = literal(s, i, ",");
            if (place_ == Place::pages || got == Got::done) got = page_head(s, i, reply_);
            next = Place::words;
            break;
        case Place::words:
        case Place::after_word:
            if (s[i] == ']') {
                got = page_tail(s, i, reply_.pages.back());
                next = Place::after_page;
                break;
            }
            if (place_ == Place::after_word) got = literal(s, i, ",");
            if (place_ == Place::words || got == Got::done) add_word();
            next = Place::after_word;
            break;
        case Place::tail:
            while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
            pos_ = i;
            off_ = i < s.size();
            return false;
    }
    if (got == Got::off) off_ = true;
    if (got != Got::done) return false;
    pos_ = i;
    place_ = next;
    return true;
}

Result<PdfWordsReply> PdfWordsReader::finish(std::string_view err) {
    if (!off_ && place_ == Place::tail) return std::move(reply_);
    auto line = TRY(helper_answer_line(text_, err));
    return read_pdf_words_reply(line);
}

}  // namespace harlum::extract
