#include "notes/front_matter.hpp"

#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/ascii.hpp"
#include "base/text.hpp"

namespace harlum::notes {
namespace {

// Deeper nesting than any front matter has; it bounds the reader's recursion.
constexpr int kMaxDepth = 64;

// ---------------------------------------------------------------- reading

std::optional<double> decimal(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (end != s.data() + s.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) return s.starts_with('-') ? -HUGE_VAL : HUGE_VAL;
    if (ec != std::errc()) return std::nullopt;
    return v;
}

bool all_of(std::string_view s, bool (*pred)(char)) { return !s.empty() && std::all_of(s.begin(), s.end(), pred); }

std::optional<double> unsigned_in_base(std::string_view digits, int base) {
    double v = 0;
    for (char c : digits) {
        int d = text::ascii_is_digit(c) ? c - '0' : text::ascii_lower_char(c) - 'a' + 10;
        if (d < 0 || d >= base) return std::nullopt;
        v = v * base + d;
    }
    return digits.empty() ? std::nullopt : std::optional(v);
}

// The numbers of YAML's core schema: decimal integers and floats, 0o and 0x integers, .inf and .nan.
std::optional<double> core_number(std::string_view s) {
    if (s.starts_with("0o")) return unsigned_in_base(s.substr(2), 8);
    if (s.starts_with("0x")) return unsigned_in_base(s.substr(2), 16);
    auto unsigned_part = s.starts_with('+') || s.starts_with('-') ? s.substr(1) : s;
    if (unsigned_part == ".inf" || unsigned_part == ".Inf" || unsigned_part == ".INF")
        return s.starts_with('-') ? -HUGE_VAL : HUGE_VAL;
    if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::numeric_limits<double>::quiet_NaN();
    // [-+]? ( . digits | digits [. digits?] ) ( [eE] [-+]? digits )?
    std::string_view rest = unsigned_part;
    size_t i = 0, whole = 0, fraction = 0;
    while (i < rest.size() && text::ascii_is_digit(rest[i])) ++i, ++whole;
    if (i < rest.size() && rest[i] == '.') {
        ++i;
        while (i < rest.size() && text::ascii_is_digit(rest[i])) ++i, ++fraction;
        if (whole == 0 && fraction == 0) return std::nullopt;
    } else if (whole == 0) {
        return std::nullopt;
    }
    if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
        ++i;
        if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
        if (!all_of(rest.substr(i), text::ascii_is_digit)) return std::nullopt;
        i = rest.size();
    }
    if (i != rest.size()) return std::nullopt;
    return decimal(s);
}

Json number_value(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

Json plain_scalar(std::string_view s) {
    if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return nullptr;
    if (s == "true" || s == "True" || s == "TRUE") return true;
    if (s == "false" || s == "False" || s == "FALSE") return false;
    if (auto n = core_number(s)) return number_value(*n);
    return std::string(s);
}

Json scalar_value(const yaml_event_t& e) {
    std::string_view s(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
    std::string_view tag = e.data.scalar.tag ? reinterpret_cast<const char*>(e.data.scalar.tag) : "";
    if (tag == "tag:yaml.org,2002:str" || tag == "!") return std::string(s);
    if (tag == "tag:yaml.org,2002:null" || tag == "tag:yaml.org,2002:bool" || tag == "tag:yaml.org,2002:int" ||
        tag == "tag:yaml.org,2002:float")
        return plain_scalar(s);
    if (e.data.scalar.style != YAML_PLAIN_SCALAR_STYLE) return std::string(s);
    return plain_scalar(s);
}

std::string key_text(const Json& key) {
    if (key.is_string()) return key.get<std::string>();
    if (key.is_null()) return "null";
    return dump(key);
}

// One top-level entry of a block map: the lines of its key and value.
struct Entry {
    std::string key;
    size_t first = 0;  // line of the key
    size_t last = 0;   // last line of the value
    bool readable = true;  // false: lines under the key that were not read as its value
    std::set<std::string> anchors;  // defined in the entry
    std::set<std::string> aliases;  // referred to from the entry
};

struct Layout {
    FrontMatter values;
    std::vector<Entry> entries;  // empty when the lines of the entries are not known
    size_t indent = 0;
    bool yaml = true;  // false: read entry by entry
    bool over_bound = false;  // aliases brought in more than kMaxAliasNodes
};

class YamlReader {
public:
    explicit YamlReader(std::string_view input) {
        yaml_parser_initialize(&parser_);
        yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(input.data()), input.size());
        yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
    }
    ~YamlReader() {
        if (has_event_) yaml_event_delete(&event_);
        yaml_parser_delete(&parser_);
    }
    YamlReader(const YamlReader&) = delete;
    YamlReader& operator=(const YamlReader&) = delete;

    bool next() {
        if (has_event_) yaml_event_delete(&event_);
        has_event_ = yaml_parser_parse(&parser_, &event_) != 0;
        return has_event_;
    }
    const yaml_event_t& event() const { return event_; }
    bool over_bound() const { return over_bound_; }
    // The anchors defined and the aliases used since the last call.
    std::pair<std::set<std::string>, std::set<std::string>> take_names() {
        return {std::exchange(defined_, {}), std::exchange(used_, {})};
    }

    // The node whose first event is the current one; leaves its last event current.
    std::optional<Json> node(int depth) {
        if (depth > kMaxDepth) return std::nullopt;
        size_t start = nodes_++;
        switch (event_.type) {
            case YAML_SCALAR_EVENT: {
                Json v = scalar_value(event_);
                remember(event_.data.scalar.anchor, v, start);
                return v;
            }
            case YAML_ALIAS_EVENT: {
                std::string name = anchor_of(event_.data.alias.anchor);
                used_.insert(name);
                auto it = anchors_.find(name);
                if (it == anchors_.end()) return Json(nullptr);
                // Counted before the copy: the copy is what grows without bound.
                alias_nodes_ += it->second.nodes;
                nodes_ += it->second.nodes;
                if (alias_nodes_ > kMaxAliasNodes) {
                    over_bound_ = true;
                    return std::nullopt;
                }
                return it->second.value;
            }
            case YAML_SEQUENCE_START_EVENT: {
                const yaml_char_t* anchor = event_.data.sequence_start.anchor;
                std::string name = anchor_of(anchor);
                Json list = Json::array();
                while (next() && event_.type != YAML_SEQUENCE_END_EVENT) {
                    auto item = node(depth + 1);
                    if (!item) return std::nullopt;
                    list.push_back(std::move(*item));
                }
                if (!has_event_) return std::nullopt;
                if (!name.empty()) remember_named(name, list, start);
                return list;
            }
            case YAML_MAPPING_START_EVENT: {
                std::string name = anchor_of(event_.data.mapping_start.anchor);
                // Json's objects keep their order and look keys up one by one: gathered here,
                // a later value for a key replaces the earlier one in its place.
                std::vector<std::pair<std::string, Json>> members;
                std::unordered_map<std::string, size_t> at;
                while (next() && event_.type != YAML_MAPPING_END_EVENT) {
                    auto key = node(depth + 1);
                    if (!key || !next()) return std::nullopt;
                    auto value = node(depth + 1);
                    if (!value) return std::nullopt;
                    auto [it, fresh] = at.try_emplace(key_text(*key), members.size());
                    if (fresh) members.emplace_back(it->first, std::move(*value));
                    else members[it->second].second = std::move(*value);
                }
                if (!has_event_) return std::nullopt;
                Json map(Json::object_t(std::make_move_iterator(members.begin()), std::make_move_iterator(members.end())));
                if (!name.empty()) remember_named(name, map, start);
                return map;
            }
            default:
                return std::nullopt;
        }
    }

private:
    struct Anchored {
        Json value;
        size_t nodes = 0;  // nodes the value holds, those of its own aliases included
    };
    static std::string anchor_of(const yaml_char_t* a) { return a ? reinterpret_cast<const char*>(a) : ""; }
    void remember(const yaml_char_t* anchor, const Json& v, size_t start) {
        if (anchor) remember_named(anchor_of(anchor), v, start);
    }
    void remember_named(const std::string& name, const Json& v, size_t start) {
        anchors_[name] = Anchored{v, nodes_ - start};
        defined_.insert(name);
    }

    yaml_parser_t parser_{};
    yaml_event_t event_{};
    bool has_event_ = false;
    size_t nodes_ = 0;
    size_t alias_nodes_ = 0;
    bool over_bound_ = false;
    std::map<std::string, Anchored> anchors_;
    std::set<std::string> defined_, used_;
};

std::vector<std::string_view> split_lines(std::string_view content) { return text::split(content, '\n'); }

// A blank line, or a comment no deeper than the map's keys (so not a line of a block text).
bool is_comment_or_blank(std::string_view line, size_t indent) {
    size_t at = line.find_first_not_of(" \t\r");
    if (at == std::string_view::npos) return true;
    return line[at] == '#' && line.find_first_not_of(' ') <= indent;
}

// The block read as YAML. Nullopt when it is not YAML or not a map (nor empty).
std::optional<Layout> read_yaml(std::string_view content, const std::vector<std::string_view>& lines) {
    YamlReader r(content);
    Layout layout;
    auto over = [&]() -> std::optional<Layout> {
        if (!r.over_bound()) return std::nullopt;
        Layout bounded;
        bounded.over_bound = true;
        return bounded;
    };
    if (!r.next() || r.event().type != YAML_STREAM_START_EVENT || !r.next()) return std::nullopt;
    if (r.event().type == YAML_STREAM_END_EVENT) return layout;
    if (r.event().type != YAML_DOCUMENT_START_EVENT || !r.next()) return std::nullopt;
    if (r.event().type == YAML_SCALAR_EVENT) {
        // A block of comments only.
        auto v = r.node(0);
        if (v && v->is_null()) return layout;
        return std::nullopt;
    }
    if (r.event().type != YAML_MAPPING_START_EVENT) return std::nullopt;
    bool block_style = r.event().data.mapping_start.style != YAML_FLOW_MAPPING_STYLE;
    std::vector<Entry> entries;
    std::vector<size_t> columns;
    while (r.next() && r.event().type != YAML_MAPPING_END_EVENT) {
        auto key_mark = r.event().start_mark;
        auto key = r.node(1);
        if (!key || !r.next()) return over();
        auto value = r.node(1);
        if (!value) return over();
        auto end = r.event().end_mark;
        // A value that ends at the start of a line (a block scalar, a block list) ends on the line before.
        size_t last = end.column == 0 && end.line > key_mark.line ? end.line - 1 : end.line;
        auto [anchors, aliases] = r.take_names();
        entries.push_back({key_text(*key), key_mark.line, last, true, std::move(anchors), std::move(aliases)});
        columns.push_back(key_mark.column);
        layout.values[key_text(*key)] = std::move(*value);
    }
    if (r.event().type != YAML_MAPPING_END_EVENT) return std::nullopt;
    // Anything after the map's document is not front matter a note can hold.
    if (!r.next() || r.event().type != YAML_DOCUMENT_END_EVENT || !r.next() || r.event().type != YAML_STREAM_END_EVENT)
        return std::nullopt;
    // The parser counts lines as YAML does (a lone carriage return, a line separator); each key
    // must begin where splitting at line feeds finds it, or the entries are not kept line by line.
    bool lines_known = block_style && !entries.empty();
    for (size_t i = 0; lines_known && i < entries.size(); ++i) {
        const auto& e = entries[i];
        size_t next_first = i + 1 < entries.size() ? entries[i + 1].first : lines.size();
        lines_known = e.first < lines.size() && columns[i] == columns[0] && e.first < next_first &&
                      lines[e.first].size() > columns[i] &&
                      lines[e.first].find_first_not_of(' ') == columns[i];
        if (!lines_known) break;
        // The parser ends a block list where the next key begins: comments and blank lines
        // before that key stay with the block, not with the value.
        size_t last = std::clamp(e.last, e.first, next_first - 1);
        while (last > e.first && is_comment_or_blank(lines[last], columns[0])) --last;
        entries[i].last = last;
    }
    if (lines_known) {
        layout.entries = std::move(entries);
        layout.indent = columns[0];
    }
    return layout;
}

std::string_view trim_matches(std::string_view s, char c) {
    while (!s.empty() && s.front() == c) s.remove_prefix(1);
    while (!s.empty() && s.back() == c) s.remove_suffix(1);
    return s;
}

// A value of a line that is not YAML as a whole: YAML when it reads as a value on its own
// ("[a, b]", "'x'", "3"), else the text without its surrounding quotes.
Json lenient_value(std::string_view v) {
    YamlReader r(v);
    if (r.next() && r.next() && r.event().type == YAML_DOCUMENT_START_EVENT && r.next() &&
        r.event().type != YAML_MAPPING_START_EVENT) {
        auto value = r.node(1);
        if (value && r.next() && r.event().type == YAML_DOCUMENT_END_EVENT) return *value;
    }
    return std::string(trim_matches(trim_matches(v, '"'), '\''));
}

// The value of one entry's lines ("key:" and the lines under it) read as YAML on their own.
std::optional<Json> entry_value(std::string_view entry_text, bool& over_bound) {
    YamlReader r(entry_text);
    std::optional<Json> value;
    if (r.next() && r.next() && r.event().type == YAML_DOCUMENT_START_EVENT && r.next() &&
        r.event().type == YAML_MAPPING_START_EVENT && r.next() && r.node(1) && r.next())
        value = r.node(1);
    over_bound = r.over_bound();
    if (!value || !r.next() || r.event().type != YAML_MAPPING_END_EVENT) return std::nullopt;
    return value;
}

// A line that starts an entry of a block that is not YAML as a whole: "key: ..." at the margin.
std::optional<std::string_view> entry_key(std::string_view line) {
    if (line.empty() || std::string_view(" \t-#").find(line.front()) != std::string_view::npos) return std::nullopt;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto key = text::trim(line.substr(0, colon));
    if (key.empty()) return std::nullopt;
    return key;
}

// Blocks that are not YAML (older notes hold "title: Plan: Q3"): each "key:" line at the margin
// with the indented or "- " lines under it is an entry of its own, read as YAML where it can be.
Layout read_entries(std::string_view content, const std::vector<std::string_view>& lines) {
    Layout layout;
    layout.yaml = false;
    std::vector<size_t> offsets(lines.size());
    for (size_t i = 0, at = 0; i < lines.size(); at += lines[i].size() + 1, ++i) offsets[i] = at;
    for (size_t i = 0; i < lines.size();) {
        auto line = lines[i];
        if (line.ends_with('\r')) line.remove_suffix(1);
        auto key = entry_key(line);
        if (!key) {
            ++i;
            continue;
        }
        // The lines under the key; blank lines between them belong to the value.
        size_t last = i;
        for (size_t j = i + 1; j < lines.size(); ++j) {
            auto under = lines[j];
            if (text::trim(under).empty()) continue;
            if (under.front() != ' ' && under.front() != '\t' && under.front() != '-') break;
            last = j;
        }
        Entry entry{std::string(*key), i, last};
        Json value;
        if (last == i) {
            value = lenient_value(text::trim(line.substr(line.find(':') + 1)));
        } else {
            bool over = false;
            auto read = entry_value(content.substr(offsets[i], offsets[last] + lines[last].size() - offsets[i]), over);
            layout.over_bound |= over;
            entry.readable = read.has_value();
            value = read ? std::move(*read) : lenient_value(text::trim(line.substr(line.find(':') + 1)));
        }
        layout.values[entry.key] = std::move(value);
        layout.entries.push_back(std::move(entry));
        i = last + 1;
    }
    return layout;
}

Layout read_block(std::string_view content, const std::vector<std::string_view>& lines) {
    if (auto layout = read_yaml(content, lines)) return std::move(*layout);
    return read_entries(content, lines);
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A block at the top of a text, cut into its parts.
struct BlockParts {
    std::string_view head;     // byte-order mark and opening delimiter line
    std::string_view content;  // the lines between the delimiter lines
    std::string_view tail;     // the line feed ending the content and the closing delimiter line
    bool crlf = false;         // the opening line ends in CRLF
    std::string_view whole() const { return {head.data(), head.size() + content.size() + tail.size()}; }
};

std::optional<BlockParts> find_block(std::string_view text) {
    size_t at = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
    auto rest = text.substr(at);
    size_t open = rest.starts_with("---\n") ? 4 : rest.starts_with("---\r\n") ? 5 : 0;
    if (open == 0) return std::nullopt;
    size_t start = at + open;
    for (size_t pos = start;;) {
        size_t hit = text.find("\n---", pos);
        if (hit == std::string_view::npos) return std::nullopt;
        auto after = text.substr(hit + 4);
        size_t close = after.starts_with('\n') ? 5 : after.starts_with("\r\n") ? 6 : 0;
        if (close == 0) {
            pos = hit + 1;
            continue;
        }
        return BlockParts{text.substr(0, start), text.substr(start, hit - start), text.substr(hit, close), open == 5};
    }
}

// ---------------------------------------------------------------- writing

bool needs_escape(char32_t c) {
    return c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f) || c == 0x2028 || c == 0x2029 || c == 0xfeff ||
           c == 0xfffe || c == 0xffff;
}

std::string double_quoted(std::string_view s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        char32_t c = text::next_code_point(s, i);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                if (needs_escape(c)) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
                    out += buf;
                } else {
                    text::append_utf8(out, c);
                }
        }
    }
    return out + "\"";
}

