/*
 * Turns the XML parts of Word, PowerPoint and Excel packages into markdown. Each converter opens
 * the package and hands a reader to Package::read, whose events gather paragraphs or cells that
 * end up in an Output. Word paragraphs and table rows go out as they close, slide text only once
 * the whole slide is read, and sheet rows as they close, with shared strings taken from a table
 * read beforehand. One Output spans all slides or sheets, so the budget is the document's, and
 * within_budget turns an overrun into the error the caller gets.
 */
#include "office_markdown.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "office_package.hpp"

namespace harlum {

namespace {

using office::XmlHandler;

// The markdown of one document under a budget of bytes, charged as they are produced: each byte of
// text as it is read into a paragraph, a cell or a slide, each byte of markup as it is written,
// and a shared string each time a cell names it (it is not copied). Moving text already charged
// into the output costs nothing more, so the total never falls below the markdown written, and the
// first charge past the budget stops the read of the part before the text takes the memory.
class Output {
public:
    explicit Output(std::size_t limit) : limit_(limit) {}
    // The parser callbacks check the watched reader's too_large flag after handing on an event,
    // which is how an overrun here stops the parse.
    void watch(XmlHandler* reader) { reader_ = reader; }

    // Whether `bytes` more fit; the first that do not stop the read for good.
    bool charge(std::size_t bytes) {
        if (over) return false;
        // used_ never exceeds limit_, so the subtraction cannot wrap. With a limit of 10 and 8
        // used, 2 more bytes fit exactly and 3 do not.
        if (bytes <= limit_ - used_) {
            used_ += bytes;
            return true;
        }
        over = true;
        // Swapping with a temporary releases the memory, which clear() need not do.
        std::string().swap(text_);
        if (reader_) reader_->too_large = true;
        return false;
    }
    // New markup and text, charged here.
    template <typename... Pieces>
    void add(const Pieces&... pieces) {
        // The sizes are summed before anything is appended, so a call writes all its pieces or
        // none.
        if (charge((std::string_view(pieces).size() + ... + 0))) (text_.append(pieces), ...);
    }
    // Text charged as it was read.
    void put(std::string_view charged) {
        if (!over) text_.append(charged);
    }
    std::string& text() { return text_; }
    bool over = false;

private:
    std::size_t limit_;
    std::size_t used_ = 0;
    XmlHandler* reader_ = nullptr;
    std::string text_;
};

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = text::ascii_lower_char(c);
    return out;
}

std::string_view trimmed(std::string_view s) { return text::trim(s); }

// "heading" and a number: that many number signs (1 to 6); anything else gives none.
std::string heading_prefix(std::string_view style) {
    std::string lower = ascii_lower(style);
    if (!std::string_view(lower).starts_with("heading")) return "";
    std::string_view rest = trimmed(std::string_view(lower).substr(7));
    // The whole rest must be digits: "Heading 2" gives "## ", while "heading" alone or "heading 1
    // char" gives nothing.
    if (rest.empty() || !std::ranges::all_of(rest, [](char c) { return c >= '0' && c <= '9'; })) return "";
    std::uint64_t n = 6;  // a number too long for 64 bits is above 6 all the same
    std::from_chars(rest.data(), rest.data() + rest.size(), n);
    n = std::clamp<std::uint64_t>(n, 1, 6);
    return std::string(n, '#') + " ";
}

// Text collects in paragraph_, or in cell_ inside a table, and is written at the closing tag,
// because the style and numbering decide what stands before it. A row waits in cells_ for the same
// reason: its cells are written together.
class DocxReader : public XmlHandler {
public:
    // Output keeps a pointer to this reader, so the reader must stay where it was built; a move or
    // copy would leave the pointer at the old place.
    explicit DocxReader(std::size_t budget) : out(budget) { out.watch(this); }
    Output out;

