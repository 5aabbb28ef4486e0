#pragma once
// Bounds on one reading of a file or page the helper was given. A small document can make its
// reader work for hours or take gigabytes (a PDF page whose forms draw each other tenfold a few
// levels deep, a web page nesting thousands of elements, an Office file repeating one long string
// in every cell), and no count made beforehand tells all such documents from real ones. So every
// subcommand the table marks `reader` (base/helper_subcommands.hpp) runs under limits on its
// processor time, its time on the clock, its address space and the bytes it writes; once one runs
// out, the process answers with one sentence of the kind too_large and ends. The process reads one
// document and ends, so nothing it holds is left.
#include <cstddef>
#include <string>

namespace trellick {

// Processor seconds a reading starts with, and again with each page it reports done (its
// progress lines): one page that runs away is stopped at once. A larger input starts with more:
// reading is about linear in the bytes.
inline constexpr double kSecondsPerStep = 10;
inline constexpr double kSecondsPerMiB = 4;
// The whole document's reading is bounded as well, by its size: a page's allowance alone would
// let a small file of many pages that each take nearly all of it (200 pages of 73 KB, each drawing
// one form ten thousand times) hold its reader for many minutes before one page runs over. A real
// document's reading is far quicker than this per MiB, whatever its number of pages.
inline constexpr double kDocumentSeconds = 30;
// The address space of a reading: what poppler, Tesseract and libvips take for a real page, with
// their threads' arenas, is well below it, and a runaway meets it in seconds.
inline constexpr std::size_t kReaderAddressBytes = std::size_t{4} << 30;
// What a reading may write in all its lines; an Office file or a page is held to the smaller
// budget its caller names.
inline constexpr std::size_t kReaderOutputBytes = std::size_t{256} << 20;

// Recognising a picture's text costs about a second of processor time per million pixels on one
// thread (an A4 page at 300 pixels per inch, 8.7 million, takes 3 to 8 s as the machine is quick or
// busy, every way of reading it included): its allowance is several times that, so that an
// ordinary page reads on a slow or busy machine, while the pixel limit of the pictures read still
// bounds it.
inline constexpr double kSecondsPerMegapixel = 4;

// Starts the limits of a document reading, from the size of the files its command line names:
// a page's allowance, and the whole document's (kDocumentSeconds and kSecondsPerMiB). The refusal
// names the limit met: "the document needs more work than 10 seconds of processor time a page, 30
// seconds in all, to read", or "the document needs more memory than 4 GiB to read".
void start_reader_bounds();

// Sets the limits of a reading anew: `seconds` of processor time (and five times as many on the
// clock, which a busy machine stretches; it stops only a process that makes no progress), and
// `address_bytes` of address space. A sanitizer reserves terabytes of address space for its
// shadow memory: under one, the clocks and the readers' own counts remain. `refusal` is the
// sentence of the answer.
void bound_reading(double seconds, std::size_t address_bytes, const std::string& refusal);

// Another step of processor time from now, when a reading is bounded, up to what is left of the
// whole document's: called with each progress line.
void allow_more_work();

// The processor seconds, as the process counts them, left to the current step of a bounded reading:
// the page's allowance, or what the whole document has left when that is less. Infinite when the
// reading is not bounded.
double seconds_left();

// Processor seconds a child process spent on the reading: the whole document's allowance is
// that much less.
void charge_child_work(double seconds);

// The processor seconds recognising the text of a picture of `pixels` may take.
double recognition_seconds(double pixels);

// Work that grows with what the user asked to be made rather than with the document (recognising
// a page's picture, encoding a page drawn into a picture file): while one lives, the document's
// budget does not run out, and the processor time it took is given back to that budget at its
// end. The page's own allowance still bounds it, grown to `seconds` from now when that is more.
class OwnWork {
public:
    explicit OwnWork(double seconds = 0);
    ~OwnWork();
    OwnWork(const OwnWork&) = delete;
    OwnWork& operator=(const OwnWork&) = delete;

private:
    double started_;
};

// Stops the clocks before the answer is written, so that it is never cut off by a refusal.
void end_reader_bounds();

// Writes the refusal and ends the process.
[[noreturn]] void refuse_runaway();

// What a parser holds at once, counted through its allocator (GumboOptions::userdata).
struct ParserMemory {
    std::size_t limit = 0;
    std::size_t held = 0;
};

// A parser's allocator and deallocator (GumboOptions); `userdata` is the ParserMemory.
void* bounded_allocate(void* userdata, std::size_t size);
void bounded_free(void* userdata, void* ptr);

}  // namespace trellick
