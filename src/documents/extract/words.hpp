#pragma once
// Words with their places on the page, the material every extraction mode works on: the text
// layer of a PDF, or the pages of a scan or a photo read by text recognition.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.hpp"
#include "base/result.hpp"
#include "documents/unread_pages.hpp"

namespace harlum {
class App;
}

namespace harlum::extract {

// One word as the helper reports it. Places are fractions of the page, origin top-left, y down.
// `turn` is how its text runs on the page, in quarter turns clockwise: 0 left to right, 1
// downwards, 2 upside down, 3 upwards (a PDF's text layer tells, and text recognition for the words
// of a sideways block).
struct Word {
    std::string t;
    double x = 0, y = 0, w = 0, h = 0;
    int turn = 0;
};

struct PageWords {
    std::vector<Word> words;
    std::uint32_t index = 0;
    bool blank = false;  // the page draws nothing at all: there is nothing on it to recognise
};

// Words left to right; lines come top to bottom.
using Line = std::vector<Word>;

// Whether a word read from the helper is kept: not blank, some width, a finite place and size.
bool keep_word(const Word& word);

// The words of a helper reply member: objects {t, x, y, w, h} or arrays [t, x, y, w, h]. Malformed
// elements, blank words and words without width are dropped.
std::vector<Word> read_words(const Json& value);

// The answer of `trellick pdf-words` read in one pass without building a tree: `pageCount` (0
// when absent or not an integer) and the pages, each with the words `read_words` keeps and its
// `index` (0 unless a non-negative integer), `blank` (true only when the boolean true), and beside
// each page its size in points (`width` and `height`, 1 when absent or not above 0). An `error` member, or text that is not JSON, is the
// failure.
struct PdfWordsReply {
    struct Size {
        double width = 1, height = 1;
    };
    std::int64_t page_count = 0;
    std::vector<PageWords> pages;
    std::vector<Size> sizes;
};
Result<PdfWordsReply> read_pdf_words_reply(std::string_view line);

// The words of up to `page_limit` pages of a PDF (its text layer when that holds at least six
// words a page, else each page rendered and recognised) or of a picture. A text layer's page is
// given in the frame where most of its text runs left to right (a page turned upside down or a
// table printed sideways is turned back); its other words keep their turn from that frame. A
// recognised page likewise. `page_count`, when given, learns how many pages the input has (1 for
// a picture), so a caller can tell that the limit cut it.
// A scan's page whose picture cannot be read is left out and added to `unread` (when given) under
// its input; the document fails only when none of its pages could be read.
struct InputUnreadPages {
    std::filesystem::path input;
    std::vector<UnreadPage> pages;
};
using UnreadPages = std::vector<InputUnreadPages>;
Result<std::vector<PageWords>> load_page_words(App& app, const std::filesystem::path& input, std::uint32_t page_limit,
                                               UnreadPages* unread = nullptr, std::int64_t* page_count = nullptr);
// The note's words for the unread pages of the inputs ("page 2 of scan.pdf could not be read: …"),
// naming the file only when several inputs were read. Empty for none.
std::string unread_pages_note(const UnreadPages& unread, size_t inputs);

// The words of the note when a run's page limit cut an input short: ", cut short at the most one
// run reads: the first 200 of 304 pages" (with `file`, "… pages of b.pdf"); empty when it did not.
std::string page_cut_text(std::int64_t pages_read, std::int64_t page_count, std::string_view file = {});

// The words turned, as the page would be, by `quarters` quarter turns counter-clockwise: what ran
// downwards by one, upside down by two, upwards by three now runs left to right.
void turn_words(std::vector<Word>& words, int quarters);

// Words in lines by their vertical centres; a word joins the last line only. Words of each turn
// make lines of their own, read in the frame where they run left to right (their places are given
// there, their turn kept): the upright ones first, then the others by turn.
std::vector<Line> group_into_lines(std::vector<Word> words);

// The lower-cased extension of a path, empty when it has none or it is not valid UTF-8.
std::string lower_extension(const std::filesystem::path& path);

}  // namespace harlum::extract