    void start(std::string_view name, const char** attributes) override {
        if (name == "w:p") {
            paragraph_.clear();
            style_.clear();
            numbered_ = false;
        } else if (name == "w:tc") {
            cell_.clear();
        } else if (name == "w:tr") {
            cells_.clear();
        } else if (name == "w:tbl") {
            rows_ = 0;
            in_table_ = true;
        } else if (name == "w:delText" || name == "w:instrText") {
            ++skipped_;  // deleted tracked changes and field codes are not document text
        } else {
            property(name, attributes);
        }
    }

    void empty(std::string_view name, const char** attributes) override {
        if (name == "w:br")
            read("\n");
        else if (name == "w:tab")
            read("\t");
        else
            property(name, attributes);
    }

    void text(std::string_view data) override {
        if (skipped_ == 0) read(data);
    }

    void end(std::string_view name) override {
        if (name == "w:p") {
            if (in_table_) {
                // A space parts the paragraphs of one cell, so "a" and "b" become "a b"; the last
                // space is trimmed off when the cell ends.
                read(" ");
                return;
            }
            std::string_view body = trimmed(paragraph_);
            if (body.empty()) return;
            // A heading style wins over a title, and both win over numbering, so a numbered
            // heading is written as a heading.
            std::string prefix = heading_prefix(style_);
            if (prefix.empty() && ascii_lower(style_) == "title") prefix = "# ";
            if (prefix.empty() && numbered_) prefix = "- ";
            // Prefix and line ends are charged here, the body was charged by read: "Costs" as a
            // level 2 heading comes to 3 + 5 + 2 = 10 bytes.
            out.add(prefix);
            out.put(body);
            out.add("\n\n");
        } else if (name == "w:tc") {
            cells_.emplace_back(trimmed(cell_));
            cell_.clear();
        } else if (name == "w:tr") {
            out.add("| ");
            for (std::size_t i = 0; i < cells_.size(); ++i) {
                if (i) out.add(" | ");
                out.put(cells_[i]);
            }
            out.add(" |\n");
            // Markdown needs a delimiter line under the header row, with one mark per cell: "| ---
            // | --- |" for two.
            if (rows_ == 0) {
                out.add("|");
                for (std::size_t i = 0; i < cells_.size(); ++i) out.add(" --- |");
                out.add("\n");
                rows_ = 1;
            } else {
                ++rows_;
            }
            cells_.clear();
        } else if (name == "w:tbl") {
            // The blank line closes the table; text directly below would be taken for another row.
            out.add("\n");
            in_table_ = false;
        } else if ((name == "w:delText" || name == "w:instrText") && skipped_ > 0) {
            // A self-closed w:delText arrives through empty, which neither raises nor lowers the
            // count, so the two stay in balance.
            --skipped_;
        }
    }

private:
    // Text of the paragraph or cell being read, charged as it comes.
    void read(std::string_view data) {
        if (out.charge(data.size())) (in_table_ ? cell_ : paragraph_).append(data);
    }

    // Reached from both start and empty, so a property counts whether it is self-closed or has
    // children.
    void property(std::string_view name, const char** attributes) {
        if (name == "w:numPr") {
            numbered_ = true;
        } else if (name == "w:pStyle") {
            // Copied, because the attribute memory belongs to the parser and lasts only for the
            // callback.
            if (auto value = office::attribute(attributes, "w:val")) style_ = *value;
        }
    }

    std::string paragraph_, cell_, style_;
    std::vector<std::string> cells_;
    bool numbered_ = false, in_table_ = false;
    std::uint64_t rows_ = 0;
    int skipped_ = 0;
};

// Gathers one slide's paragraphs and leaves the writing to finish, which the caller runs after a
// successful read. Text is charged as it arrives, so blank paragraphs and trimmed spaces count
// against the budget though they are not written.
class SlideReader : public XmlHandler {
public:
    SlideReader(Output& out, std::uint64_t number) : out_(out), number_(number) {}

