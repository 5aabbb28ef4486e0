// html-markdown: one web page (standard input: the base address on the first line, then the HTML)
// to GitHub-flavoured markdown, on the gumbo parser. Headings, paragraphs, emphasis, code, lists,
// quotes, tables, links and images become markdown; any other element gives its text; scripts,
// styles and the head give nothing. No raw HTML reaches the output. Link and image targets are
// kept only for http, https, mailto and relative addresses (resolved against the base address
// when there is one); any other target leaves just the text.
#include <curl/curl.h>
#include <gumbo.h>
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <iterator>
#include <new>
#include <string>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/ascii.hpp"
#include "base/instrumented.hpp"
#include "base/utf8.hpp"
#include "commands.hpp"
#include "reader_bounds.hpp"

namespace trellick {
namespace {

namespace text = harlum::text;

bool is_space_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = text::ascii_lower_char(c);
    return out;
}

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

// The walk below recurses a few calls per level: deeper trees are refused, and the walk runs on a
// stack of its own that holds this depth in every build (frames under a sanitizer are several
// times larger). Real pages stay far below both bounds.
constexpr std::size_t kMaxNesting = 1000;
constexpr std::size_t kWalkStackBytes = (harlum::kInstrumented ? 512 : 64) * (std::size_t{1} << 20);
constexpr std::size_t kMaxElements = 200'000;

const std::string kTooDeep =
    "the page nests its elements more than " + std::to_string(kMaxNesting) + " levels deep, too deep to read";

struct TreeShape {
    std::size_t depth = 0;
    std::size_t elements = 0;
};

// How deep the parsed tree nests and how many elements it has, template contents included, walked
// without recursion; stops once past either bound.
TreeShape tree_shape(const GumboNode* root, std::size_t max_depth, std::size_t max_elements) {
    std::vector<std::pair<const GumboNode*, std::size_t>> todo{{root, 1}};
    TreeShape shape;
    while (!todo.empty()) {
        auto [n, depth] = todo.back();
        todo.pop_back();
        shape.depth = std::max(shape.depth, depth);
        if (shape.depth > max_depth || shape.elements > max_elements) break;
        const GumboVector* c = nullptr;
        if (n->type == GUMBO_NODE_DOCUMENT) c = &n->v.document.children;
        if (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE) {
            ++shape.elements;
            c = &n->v.element.children;
        }
        if (!c) continue;
        for (unsigned k = 0; k < c->length; ++k) todo.push_back({static_cast<const GumboNode*>(c->data[k]), depth + 1});
    }
    return shape;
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

// The bytes of markdown a page may give, charged as they are made: each byte of text, markup,
// indent or padding when it first enters the output (moving or copying what is already there costs
// nothing), so the total never falls below the size of the markdown that is written. The first
// charge past the budget refuses the page, before the output it would take is built.
class OutputBudget {
public:
    explicit OutputBudget(std::size_t limit) : limit_(limit) {}

    void charge(std::size_t bytes) {
        if (bytes > limit_ - used_) refuse();
        used_ += bytes;
    }

private:
    [[noreturn]] void refuse() const {
        end_reader_bounds();
        fail_with_kind(harlum::ErrorKind::too_large,
                       "the page would give more than " + std::to_string(limit_ >> 20) + " MiB of markdown, too much to read");
    }

    std::size_t limit_;
    std::size_t used_ = 0;
};

void render(const Block& block, std::string& out) {
    for (std::size_t i = 0; i < block.size(); ++i) {
        if (i) out += '\n';
        block[i].render(out);
    }
}

class Converter {
public:
    Converter(std::string_view base, OutputBudget& budget) : base_(base), budget_(budget) {}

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
    OutputBudget& budget_;
    std::string para_;  // inline markdown of the paragraph being built

    // Every byte that enters para_ or a block for the first time goes through these. Line ends
    // are charged where they are made: inside para_ and code, and two for each block (the blank
    // line that parts it from the next, or the space that joins it to the next inline).
    void add(std::string_view s) {
        budget_.charge(s.size());
        para_ += s;
    }
    void push(Block block) {
        budget_.charge(2);
        blocks.push_back(std::move(block));
    }
    // A block made here of new text (a heading, a rule, a table, code): charged whole.
    void push_new(std::string_view text) {
        budget_.charge(text.size());
        push(block_of(text));
    }
    void prepend(Line& line, std::string_view prefix) {
        budget_.charge(prefix.size());
        line.prepend(prefix);
    }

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
            auto escaped = escape_line_start(t);
            budget_.charge(escaped.size() - t.size());
            text += escaped;
        }
        while (text.ends_with("\\")) text.pop_back();
        auto trimmed = std::string(text::trim(text));
        if (!trimmed.empty()) push(block_of(trimmed));
    }

