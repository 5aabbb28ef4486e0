#pragma once
// A PDF page's text in the order it is drawn, read in the direction most of its letters run: a
// statement on a page turned upside down by its /Rotate, or drawn sideways by its content's
// matrix, gives whole lines as the upright one does, not one word a line. A line of another
// direction than the page's (a line up the margin) comes whole too, after the page's own lines.
// The direction is chosen as the core's extraction chooses it (base/reading_direction.hpp).
// Poppler's text output device is driven directly, as for pdf-words.
#include <memory>
#include <string>

class PDFDoc;

namespace trellick {

class PageTexts {
public:
    explicit PageTexts(const std::string& path);
    ~PageTexts();
    PageTexts(const PageTexts&) = delete;
    PageTexts& operator=(const PageTexts&) = delete;

    bool ok() const { return doc_ != nullptr; }
    // The page's text (counted from 0), a space between the words of a line and a line break
    // after each line; empty for a page that cannot be read.
    std::string page(int index);
    // Whether the page paints nothing at all (page_ink.hpp); false for a page that cannot be read.
    bool draws_nothing(int index);

private:
    std::unique_ptr<PDFDoc> doc_;
};

}  // namespace trellick
