#pragma once
// The measure every recognition path is held to: what the recognition library's own command
// (`tesseract <picture> -`, one thread, English) reads of the same picture. A path holds that
// reading's words, each sentence it reads whole stays whole and in its order, and the path costs
// at most about three of its readings in processor time; a page without text is "no text" or is
// named unread.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/support.hpp"

namespace harlum::test::recognition {

// One path's reading of a page.
struct Reading {
    std::string path;
    std::string text;
    std::string error;    // its refusal, when it refused
    bool unread = false;  // the page was named unread (its reason given)
    double cpu = 0;       // processor seconds, its children's included
};

// The command's reading of a picture and its processor time.
struct Reference {
    std::string text;
    double cpu = 0;
};
Reference command_reading(const fs::path& picture);

// What is printed on the page, and what kind of page it is.
struct Page {
    std::string truth;     // the text on the page; empty for a page without text
    bool prose = false;    // its sentences are held whole and in order
    // Its lines are rows (a receipt's, a statement's, a table's): each the command reads as one
    // line, its first and last word on it (an item and its price), is one line.
    bool rows = false;
    // The text as the page sets it out, row by row (`pdftotext -layout`), when known: a column of
    // labels ending in a colon ("Purpose:") and the column of their values beside them are no
    // sentences, whatever the truth's order runs together, and a reading keeps each label beside
    // its value.
    std::string layout = {};
};

struct Verdict {
    size_t required = 0, held = 0;      // words of the command's reading (those printed on the page)
    size_t sentences = 0, whole = 0;    // sentences the command reads whole; of them, whole in this path
    size_t ordered = 0;                 // of those, in the command's order
    size_t rows = 0, kept = 0;          // rows the command reads as one line; of them, one line here
    double ratio = 0;                   // processor time ÷ the command's
    bool pass = false;
    std::string why;                    // what failed, in words
};

// The words of a text as compared: lower case, letters and digits only.
std::vector<std::string> tokens(std::string_view text);

// `amounts_only`: a path that keeps rows of figures (a table extraction) is held to the amounts.
Verdict judge(const Reading& reading, const Reference& reference, const Page& page, bool amounts_only = false);

// The paths a picture is read by.
enum class Path { ocr, ocr_words, ocr_image, searchable_copy, convert_document, extract_data };
std::string path_name(Path path);

// Reads `picture` (dots per inch written in it, so that its scan has a paper size) every way in
// `paths`; the scans are made in `dir`.
std::vector<Reading> read_every_way(TestApp& app, const fs::path& picture, const fs::path& dir, const std::vector<Path>& paths);

// One line of the results table: on standard output, and appended to the file named by
// RECOGNITION_TABLE when that is set.
void report(const std::string& row, const Reading& reading, const Verdict& verdict);

// Judges and reports every reading of a row, one expectation per path.
void expect_every_way(const std::string& row, const std::vector<Reading>& readings, const Reference& reference, const Page& page);

}  // namespace harlum::test::recognition
