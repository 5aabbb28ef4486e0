#pragma once
// Bounds on the reading of one web page. The HTML parser's tree-building rules let a small page
// make it work for hours and take gigabytes (elements nested thousands of levels deep, a tag with
// tens of thousands of attributes), and no count made beforehand can tell all such pages from
// real ones. So a page is read under limits on its processor time, its time on the clock and the
// parser's memory, and once any runs out the process answers that the page is too complex to read
// (kind too_large) and ends. The process reads one page and ends, so nothing it holds is left.
#include <cstddef>

namespace trellick {

// What the parser holds at once, counted through its allocator (GumboOptions::userdata).
struct ParserMemory {
    std::size_t limit = 0;
    std::size_t held = 0;
};

// Starts the limits: `seconds` of processor time, and five times as many on the clock (which a
// busy machine stretches; it stops only a process that makes no progress). Address space is
// bounded too, `parser_bytes` plus a margin for the conversion after the parse, so that neither
// can take the machine's memory.
void start_html_bounds(double seconds, std::size_t parser_bytes);

// Stops the clocks before the answer is written, so that it is never cut off by a refusal.
void end_html_bounds();

// The parser's allocator and deallocator (GumboOptions); `userdata` is the ParserMemory.
void* bounded_allocate(void* userdata, std::size_t size);
void bounded_free(void* userdata, void* ptr);

// Writes the refusal and ends the process.
[[noreturn]] void refuse_too_complex();

}  // namespace trellick
