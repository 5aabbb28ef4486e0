#include "notes/html_markdown.hpp"

#include <curl/curl.h>
#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/ascii.hpp"
#include "base/text.hpp"

namespace harlum::notes {
namespace {

bool is_space_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string lower_ascii(std::string_view s) { return text::ascii_lower(s); }

// The scheme of an address ("" when it has none, i.e. it is relative).
std::string scheme_of(std::string_view url) {
    if (url.empty() || !text::ascii_is_alpha(url[0])) return "";
    for (std::size_t i = 1; i < url.size(); ++i) {
        char c = url[i];
        if (c == ':') return lower_ascii(url.substr(0, i));
        if (!text::ascii_is_alnum(c) && c != '+' && c != '-' && c != '.') return "";
    }
    return "";
}

// The address to write for a link or image, or nullopt to leave only the text.
std::optional<std::string> safe_target(std::string_view raw, std::string_view base) {
    std::string url(text::trim(raw));
    if (url.empty()) return std::nullopt;
    std::string scheme = scheme_of(url);
    if (!scheme.empty()) {
        if (scheme == "http" || scheme == "https" || scheme == "mailto") return url;
        return std::nullopt;
    }
    if (base.empty()) return url;
    std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
    std::string base_text(base);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, base_text.c_str(), 0) != CURLUE_OK) return url;
    if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    char* out = nullptr;
    if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK) return std::nullopt;
    std::string resolved = out;
    curl_free(out);
    std::string s = scheme_of(resolved);
    if (s != "http" && s != "https") return std::nullopt;
    return resolved;
}

std::string link_target(const std::string& url) {
    bool wrap = url.find_first_of(" ()<>") != std::string::npos;
    if (!wrap) return url;
    std::string out = "<";
    for (char c : url) {
        if (c == '<' || c == '>') out += '\\';
        out += c;
    }
    return out + ">";
}

std::string escape_text(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '\\' || c == '*' || c == '_' || c == '`' || c == '[' || c == ']' || c == '<' || c == '>' || c == '|' || c == '~')
            out += '\\';
        out += c;
    }
    return out;
}

// A line that markdown would read as a block marker gets its first character escaped.
std::string escape_line_start(std::string line) {
    std::size_t i = 0;
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) return line;
    char c = line[i];
    bool marker = c == '#' || c == '>' || ((c == '-' || c == '+' || c == '=') && (i + 1 >= line.size() || line[i + 1] == ' ' || c == '='));
    if (!marker && text::ascii_is_digit(c)) {
        std::size_t j = i;
        while (j < line.size() && text::ascii_is_digit(line[j])) ++j;
        if (j < line.size() && (line[j] == '.' || line[j] == ')') && (j + 1 >= line.size() || line[j + 1] == ' ')) {
            line.insert(j, "\\");
            return line;
        }
    }
    if (marker) line.insert(i, "\\");
    return line;
}