    void start(std::string_view name, const char**) override {
        if (name == "a:p") buffer_.clear();
    }
    void text(std::string_view data) override {
        if (out_.charge(data.size())) buffer_.append(data);
    }
    void end(std::string_view name) override {
        if (name != "a:p") return;
        std::string_view paragraph = trimmed(buffer_);
        if (!paragraph.empty()) paragraphs_.emplace_back(paragraph);
        buffer_.clear();
    }

    void finish() {
        out_.add("## Slide ", std::to_string(number_), "\n\n");
        for (std::size_t i = 0; i < paragraphs_.size(); ++i) {
            // Paragraphs "Plan", "Cost" and "Time" give Plan in bold, a blank line, then "- Cost"
            // and "- Time".
            out_.add(i == 0 ? "**" : "- ");
            out_.put(paragraphs_[i]);
            out_.add(i == 0 ? "**\n\n" : "\n");
        }
        out_.add("\n");
    }

private:
    Output& out_;
    std::uint64_t number_;
    std::string buffer_;
    std::vector<std::string> paragraphs_;
};

// Reads the workbook's string table into a vector whose positions are the indexes that cells use.
// All text inside one item is joined into one string. Nothing is charged here, but the size caps
// of Package::read hold.
class SharedStringsReader : public XmlHandler {
public:
    std::vector<std::string> strings;

    void start(std::string_view name, const char**) override {
        if (name == "si") {
            buffer_.clear();
            in_item_ = true;
        }
    }
    void text(std::string_view data) override {
        if (in_item_) buffer_.append(data);
    }
    void end(std::string_view name) override {
        if (name != "si") return;
        // An item whose text is blank is pushed too: leaving it out would shift the index of the
        // strings after it.
        strings.push_back(std::move(buffer_));
        buffer_.clear();
        in_item_ = false;
    }

private:
    std::string buffer_;
    bool in_item_ = false;
};

// Builds one markdown table from a sheet. A cell's text is its value or, with type "s", the index
// of a shared string; the start tag tells which, and the end tag acts on it once the text is
// complete.
class SheetReader : public XmlHandler {
public:
    SheetReader(Output& out, const std::vector<std::string>& shared) : out_(out), shared_(shared) {}

    void start(std::string_view name, const char** attributes) override {
        if (name == "row") {
            cells_.clear();
        } else if (name == "c") {
            auto type = office::attribute(attributes, "t");
            shared_string_ = type && *type == "s";
            buffer_.clear();
        } else if (name == "f") {
            ++skipped_;  // a formula's text, not its value
        }
    }
    void text(std::string_view data) override {
        if (skipped_ == 0) buffer_.append(data);
    }
    void end(std::string_view name) override {
        if (name == "c") {
            // A cell names its shared string: it is charged here and copied only into the output.
            Cell cell;
            // A malformed or out-of-range index gives a null pointer, and text() then falls back
            // to the empty own string, so the cell stays in the row, blank.
            if (shared_string_)
                cell.shared = shared(trimmed(buffer_));
            else
                cell.own = std::string(trimmed(buffer_));
            if (out_.charge(cell.text().size())) cells_.push_back(std::move(cell));
            buffer_.clear();
        } else if (name == "row") {
            // A row without cells passes this test too. The early return leaves cells_ as it is;
            // the next row's start clears it.
            if (std::ranges::all_of(cells_, [](const Cell& c) { return c.text().empty(); })) return;
            out_.add("| ");
            for (std::size_t i = 0; i < cells_.size(); ++i) {
                if (i) out_.add(" | ");
                out_.put(cells_[i].text());
            }
            out_.add(" |\n");
            // The first row with a value becomes the header. The flag is not reset, since each
            // sheet gets a new reader.
            if (!header_written_) {
                out_.add("|");
                for (std::size_t i = 0; i < cells_.size(); ++i) out_.add(" --- |");
                out_.add("\n");
                header_written_ = true;
            }
            cells_.clear();
        } else if (name == "f" && skipped_ > 0) {
            --skipped_;
        }
    }

private:
    struct Cell {
        std::string own;
        const std::string* shared = nullptr;
        std::string_view text() const { return shared ? std::string_view(*shared) : std::string_view(own); }
    };