// Plain only where every YAML reader, 1.1 or 1.2, reads the text back as this text: it starts
// with a letter, holds no indicator that could end or change it, and is no boolean or null word.
bool plain_is_safe(std::string_view s) {
    if (s.empty() || s.back() == ' ') return false;
    unsigned char first = static_cast<unsigned char>(s.front());
    if (!(text::ascii_is_alpha(s.front()) || first == '_' || first >= 0x80)) return false;
    static const std::set<std::string> words = {"yes", "no", "on", "off", "true", "false", "null"};
    if (words.contains(text::ascii_lower(s))) return false;
    for (size_t i = 0; i < s.size();) {
        char32_t c = text::next_code_point(s, i);
        if (c >= 0x80) {
            if (needs_escape(c)) return false;
            continue;
        }
        char a = static_cast<char>(c);
        if (!text::ascii_is_alnum(a) && std::string_view(" _-./()+'").find(a) == std::string_view::npos) return false;
    }
    return true;
}

std::string scalar_text(std::string_view s) { return plain_is_safe(s) ? std::string(s) : double_quoted(s); }

std::string number_text(const Json& v) {
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (std::isnan(d)) return ".nan";
        if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
        // YAML 1.1 readers take an exponent as a float only after a decimal point.
        std::string t = dump(v);
        if (auto e = t.find_first_of("eE"); e != std::string::npos && t.find('.') == std::string::npos) t.insert(e, ".0");
        return t;
    }
    return dump(v);
}

