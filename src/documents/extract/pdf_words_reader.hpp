#pragma once
// The answer of `trellick pdf-words` read piece by piece while the helper is still writing it.
// The helper writes one line in a form of its own, a page at a time:
//   {"pageCount":N,"pages":[{"index":i,"width":W,"height":H,"words":[["text",x,y,w,h],...]},...]}
// (a page that draws nothing at all ends ],"blank":true}).
// Text in exactly that form is read here as it comes; anything else (an error answer, another
// form of JSON, bytes that are not UTF-8) is read whole at the end by read_pdf_words_reply, and
// both give the same reply for the same output.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "documents/extract/words.hpp"

namespace harlum::extract {

class PdfWordsReader {
public:
    // The next piece of the helper's standard output.
    void feed(std::string_view piece);
    // The reply once the helper has ended; `err` is its standard error, for the failure when its
    // output held no answer.
    Result<PdfWordsReply> finish(std::string_view err);

private:
    enum class Place { top, pages, words, after_word, after_page, tail };

    // Reads the next part of the form (a word, a page's head, a separator): false when the text
    // so far ends inside it, or when the text left the form (`off_`).
    bool advance();

    std::string text_;  // the output so far
    size_t pos_ = 0;    // read up to here
    Place place_ = Place::top;
    bool off_ = false;  // not in the helper's form: read_pdf_words_reply takes the whole text
    PdfWordsReply reply_;
};

}  // namespace harlum::extract