    const std::string* shared(std::string_view index) const {
        // With only digits let through, from_chars cannot stop halfway, so overflow and range are
        // all that is left to check below.
        if (index.empty() || !std::ranges::all_of(index, [](char c) { return c >= '0' && c <= '9'; })) return nullptr;
        std::uint64_t n = 0;
        auto [end, ec] = std::from_chars(index.data(), index.data() + index.size(), n);
        if (ec != std::errc() || n >= shared_.size()) return nullptr;
        // The address stays valid because xlsx_to_markdown fills the table before the first sheet
        // and does not change it afterwards.
        return &shared_[n];
    }

    Output& out_;
    const std::vector<std::string>& shared_;
    std::vector<Cell> cells_;
    std::string buffer_;
    bool shared_string_ = false, header_written_ = false;
    int skipped_ = 0;
};

// A read that stopped because the markdown went past its budget fails with that reason.
Result<void> within_budget(Result<void> read, const Output& out, std::size_t budget) {
    // Tested before the read's own result, because Package::read reports an overrun with the
    // general kTooLarge text, and a slide's finish can overrun after a read that succeeded. The
    // shift gives whole MiB: 16777216 becomes 16.
    if (out.over)
        return fail(ErrorKind::too_large,
                    "that document would give more than " + std::to_string(budget >> 20) + " MiB of markdown, too much to read");
    return read;
}

}  // namespace

Result<std::string> docx_to_markdown(std::string_view bytes, std::size_t max_bytes) {
    auto package = TRY(office::Package::open(bytes));
    DocxReader reader(max_bytes);
    // Only the main document part is read; headers, footers and notes are parts of their own and
    // do not appear.
    TRY_VOID(within_budget(package.read("word/document.xml", reader), reader.out, max_bytes));
    return std::move(reader.out.text());
}

Result<CountedMarkdown> pptx_to_markdown(std::string_view bytes, std::size_t max_bytes) {
    auto package = TRY(office::Package::open(bytes));
    auto slides = TRY(office::numbered_parts(package, "ppt/slides/slide", ".xml"));
    Output out(max_bytes);
    for (const auto& slide : slides) {
        SlideReader reader(out, slide.number);
        out.watch(&reader);
        auto read = package.read(slide.name, reader);
        // finish runs before the check so that an overrun in its markup is caught too. It is left
        // out after a failed read, whose paragraphs may be incomplete.
        if (read) reader.finish();
        TRY_VOID(within_budget(std::move(read), out, max_bytes));
    }
    return CountedMarkdown{std::move(out.text()), slides.size()};
}

Result<CountedMarkdown> xlsx_to_markdown(std::string_view bytes, std::size_t max_bytes) {
    auto package = TRY(office::Package::open(bytes));
    SharedStringsReader strings;
    // The table may be absent; the vector is then empty and a cell that names a shared string
    // comes out blank.
    if (package.has("xl/sharedStrings.xml")) TRY_VOID(package.read("xl/sharedStrings.xml", strings));
    auto sheets = TRY(office::numbered_parts(package, "xl/worksheets/sheet", ".xml"));
    Output out(max_bytes);
    for (const auto& sheet : sheets) {
        out.add("## Sheet ", std::to_string(sheet.number), "\n\n");
        TRY_VOID(within_budget({}, out, max_bytes));
        SheetReader reader(out, strings.strings);
        out.watch(&reader);
        auto read = package.read(sheet.name, reader);
        // Parts the table from the next sheet's heading, and stands before the check so that its
        // byte is covered too.
        out.add("\n");
        TRY_VOID(within_budget(std::move(read), out, max_bytes));
    }
    return CountedMarkdown{std::move(out.text()), sheets.size()};
}

}  // namespace harlum
