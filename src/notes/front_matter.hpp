#pragma once
// A note's front matter: the YAML block between "---" lines at the top of a note, read with a
// real YAML parser, and written back so that what the user did not change keeps its text.
#include <map>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace harlum::notes {

// Keys in byte order. Values as YAML reads them (core schema): null, booleans, numbers (held as
// floating point; infinities and not-a-number become null), texts, lists and maps.
using FrontMatter = std::map<std::string, Json>;

struct ParsedNote {
    FrontMatter front_matter;
    std::string_view body;
    std::string_view block;  // the block as written, delimiters included; empty when there is none
};

// Splits "---\n<yaml>\n---\n<body>"; without both delimiters the whole text is the body. A block
// that is not a YAML map is read line by line as "key: value".
ParsedNote parse_front_matter(std::string_view text);

// A new block for this front matter, keys in byte order; empty for an empty map.
std::string render_front_matter(const FrontMatter& front_matter);

// The block that replaces `block` (as parse_front_matter gave it; may be empty) so that the note
// holds `wanted`: a key whose value is unchanged keeps its lines byte for byte, with the order
// and comments around it; a changed key is written anew in its place; new keys follow in byte
// order; keys not wanted go.
std::string update_front_matter(std::string_view block, const FrontMatter& wanted);

// The value as a YAML flow value on one line, quoted where a plain scalar would read otherwise.
std::string yaml_flow_value(const Json& value);

}  // namespace harlum::notes