std::string entry_line(size_t indent, const std::string& key, const Json& value) {
    return std::string(indent, ' ') + scalar_text(key) + ": " + yaml_flow_value(value);
}

std::string join_block(const std::vector<std::string>& lines, std::string_view line_end) {
    std::string out = "---" + std::string(line_end);
    for (const auto& l : lines) out += l + std::string(line_end);
    return out + "---" + std::string(line_end);
}

std::unexpected<Error> refuse(const std::string& why) {
    return fail(ErrorKind::invalid_input, "The front matter was left as it is: " + why + "; change it in the note's text instead.");
}

}  // namespace

std::string yaml_flow_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return value.get<bool>() ? "true" : "false";
        case Json::value_t::string: return scalar_text(value.get_ref<const std::string&>());
        case Json::value_t::array: {
            std::string out = "[";
            for (size_t i = 0; i < value.size(); ++i) out += (i ? ", " : "") + yaml_flow_value(value[i]);
            return out + "]";
        }
        case Json::value_t::object: {
            std::string out = "{";
            bool first = true;
            for (const auto& [k, v] : value.items()) {
                out += (first ? "" : ", ") + scalar_text(k) + ": " + yaml_flow_value(v);
                first = false;
            }
            return out + "}";
        }
        default: return number_text(value);
    }
}

