#pragma once
// How deeply the HTML parser will nest a page's elements, found in one pass over the tags before
// anything is parsed. The parser's time grows with the number of elements times their depth, so
// a page too deep for it has to be refused before it reaches the parser, and the count has to be
// one the parser's tree never exceeds: it follows the tree builder's rules wherever they close
// elements (an end tag closes only what the parser would close in its scope, formatting elements
// are reopened in every block the parser reopens them in), and where it follows them only
// roughly, it errs on the side of more depth.
#include <cstddef>
#include <string_view>

namespace harlum::notes {

struct MarkupCount {
    // Elements below <body> nested at most, stopped once past the depth limit.
    std::size_t depth = 0;
    // Elements the parser makes, reopened formatting included; stopped once past the element limit,
    // which is also where a page whose tags cost the count (and so the parser) too much work ends.
    std::size_t elements = 0;
};

MarkupCount count_markup(std::string_view html, std::size_t max_depth, std::size_t max_elements);

}  // namespace harlum::notes
