#pragma once
// A note's front matter: the YAML block between "---" lines at the top of a note, read with a
// real YAML parser, and written back so that what the user did not change keeps its text.
#include <map>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace harlum::notes {

// Keys in byte order. Values as YAML reads them (core schema): null, booleans, numbers (held as
// floating point; infinities and not-a-number become null), texts, lists and maps.
using FrontMatter = std::map<std::string, Json>;

// A front matter longer than this is no front matter a person keeps by hand; it is read as body
// text, so reading a note stays cheap whatever the file holds.
inline constexpr std::size_t kMaxFrontMatterBytes = std::size_t{2} << 20;
// The most nodes that aliases may bring into a front matter; nested aliases otherwise grow a few
// hundred bytes into billions of values.
inline constexpr std::size_t kMaxAliasNodes = 4096;

struct ParsedNote {
    FrontMatter front_matter;
    std::string_view body;
    // The block as written: a byte-order mark, the delimiter lines and their line ends included;
    // empty when there is none.
    std::string_view block;
    // Why a block at the top of the note was read as body text (too large, aliases expanding past
    // the bound); empty otherwise.
    std::string declined;
};

// Splits "---\n<yaml>\n---\n<body>" (after an optional byte-order mark; the delimiter lines may
// end in CRLF); without both delimiters the whole text is the body. A block that is not a YAML
// map is read entry by entry: a "key:" line with the indented or "- " lines under it.
ParsedNote parse_front_matter(std::string_view text);

// A new block for this front matter, keys in byte order; empty for an empty map.
std::string render_front_matter(const FrontMatter& front_matter, std::string_view line_end = "\n");

// The block that replaces `block` (as parse_front_matter gave it; may be empty) so that the note
// holds `wanted`: a key whose value is unchanged keeps its lines byte for byte, with the order
// and comments around it; a changed key is written anew in its place; new keys follow in byte
// order; keys not wanted go. Lines that are not read as an entry stay as they are. Fails with
// invalid_input when that cannot be done without losing what the user wrote: an entry changes
// whose lines could not be read, or whose anchor another entry refers to, or the block's entries
// cannot be told apart line by line.
Result<std::string> update_front_matter(std::string_view block, const FrontMatter& wanted);

// The value as a YAML flow value on one line, quoted where a plain scalar would read otherwise.
std::string yaml_flow_value(const Json& value);

}  // namespace harlum::notes