std::string collapse_spaces(std::string_view s) {
    std::string out;
    bool space = false;
    for (char c : s) {
        if (is_space_byte(c)) {
            space = true;
            continue;
        }
        if (space && !out.empty()) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

const char* attribute(const GumboNode* node, const char* name) {
    if (node->type != GUMBO_NODE_ELEMENT) return nullptr;
    const GumboAttribute* a = gumbo_get_attribute(&node->v.element.attributes, name);
    return a ? a->value : nullptr;
}

GumboTag tag_of(const GumboNode* n) { return n->type == GUMBO_NODE_ELEMENT ? n->v.element.tag : GUMBO_TAG_UNKNOWN; }

bool is_dropped(GumboTag t) {
    return t == GUMBO_TAG_SCRIPT || t == GUMBO_TAG_STYLE || t == GUMBO_TAG_NOSCRIPT || t == GUMBO_TAG_TEMPLATE ||
           t == GUMBO_TAG_HEAD || t == GUMBO_TAG_TITLE || t == GUMBO_TAG_IFRAME || t == GUMBO_TAG_OBJECT || t == GUMBO_TAG_EMBED ||
           t == GUMBO_TAG_SVG || t == GUMBO_TAG_MATH || t == GUMBO_TAG_BUTTON || t == GUMBO_TAG_SELECT || t == GUMBO_TAG_TEXTAREA ||
           t == GUMBO_TAG_INPUT;
}

bool is_block(GumboTag t) {
    switch (t) {
        case GUMBO_TAG_P: case GUMBO_TAG_DIV: case GUMBO_TAG_SECTION: case GUMBO_TAG_ARTICLE: case GUMBO_TAG_MAIN:
        case GUMBO_TAG_ASIDE: case GUMBO_TAG_HEADER: case GUMBO_TAG_FOOTER: case GUMBO_TAG_NAV: case GUMBO_TAG_BLOCKQUOTE:
        case GUMBO_TAG_UL: case GUMBO_TAG_OL: case GUMBO_TAG_LI: case GUMBO_TAG_PRE: case GUMBO_TAG_H1: case GUMBO_TAG_H2:
        case GUMBO_TAG_H3: case GUMBO_TAG_H4: case GUMBO_TAG_H5: case GUMBO_TAG_H6: case GUMBO_TAG_HR: case GUMBO_TAG_TABLE:
        case GUMBO_TAG_FIGURE: case GUMBO_TAG_FIGCAPTION: case GUMBO_TAG_DL: case GUMBO_TAG_DT: case GUMBO_TAG_DD:
        case GUMBO_TAG_ADDRESS: case GUMBO_TAG_DETAILS: case GUMBO_TAG_SUMMARY: case GUMBO_TAG_BODY: case GUMBO_TAG_HTML:
        case GUMBO_TAG_FORM: case GUMBO_TAG_FIELDSET:
            return true;
        default:
            return false;
    }
}

void raw_text(const GumboNode* n, std::string& out) {
    if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA) {
        out += n->v.text.text;
        return;
    }
    if (n->type != GUMBO_NODE_ELEMENT) return;
    if (tag_of(n) == GUMBO_TAG_BR) out += '\n';
    const GumboVector& c = n->v.element.children;
    for (unsigned i = 0; i < c.length; ++i) raw_text(static_cast<const GumboNode*>(c.data[i]), out);
}

// The parser's work grows with the square of the elements' nesting depth, and the walk below
// recurses once per level: deeper documents are refused, before parsing by an estimate and after
// it on the tree itself. Real pages stay far below this.
constexpr int kMaxNesting = 1000;
// Bounds on what the parser is handed, whatever the nesting: its tree takes far more memory than
// the text.
constexpr std::size_t kMaxHtmlBytes = std::size_t{32} << 20;
constexpr std::size_t kMaxElements = 200'000;

const std::string kTooDeep =
    "the page nests its elements more than " + std::to_string(kMaxNesting) + " levels deep, too deep to read";

// Elements that never hold content.
bool is_void(std::string_view name) {
    static constexpr std::string_view kNames[] = {"area", "base", "br",    "col",   "embed",  "hr",  "img",
                                                  "input", "link", "meta", "param", "source", "track", "wbr",
                                                  "keygen", "basefont", "bgsound", "frame", "image", "!doctype"};
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// Elements whose start tag closes an open one of their kind when that one is the innermost.
bool closes_own_kind(std::string_view name) {
    static constexpr std::string_view kNames[] = {"p", "li", "dt", "dd", "tr", "td", "th", "option", "optgroup",
                                                  "thead", "tbody", "tfoot", "colgroup", "rb", "rt", "rtc", "rp"};
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// Elements that bound the search for an open element to close (the parser's "special" ones).
bool is_special(std::string_view name) {
    static constexpr std::string_view kNames[] = {
        "address", "applet", "article", "aside", "blockquote", "body", "button", "caption", "center", "dd",
        "details", "dir", "div", "dl", "dt", "fieldset", "figcaption", "figure", "footer", "form", "h1", "h2",
        "h3", "h4", "h5", "h6", "header", "hgroup", "html", "iframe", "li", "listing", "main", "marquee", "menu",
        "nav", "object", "ol", "p", "plaintext", "pre", "section", "select", "summary", "table", "tbody", "td",
        "template", "textarea", "tfoot", "th", "thead", "tr", "ul", "xmp", "svg", "math"};
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// Start tags that close an open paragraph.
bool closes_paragraph(std::string_view name) {
    static constexpr std::string_view kNames[] = {
        "address", "article", "aside", "blockquote", "center", "details", "dialog", "dir", "div", "dl", "fieldset",
        "figcaption", "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hgroup", "hr",
        "main", "menu", "nav", "ol", "p", "pre", "listing", "section", "summary", "table", "ul", "xmp", "plaintext"};
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// Closes the innermost open `target` when only non-special elements (or those `passable` lets
// through) lie above it, as the parser does for a start tag that ends an open paragraph or item.
// Looks only this far down: past it the element is taken as staying open, which can only make
// the estimate deeper, and the pass stays linear.
constexpr std::ptrdiff_t kCloseSearch = 64;

template <class Passable, class Pop>
void close_open(std::vector<std::string>& open, std::string_view target, Passable passable, Pop pop) {
    auto last = open.rend() - std::min<std::ptrdiff_t>(kCloseSearch, static_cast<std::ptrdiff_t>(open.size()));
    for (auto it = open.rbegin(); it != last; ++it) {
        if (*it == target) {
            auto keep = static_cast<std::size_t>(open.rend() - it) - 1;
            while (open.size() > keep) pop();
            return;
        }
        if (target == "p" ? (*it == "button" || *it == "table" || *it == "td" || *it == "th" || *it == "caption" ||
                             *it == "object" || *it == "marquee" || *it == "applet" || *it == "template" || *it == "html")
                          : is_special(*it) && !passable(*it))
            return;
    }
}

struct MarkupCount {
    int depth = 0;              // an estimate from above of the elements' nesting, stopped past the limit
    std::size_t elements = 0;   // start tags, stopped past the limit
};

// Reads the tags in one pass (comments and the text of raw-text elements skipped) the way the
// parser treats them where that matters for depth: a slash does not close a non-void element, an
// end tag closes only an element that is open, and markup the parser reads more deeply than
// written (misnested formatting) is caught on the tree afterwards.
MarkupCount count_markup(std::string_view html) {
    MarkupCount count;
    std::vector<std::string> open;
    std::unordered_map<std::string, int> open_by_name;
    auto pop = [&] {
        if (--open_by_name[open.back()] == 0) open_by_name.erase(open.back());
        open.pop_back();
    };
    std::size_t i = 0;
    while ((i = html.find('<', i)) != std::string_view::npos) {
        if (html.compare(i, 4, "<!--") == 0) {
            // "<!-->" and "<!--->" are whole (empty) comments.
            if (html.compare(i, 5, "<!-->") == 0) {
                i += 5;
                continue;
            }
            if (html.compare(i, 6, "<!--->") == 0) {
                i += 6;
                continue;
            }
            auto end = html.find("-->", i + 4);
            if (end == std::string_view::npos) break;
            i = end + 3;
            continue;
        }
        bool closing = i + 1 < html.size() && html[i + 1] == '/';
        std::size_t n = i + (closing ? 2 : 1);
        if (n < html.size() && (html[n] == '?' || (html[n] == '!' && html.compare(n, 8, "!doctype") != 0 &&
                                                   html.compare(n, 8, "!DOCTYPE") != 0))) {
            // A bogus comment, up to the next ">".
            auto gt = html.find('>', n);
            if (gt == std::string_view::npos) break;
            i = gt + 1;
            continue;
        }
        std::size_t name_end = n;
        while (name_end < html.size() && (std::isalnum(static_cast<unsigned char>(html[name_end])) || html[name_end] == '!' ||
                                          html[name_end] == '-'))
            ++name_end;
        if (name_end == n || !(std::isalpha(static_cast<unsigned char>(html[n])) || html[n] == '!')) {
            ++i;
            continue;
        }
        std::string name = text::ascii_lower(html.substr(n, name_end - n));
        auto gt = html.find('>', name_end);
        if (gt == std::string_view::npos) break;
        i = gt + 1;
        if (is_void(name)) continue;
        if (closing) {
            if (!open_by_name.contains(name)) continue;  // the parser ignores it
            while (open.back() != name) pop();
            pop();
            continue;
        }
        if (++count.elements > kMaxElements) return count;
        if (closes_paragraph(name)) close_open(open, "p", [](std::string_view) { return true; }, pop);
        if (name == "li") close_open(open, "li", [](std::string_view x) { return x == "address" || x == "div" || x == "p"; }, pop);
        if (name == "dd" || name == "dt")
            close_open(open, name == "dd" ? "dt" : "dd", [](std::string_view x) { return x == "address" || x == "div" || x == "p"; }, pop);
        if (name == "dd" || name == "dt")
            close_open(open, name, [](std::string_view x) { return x == "address" || x == "div" || x == "p"; }, pop);
        // Ruby parts close their kind only inside a ruby; elsewhere they nest like any element.
        bool ruby_part = name == "rb" || name == "rt" || name == "rtc" || name == "rp";
        if (closes_own_kind(name) && !open.empty() && open.back() == name && (!ruby_part || open_by_name.contains("ruby")))
            pop();
        open.push_back(name);
        ++open_by_name[name];
        count.depth = std::max(count.depth, static_cast<int>(open.size()));
        if (count.depth > kMaxNesting) return count;
        if (name == "script" || name == "style" || name == "textarea" || name == "title" || name == "xmp" ||
            name == "plaintext" || name == "noscript" || name == "iframe" || name == "noembed" || name == "noframes") {
            // Raw text up to the element's end tag.
            std::string close = "</" + name;
            std::size_t j = i;
            for (;;) {
                j = html.find("</", j);
                if (j == std::string_view::npos) return count;
                if (text::ascii_lower(html.substr(j, close.size())) == close) break;
                j += 2;
            }
            i = j;
        }
    }
    return count;
}

// How deep the parsed tree nests its elements, walked without recursion; stops past `limit`.
int tree_depth(const GumboNode* root, int limit) {
    std::vector<std::pair<const GumboNode*, int>> todo{{root, 1}};
    int deepest = 0;
    while (!todo.empty()) {
        auto [n, depth] = todo.back();
        todo.pop_back();
        deepest = std::max(deepest, depth);
        if (deepest > limit) return deepest;
        if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_DOCUMENT) continue;
        const GumboVector& c = n->type == GUMBO_NODE_DOCUMENT ? n->v.document.children : n->v.element.children;
        for (unsigned k = 0; k < c.length; ++k) todo.push_back({static_cast<const GumboNode*>(c.data[k]), depth + 1});
    }
    return deepest;
}

// One output line. Lists and quotes put markers and indents before the lines of what they hold;
// the prefix is kept reversed so that each enclosing level adds its part in time proportional to
// that part, not to the line: deeply nested lists stay linear in their output.
struct Line {
    std::string prefix_reversed;
    std::string text;

    bool empty() const { return prefix_reversed.empty() && text.empty(); }
    void prepend(std::string_view prefix) { prefix_reversed.append(prefix.rbegin(), prefix.rend()); }
    void render(std::string& out) const {
        out.append(prefix_reversed.rbegin(), prefix_reversed.rend());
        out += text;
    }
};
using Block = std::vector<Line>;

Block block_of(std::string_view text) {
    Block block;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        block.push_back(Line{{}, std::string(line)});
        start = end == std::string_view::npos ? text.size() + 1 : end + 1;
    }
    return block;
}

void render(const Block& block, std::string& out) {
    for (std::size_t i = 0; i < block.size(); ++i) {
        if (i) out += '\n';
        block[i].render(out);
    }
}

class Converter {
public:
    explicit Converter(std::string_view base) : base_(base) {}

    // Blocks joined by a blank line (or by one line feed for a tight list item's parts).
    std::vector<Block> blocks;

    void children(const GumboNode* n) {
        if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_DOCUMENT) return;
        const GumboVector& c = n->type == GUMBO_NODE_DOCUMENT ? n->v.document.children : n->v.element.children;
        for (unsigned i = 0; i < c.length; ++i) node(static_cast<const GumboNode*>(c.data[i]));
    }

    void finish() { flush(); }

private:
    std::string base_;
    std::string para_;  // inline markdown of the paragraph being built

    void flush() {
        std::string text;
        std::size_t start = 0;
        // Trim each line and escape line starts that would read as markers.
        std::string p = para_;
        para_.clear();
        while (start <= p.size()) {
            auto end = p.find('\n', start);
            std::string_view line = std::string_view(p).substr(start, end == std::string::npos ? std::string::npos : end - start);
            start = end == std::string::npos ? p.size() + 1 : end + 1;
            auto t = std::string(text::trim(line));
            bool hard = t.ends_with("\\");
            if (t.empty() || (hard && t.size() == 1)) continue;
            if (!text.empty()) text += '\n';
            text += escape_line_start(t);
        }
        while (text.ends_with("\\")) text.pop_back();
        auto trimmed = std::string(text::trim(text));
        if (!trimmed.empty()) blocks.push_back(block_of(trimmed));
    }

    void text(std::string_view s) {
        std::string c = collapse_spaces(s);
        bool lead = !s.empty() && is_space_byte(s.front());
        bool trail = !s.empty() && is_space_byte(s.back());
        if (c.empty()) {
            if (lead && !para_.empty() && !para_.ends_with(' ') && !para_.ends_with('\n')) para_ += ' ';
            return;
        }
        if (lead && !para_.empty() && !para_.ends_with(' ') && !para_.ends_with('\n')) para_ += ' ';
        para_ += escape_text(c);
        if (trail) para_ += ' ';
    }

    std::string inline_of(const GumboNode* n) {
        Converter sub(base_);
        sub.children(n);
        sub.finish();
        std::string joined;
        for (const auto& b : sub.blocks) {
            if (!joined.empty()) joined += ' ';
            render(b, joined);
        }
        std::replace(joined.begin(), joined.end(), '\n', ' ');
        return joined;
    }

    std::vector<Block> blocks_of(const GumboNode* n) {
        Converter sub(base_);
        sub.children(n);
        sub.finish();
        return std::move(sub.blocks);
    }

    void wrap(const GumboNode* n, const char* mark) {
        std::string inner = inline_of(n);
        if (inner.empty()) return;
        para_ += mark + inner + mark;
    }

    void list(const GumboNode* n, bool ordered) {
        flush();
        long long number = 1;
        if (const char* start = attribute(n, "start")) number = std::clamp(std::atoll(start), 0LL, 999999999LL);
        Block out;
        const GumboVector& c = n->v.element.children;
        for (unsigned i = 0; i < c.length; ++i) {
            auto* item = static_cast<const GumboNode*>(c.data[i]);
            if (tag_of(item) != GUMBO_TAG_LI) {
                if (item->type == GUMBO_NODE_ELEMENT) {
                    // Stray content inside a list is kept as its own item text.
                    auto inner = inline_of(item);
                    if (!inner.empty()) out.push_back(Line{{}, "- " + inner});
                }
                continue;
            }
            // Markdown reads at most nine digits as a list number.
            std::string marker = ordered ? std::to_string(std::min(number++, 999999999LL)) + ". " : "- ";
            std::string indent(marker.size(), ' ');
            // The item's parts on consecutive lines: the first after the marker, the others indented
            // under it (blank lines stay blank).
            bool first = true;
            for (auto& part : blocks_of(item)) {
                for (auto& line : part) {
                    if (first) line.prepend(marker);
                    else if (!line.empty()) line.prepend(indent);
                    first = false;
                    out.push_back(std::move(line));
                }
            }
            if (first) out.push_back(Line{{}, marker});
        }
        if (!out.empty()) blocks.push_back(std::move(out));
    }

    void table(const GumboNode* n) {
        flush();
        std::vector<std::vector<std::string>> rows;
        std::vector<const GumboNode*> trs;
        // Rows in document order, through thead, tbody and tfoot.
        std::function<void(const GumboNode*)> find_rows = [&](const GumboNode* x) {
            if (x->type != GUMBO_NODE_ELEMENT) return;
            if (tag_of(x) == GUMBO_TAG_TR) {
                trs.push_back(x);
                return;
            }
            if (x != n && tag_of(x) == GUMBO_TAG_TABLE) return;
            const GumboVector& c = x->v.element.children;
            for (unsigned i = 0; i < c.length; ++i) find_rows(static_cast<const GumboNode*>(c.data[i]));
        };
        find_rows(n);
        std::size_t width = 0;
        for (auto* tr : trs) {
            std::vector<std::string> row;
            const GumboVector& c = tr->v.element.children;
            for (unsigned i = 0; i < c.length; ++i) {
                auto* cell = static_cast<const GumboNode*>(c.data[i]);
                if (tag_of(cell) != GUMBO_TAG_TD && tag_of(cell) != GUMBO_TAG_TH) continue;
                row.push_back(inline_of(cell));
            }
            width = std::max(width, row.size());
            rows.push_back(std::move(row));
        }
        if (rows.empty() || width == 0) return;
        auto line = [&](const std::vector<std::string>& r) {
            std::string s = "|";
            for (std::size_t i = 0; i < width; ++i) s += " " + (i < r.size() ? r[i] : std::string()) + " |";
            return s;
        };
        std::string out = line(rows[0]) + "\n|";
        for (std::size_t i = 0; i < width; ++i) out += " --- |";
        for (std::size_t r = 1; r < rows.size(); ++r) out += "\n" + line(rows[r]);
        blocks.push_back(block_of(out));
    }

    void pre(const GumboNode* n) {
        flush();
        std::string code;
        raw_text(n, code);
        if (code.starts_with("\n")) code.erase(0, 1);
        while (code.ends_with("\n")) code.pop_back();
        std::string lang;
        const GumboVector& c = n->v.element.children;
        for (unsigned i = 0; i < c.length; ++i) {
            auto* child = static_cast<const GumboNode*>(c.data[i]);
            if (tag_of(child) != GUMBO_TAG_CODE) continue;
            if (const char* cls = attribute(child, "class")) {
                std::string_view v = cls;
                auto p = v.find("language-");
                if (p != std::string_view::npos) {
                    auto rest = v.substr(p + 9);
                    lang = std::string(rest.substr(0, rest.find(' ')));
                }
            }
        }
        std::string fence = "```";
        while (code.find(fence) != std::string::npos) fence += '`';
        blocks.push_back(block_of(fence + lang + "\n" + code + "\n" + fence));
    }

    void node(const GumboNode* n) {
        if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA) {
            text(n->v.text.text);
            return;
        }
        if (n->type != GUMBO_NODE_ELEMENT) return;
        GumboTag t = tag_of(n);
        if (is_dropped(t)) return;
        switch (t) {
            case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4: case GUMBO_TAG_H5: case GUMBO_TAG_H6: {
                flush();
                std::string inner = inline_of(n);
                if (!inner.empty()) blocks.push_back(block_of(std::string(t - GUMBO_TAG_H1 + 1, '#') + " " + inner));
                return;
            }
            case GUMBO_TAG_UL: list(n, false); return;
            case GUMBO_TAG_OL: list(n, true); return;
            case GUMBO_TAG_PRE: pre(n); return;
            case GUMBO_TAG_TABLE: table(n); return;
            case GUMBO_TAG_HR: flush(); blocks.push_back(block_of("---")); return;
            case GUMBO_TAG_BLOCKQUOTE: {
                flush();
                Block out;
                bool first = true;
                for (auto& part : blocks_of(n)) {
                    // Parts are kept apart by a quoted blank line.
                    if (!first) out.push_back(Line{{}, ">"});
                    first = false;
                    for (auto& line : part) {
                        line.prepend(line.empty() ? ">" : "> ");
                        out.push_back(std::move(line));
                    }
                }
                if (!out.empty()) blocks.push_back(std::move(out));
                return;
            }
            case GUMBO_TAG_BR: para_ += "\\\n"; return;
            case GUMBO_TAG_STRONG: case GUMBO_TAG_B: wrap(n, "**"); return;
            case GUMBO_TAG_EM: case GUMBO_TAG_I: wrap(n, "*"); return;
            case GUMBO_TAG_DEL: case GUMBO_TAG_S: case GUMBO_TAG_STRIKE: wrap(n, "~~"); return;
            case GUMBO_TAG_CODE: {
                std::string code;
                raw_text(n, code);
                code = collapse_spaces(code);
                if (code.empty()) return;
                std::string fence = "`";
                while (code.find(fence) != std::string::npos) fence += '`';
                bool pad = code.front() == '`' || code.back() == '`';
                para_ += fence + (pad ? " " : "") + code + (pad ? " " : "") + fence;
                return;
            }
            case GUMBO_TAG_A: {
                std::string inner = inline_of(n);
                auto target = attribute(n, "href") ? safe_target(attribute(n, "href"), base_) : std::nullopt;
                if (!target) {
                    para_ += inner;
                    return;
                }
                if (inner.empty()) inner = escape_text(*target);
                para_ += "[" + inner + "](" + link_target(*target) + ")";
                return;
            }
            case GUMBO_TAG_IMG: {
                std::string alt = attribute(n, "alt") ? escape_text(collapse_spaces(attribute(n, "alt"))) : "";
                auto target = attribute(n, "src") ? safe_target(attribute(n, "src"), base_) : std::nullopt;
                if (!target) {
                    para_ += alt;
                    return;
                }
                para_ += "![" + alt + "](" + link_target(*target) + ")";
                return;
            }
            default:
                break;
        }
        if (is_block(t)) {
            flush();
            children(n);
            flush();
            return;
        }
        children(n);
    }
};

}  // namespace

Result<std::string> html_to_markdown(std::string_view html, std::string_view base_url) {
    if (html.size() > kMaxHtmlBytes) return fail(ErrorKind::too_large, "the page is too large to read");
    auto count = count_markup(html);
    if (count.elements > kMaxElements) return fail(ErrorKind::too_large, "the page has too many elements to read");
    if (count.depth > kMaxNesting) return fail(kTooDeep);
    GumboOptions options = kGumboDefaultOptions;
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    if (!output) return fail("the page could not be read as HTML");
    // The document node and <html> add two levels of their own.
    if (tree_depth(output->document, kMaxNesting + 2) > kMaxNesting + 2) {
        gumbo_destroy_output(&options, output);
        return fail(kTooDeep);
    }
    Converter converter(base_url);
    converter.children(output->root);
    converter.finish();
    gumbo_destroy_output(&options, output);
    std::string out;
    for (const auto& b : converter.blocks) {
        if (!out.empty()) out += "\n\n";
        render(b, out);
    }
    if (!out.empty()) out += '\n';
    return out;
}

}  // namespace harlum::notes
