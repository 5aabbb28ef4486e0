#include "notes/front_matter.hpp"

#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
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
};

struct Layout {
    FrontMatter values;
    std::vector<Entry> entries;  // empty when the lines of the entries are not known
    size_t indent = 0;
    bool has_alias = false;
    bool yaml = true;  // false: read line by line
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
    bool has_alias() const { return has_alias_; }

    // The node whose first event is the current one; leaves its last event current.
    std::optional<Json> node(int depth) {
        if (depth > kMaxDepth) return std::nullopt;
        switch (event_.type) {
            case YAML_SCALAR_EVENT: {
                Json v = scalar_value(event_);
                remember(event_.data.scalar.anchor, v);
                return v;
            }
            case YAML_ALIAS_EVENT: {
                has_alias_ = true;
                auto it = anchors_.find(reinterpret_cast<const char*>(event_.data.alias.anchor));
                return it == anchors_.end() ? Json(nullptr) : it->second;
            }
            case YAML_SEQUENCE_START_EVENT: {
                std::string anchor = anchor_of(event_.data.sequence_start.anchor);
                Json list = Json::array();
                while (next() && event_.type != YAML_SEQUENCE_END_EVENT) {
                    auto item = node(depth + 1);
                    if (!item) return std::nullopt;
                    list.push_back(std::move(*item));
                }
                if (!has_event_) return std::nullopt;
                if (!anchor.empty()) anchors_[anchor] = list;
                return list;
            }
            case YAML_MAPPING_START_EVENT: {
                std::string anchor = anchor_of(event_.data.mapping_start.anchor);
                Json map = Json::object();
                while (next() && event_.type != YAML_MAPPING_END_EVENT) {
                    auto key = node(depth + 1);
                    if (!key || !next()) return std::nullopt;
                    auto value = node(depth + 1);
                    if (!value) return std::nullopt;
                    map[key_text(*key)] = std::move(*value);
                }
                if (!has_event_) return std::nullopt;
                if (!anchor.empty()) anchors_[anchor] = map;
                return map;
            }
            default:
                return std::nullopt;
        }
    }

private:
    static std::string anchor_of(const yaml_char_t* a) { return a ? reinterpret_cast<const char*>(a) : ""; }
    void remember(const yaml_char_t* anchor, const Json& v) {
        if (anchor) anchors_[anchor_of(anchor)] = v;
    }

    yaml_parser_t parser_{};
    yaml_event_t event_{};
    bool has_event_ = false;
    bool has_alias_ = false;
    std::map<std::string, Json> anchors_;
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
    if (!r.next() || r.event().type != YAML_STREAM_START_EVENT || !r.next()) return std::nullopt;
    Layout layout;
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
        if (!key || !r.next()) return std::nullopt;
        auto value = r.node(1);
        if (!value) return std::nullopt;
        auto end = r.event().end_mark;
        // A value that ends at the start of a line (a block scalar, a block list) ends on the line before.
        size_t last = end.column == 0 && end.line > key_mark.line ? end.line - 1 : end.line;
        entries.push_back({key_text(*key), key_mark.line, last});
        columns.push_back(key_mark.column);
        layout.values[key_text(*key)] = std::move(*value);
    }
    if (r.event().type != YAML_MAPPING_END_EVENT) return std::nullopt;
    // Anything after the map's document is not front matter a note can hold.
    if (!r.next() || r.event().type != YAML_DOCUMENT_END_EVENT || !r.next() || r.event().type != YAML_STREAM_END_EVENT)
        return std::nullopt;
    layout.has_alias = r.has_alias();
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

// Blocks that are not YAML (older notes hold "title: Plan: Q3"): each "key: value" line is an
// entry of its own.
Layout read_lines(const std::vector<std::string_view>& lines) {
    Layout layout;
    layout.yaml = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        auto line = lines[i];
        if (line.ends_with('\r')) line.remove_suffix(1);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos || text::trim(line).starts_with('#')) continue;
        auto key = text::trim(line.substr(0, colon));
        if (key.empty()) continue;
        layout.values[std::string(key)] = lenient_value(text::trim(line.substr(colon + 1)));
        layout.entries.push_back({std::string(key), i, i});
    }
    return layout;
}

// The block's content (between the delimiter lines) and its lines.
std::string_view block_content(std::string_view block) { return block.substr(4, block.size() - 9); }

Layout read_block(std::string_view content, const std::vector<std::string_view>& lines) {
    if (auto layout = read_yaml(content, lines)) return std::move(*layout);
    return read_lines(lines);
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

std::string join_block(const std::vector<std::string>& lines) {
    std::string out = "---\n";
    for (const auto& l : lines) out += l + "\n";
    return out + "---\n";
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
    if (!text.starts_with("---\n")) return out;
    size_t close = text.substr(4).find("\n---\n");
    if (close == std::string_view::npos) return out;
    out.block = text.substr(0, 4 + close + 5);
    out.body = text.substr(out.block.size());
    auto content = block_content(out.block);
    out.front_matter = read_block(content, split_lines(content)).values;
    return out;
}

std::string render_front_matter(const FrontMatter& front_matter) {
    if (front_matter.empty()) return "";
    std::vector<std::string> lines;
    for (const auto& [key, value] : front_matter) lines.push_back(entry_line(0, key, value));
    return join_block(lines);
}

std::string update_front_matter(std::string_view block, const FrontMatter& wanted) {
    if (wanted.empty()) return "";
    if (block.empty()) return render_front_matter(wanted);
    auto content = block_content(block);
    auto lines = split_lines(content);
    auto layout = read_block(content, lines);
    if (layout.values == wanted) return std::string(block);
    // A block that was not YAML is written anew as YAML once it changes; a changed entry could
    // hold the anchor that another one refers to.
    if (!layout.yaml || layout.entries.empty() || layout.has_alias) return render_front_matter(wanted);

    std::vector<std::string> out(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(layout.entries.front().first));
    std::set<std::string> written;
    for (size_t i = 0; i < layout.entries.size(); ++i) {
        const auto& e = layout.entries[i];
        size_t next = i + 1 < layout.entries.size() ? layout.entries[i + 1].first : lines.size();
        auto it = wanted.find(e.key);
        bool keep = it != wanted.end() && layout.values.at(e.key) == it->second;
        // Comments and blank lines after the value stay whatever becomes of the entry.
        size_t from = keep ? e.first : e.last + 1;
        if (!keep && it != wanted.end() && written.insert(e.key).second) out.push_back(entry_line(layout.indent, e.key, it->second));
        for (size_t l = from; l < next; ++l) out.emplace_back(lines[l]);
    }
    for (const auto& [key, value] : wanted)
        if (!layout.values.contains(key)) out.push_back(entry_line(layout.indent, key, value));
    return join_block(out);
}

}  // namespace harlum::notes