ParsedNote parse_front_matter(std::string_view text) {
    ParsedNote out;
    out.body = text;
    auto parts = find_block(text);
    if (!parts) return out;
    if (parts->content.size() > kMaxFrontMatterBytes) {
        out.declined = "its front matter is larger than " + std::to_string(kMaxFrontMatterBytes >> 20) + " MB";
        return out;
    }
    auto layout = read_block(parts->content, split_lines(parts->content));
    if (layout.over_bound) {
        out.declined = "the aliases of its front matter bring in more than " + std::to_string(kMaxAliasNodes) + " values";
        return out;
    }
    out.block = parts->whole();
    out.body = text.substr(out.block.size());
    out.front_matter = std::move(layout.values);
    return out;
}

std::string render_front_matter(const FrontMatter& front_matter, std::string_view line_end) {
    if (front_matter.empty()) return "";
    std::vector<std::string> lines;
    for (const auto& [key, value] : front_matter) lines.push_back(entry_line(0, key, value));
    return join_block(lines, line_end);
}

Result<std::string> update_front_matter(std::string_view block, const FrontMatter& wanted) {
    auto parts = find_block(block);
    if (!parts) return render_front_matter(wanted);
    auto lines = split_lines(parts->content);
    auto layout = read_block(parts->content, lines);
    if (layout.over_bound) return refuse("its aliases bring in too many values");
    if (layout.values == wanted) return std::string(block);
    if (layout.entries.empty() && !layout.values.empty()) return refuse("its entries cannot be told apart line by line");

    // New lines end as the block's opening line does; kept lines keep their own ends.
    std::string cr = parts->crlf ? "\r" : "";
    auto kept = [&](const Entry& e) {
        auto it = wanted.find(e.key);
        return it != wanted.end() && layout.values.at(e.key) == it->second;
    };
    for (const auto& e : layout.entries) {
        if (kept(e)) continue;
        if (!e.readable) return refuse("the lines under \"" + e.key + "\" could not be read");
        for (const auto& anchor : e.anchors)
            for (const auto& other : layout.entries)
                if (&other != &e && other.aliases.contains(anchor))
                    return refuse("\"" + other.key + "\" refers to the anchor &" + anchor + " in \"" + e.key + "\"");
    }
    // Emptied on purpose: the note keeps its body alone.
    if (wanted.empty()) return std::string();

    size_t first = layout.entries.empty() ? lines.size() : layout.entries.front().first;
    std::vector<std::string> out(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(first));
    std::set<std::string> written;
    for (size_t i = 0; i < layout.entries.size(); ++i) {
        const auto& e = layout.entries[i];
        size_t next = i + 1 < layout.entries.size() ? layout.entries[i + 1].first : lines.size();
        auto it = wanted.find(e.key);
        bool keep = kept(e);
        // Comments, blank lines and lines not read as an entry stay whatever becomes of the entry.
        size_t from = keep ? e.first : e.last + 1;
        if (!keep && it != wanted.end() && written.insert(e.key).second)
            out.push_back(entry_line(layout.indent, e.key, it->second) + cr);
        for (size_t l = from; l < next; ++l) out.emplace_back(lines[l]);
    }
    for (const auto& [key, value] : wanted)
        if (!layout.values.contains(key)) out.push_back(entry_line(layout.indent, key, value) + cr);
    std::string result(parts->head);
    for (size_t i = 0; i < out.size(); ++i) result += (i ? "\n" : "") + out[i];
    return result + std::string(parts->tail);
}

}  // namespace harlum::notes