    void text(std::string_view s) {
        std::string c = collapse_spaces(s);
        bool lead = !s.empty() && is_space_byte(s.front());
        bool trail = !s.empty() && is_space_byte(s.back());
        if (lead && !para_.empty() && !para_.ends_with(' ') && !para_.ends_with('\n')) add(" ");
        if (c.empty()) return;
        add(escape_text(c));
        if (trail) add(" ");
    }

    std::string inline_of(const GumboNode* n) {
        Converter sub(base_, budget_);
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
        Converter sub(base_, budget_);
        sub.children(n);
        sub.finish();
        return std::move(sub.blocks);
    }

    void wrap(const GumboNode* n, const char* mark) {
        std::string inner = inline_of(n);
        if (inner.empty()) return;
        budget_.charge(2 * std::strlen(mark));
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
                    if (!inner.empty()) {
                        budget_.charge(3);
                        out.push_back(Line{{}, "- " + inner});
                    }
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
                    if (first) prepend(line, marker);
                    else if (!line.empty()) prepend(line, indent);
                    first = false;
                    out.push_back(std::move(line));
                }
            }
            if (first) {
                budget_.charge(marker.size() + 1);
                out.push_back(Line{{}, marker});
            }
        }
        if (!out.empty()) push(std::move(out));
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
        // Every row is padded to the widest: the padding is charged row by row before it is made,
        // as a wide first row over many short ones multiplies the page.
        auto line = [&](const std::vector<std::string>& r) {
            budget_.charge(2 + 3 * width);
            std::string s = "|";
            for (std::size_t i = 0; i < width; ++i) s += " " + (i < r.size() ? r[i] : std::string()) + " |";
            return s;
        };
        std::string out = line(rows[0]);
        budget_.charge(1 + 6 * width);
        out += "\n|";
        for (std::size_t i = 0; i < width; ++i) out += " --- |";
        for (std::size_t r = 1; r < rows.size(); ++r) out += "\n" + line(rows[r]);
        push(block_of(out));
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
        push_new(fence + lang + "\n" + code + "\n" + fence);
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
                if (inner.empty()) return;
                std::string marks(t - GUMBO_TAG_H1 + 2, '#');
                marks.back() = ' ';
                budget_.charge(marks.size());
                push(block_of(marks + inner));
                return;
            }
            case GUMBO_TAG_UL: list(n, false); return;
            case GUMBO_TAG_OL: list(n, true); return;
            case GUMBO_TAG_PRE: pre(n); return;
            case GUMBO_TAG_TABLE: table(n); return;
            case GUMBO_TAG_HR: flush(); push_new("---"); return;
            case GUMBO_TAG_BLOCKQUOTE: {
                flush();
                Block out;
                bool first = true;
                for (auto& part : blocks_of(n)) {
                    // Parts are kept apart by a quoted blank line.
                    if (!first) {
                        budget_.charge(2);
                        out.push_back(Line{{}, ">"});
                    }
                    first = false;
                    for (auto& line : part) {
                        prepend(line, line.empty() ? ">" : "> ");
                        out.push_back(std::move(line));
                    }
                }
                if (!out.empty()) push(std::move(out));
                return;
            }
            case GUMBO_TAG_BR: add("\\\n"); return;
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
                add(fence + (pad ? " " : "") + code + (pad ? " " : "") + fence);
                return;
            }
            case GUMBO_TAG_A: {
                std::string inner = inline_of(n);
                auto target = attribute(n, "href") ? safe_target(attribute(n, "href"), base_) : std::nullopt;
                if (!target) {
                    para_ += inner;
                    return;
                }
                if (inner.empty()) {
                    inner = escape_text(*target);
                    budget_.charge(inner.size());
                }
                auto written = link_target(*target);
                budget_.charge(written.size() + 4);
                para_ += "[" + inner + "](" + written + ")";
                return;
            }
            case GUMBO_TAG_IMG: {
                std::string alt = attribute(n, "alt") ? escape_text(collapse_spaces(attribute(n, "alt"))) : "";
                auto target = attribute(n, "src") ? safe_target(attribute(n, "src"), base_) : std::nullopt;
                if (!target) {
                    add(alt);
                    return;
                }
                add("![" + alt + "](" + link_target(*target) + ")");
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

// Processor seconds for a page: the parser reads real pages at about four megabytes a second, and
// writing the markdown budget's worth of deeply quoted lines takes up to four seconds on a busy
// machine: the budget, not the clock, is what ends such a page.
double seconds_for(std::size_t bytes) { return 5.0 + static_cast<double>(bytes) / (1 << 20); }

// What the parser may hold at once: real pages take up to a dozen times their size, and one with
// as many elements as may be read, some 100 MB. The address space allows a gigabyte beyond it,
// which leaves room for the markdown: the budget the caller sets is far below that.
std::size_t parser_bytes_for(std::size_t bytes) { return (std::size_t{128} << 20) + 8 * bytes; }

std::string markdown_of(const std::string& html, const std::string& base, std::size_t max_markdown) {
    ParserMemory memory{.limit = parser_bytes_for(html.size())};
    GumboOptions options = kGumboDefaultOptions;
    // The parser keeps a copy of its whole stack of open elements with every error it records:
    // on a deep page with many errors that alone took gigabytes. Nothing here reads the errors.
    options.max_errors = 0;
    options.allocator = bounded_allocate;
    options.deallocator = bounded_free;
    options.userdata = &memory;
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    if (!output) fail_with_code("the page could not be read as HTML");
    // The document node, <html>, <body> and the text at the bottom add four levels of their own.
    // A refused tree is left to the end of the process: freeing it would recurse as deep as it is.
    auto shape = tree_shape(output->document, kMaxNesting + 4, kMaxElements);
    auto refuse = [](const std::string& why) {
        end_reader_bounds();
        fail_with_kind(harlum::ErrorKind::too_large, why);
    };
    if (shape.elements > kMaxElements) refuse("the page has too many elements to read");
    if (shape.depth > kMaxNesting + 4) refuse(kTooDeep);
    OutputBudget budget(max_markdown);
    Converter converter(base, budget);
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

// Runs `work` on a thread whose stack holds kMaxNesting levels of the walk, and waits for it.
void on_walk_stack(const std::function<void()>& work) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kWalkStackBytes);
    pthread_t thread;
    auto run = [](void* job) -> void* {
        (*static_cast<const std::function<void()>*>(job))();
        return nullptr;
    };
    int started = pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work));
    pthread_attr_destroy(&attributes);
    if (started != 0) refuse_runaway();
    pthread_join(thread, nullptr);
}

}  // namespace

Json cmd_html_markdown() {
    // The caller sets how much markdown it takes: what it can keep (a note, a file) decides.
    auto max_markdown = option_value("--max-bytes").and_then(parse_integer);
    if (!max_markdown || *max_markdown <= 0) fail_with_code("html-markdown --max-bytes N < base-address-line-and-page");
    std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    auto line_end = input.find('\n');
    std::string base = input.substr(0, line_end);
    std::string html = line_end == std::string::npos ? std::string() : input.substr(line_end + 1);
    input = std::string();
    // A gigabyte beyond the parser's share leaves room for the conversion after the parse.
    bound_reading(seconds_for(html.size()), parser_bytes_for(html.size()) + (std::size_t{1} << 30) + kWalkStackBytes,
                  "the page is too complex to read");
    std::string markdown;
    on_walk_stack([&] {
        try {
            markdown = markdown_of(html, base, static_cast<std::size_t>(*max_markdown));
        } catch (const std::bad_alloc&) {
            refuse_runaway();
        }
    });
    end_reader_bounds();
    return Json{{"markdown", std::move(markdown)}};
}

}  // namespace trellick
