#include "notes/html_depth.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <optional>
#include <unordered_map>
#include <vector>

#include <gumbo.h>

#include "base/text.hpp"

namespace harlum::notes {
namespace {

constexpr auto kVoid = std::to_array<std::string_view>({"area", "base", "br", "col", "embed", "hr", "img", "input", "link",
                                                         "meta", "param", "source", "track", "wbr", "keygen", "basefont",
                                                         "bgsound", "frame", "image"});

constexpr auto kFormatting = std::to_array<std::string_view>(
    {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"});

// The parser's "special" HTML elements, as this version of it has them (MathML's text elements and
// SVG's foreignObject, desc and title are special too; see special()).
constexpr auto kSpecial = std::to_array<std::string_view>(
    {"address", "applet", "area", "article", "aside", "base", "basefont", "bgsound", "blockquote", "body", "br", "button",
     "caption", "center", "col", "colgroup", "menuitem", "dd", "details", "dir", "div", "dl", "dt", "embed", "fieldset",
     "figcaption", "figure", "footer", "form", "frame", "frameset", "h1", "h2", "h3", "h4", "h5", "h6", "head", "header",
     "hgroup", "hr", "html", "iframe", "img", "input", "isindex", "li", "link", "listing", "marquee", "menu", "meta",
     "nav", "noembed", "noframes", "noscript", "object", "ol", "p", "param", "plaintext", "pre", "script", "section",
     "select", "source", "style", "summary", "table", "tbody", "td", "template", "textarea", "tfoot", "th", "thead",
     "title", "tr", "track", "ul", "wbr", "xmp"});

// HTML elements where a search for an element "in scope" ends (and the foreign ones of special()).
constexpr auto kScope = std::to_array<std::string_view>(
    {"applet", "caption", "html", "table", "td", "th", "marquee", "object", "template"});

// End tags that close their element wherever it is in scope, through special ones.
constexpr auto kScopedEnd = std::to_array<std::string_view>(
    {"address", "article", "aside", "blockquote", "button", "center", "details", "dir", "div", "dl", "fieldset",
     "figcaption", "figure", "footer", "header", "hgroup", "listing", "main", "menu", "nav", "ol", "pre", "section",
     "summary", "ul", "dd", "dt", "applet", "marquee", "object"});

// Start tags that end an open paragraph (a table does not: pages without a doctype are read in
// quirks mode). Items end it too, after closing an open item.
constexpr auto kClosesParagraph = std::to_array<std::string_view>(
    {"address", "article", "aside", "blockquote", "center", "details", "dir", "div", "dl", "fieldset", "figcaption",
     "figure", "footer", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hgroup", "hr", "main", "menu", "nav", "ol", "p",
     "pre", "listing", "section", "summary", "ul", "xmp", "plaintext", "form", "li", "dd", "dt"});

// Start tags before which the parser does not reopen formatting elements.
constexpr auto kNoReconstruct = std::to_array<std::string_view>(
    {"address", "article", "aside", "blockquote", "center", "details", "dir", "div", "dl", "fieldset",
     "figcaption", "figure", "footer", "header", "hgroup", "main", "menu", "nav", "ol", "p", "section", "summary", "ul",
     "h1", "h2", "h3", "h4", "h5", "h6", "pre", "listing", "form", "li", "dd", "dt", "plaintext", "hr", "table",
     "caption", "colgroup", "col", "tbody", "thead", "tfoot", "tr", "td", "th", "html", "head", "body", "base",
     "basefont", "bgsound", "link", "meta", "noframes", "script", "style", "template", "title", "frameset", "frame",
     "textarea", "iframe", "noembed"});

// Start tags that leave foreign (SVG, MathML) content for HTML.
constexpr auto kBreakout = std::to_array<std::string_view>(
    {"b", "big", "blockquote", "body", "br", "center", "code", "dd", "div", "dl", "dt", "em", "embed", "h1", "h2", "h3",
     "h4", "h5", "h6", "head", "hr", "i", "img", "li", "listing", "menu", "meta", "nobr", "ol", "p", "pre", "ruby", "s",
     "small", "span", "strong", "strike", "sub", "sup", "table", "tt", "u", "ul", "var"});

// MathML elements whose content is read as HTML (SVG's are foreignObject, desc and title). Taken
// broadly: content counted as HTML is closed less eagerly, which errs on the side of depth.
constexpr auto kIntegration = std::to_array<std::string_view>({"mi", "mo", "mn", "ms", "mtext", "annotation-xml"});

constexpr auto kTableParts = std::to_array<std::string_view>(
    {"caption", "colgroup", "col", "tbody", "thead", "tfoot", "tr", "td", "th"});

// Elements whose text the tokenizer reads as text up to their end tag.
constexpr auto kRawText =
    std::to_array<std::string_view>({"style", "xmp", "iframe", "noembed", "noframes", "textarea", "title", "script"});

enum Kind : unsigned {
    Void = 1u << 0,
    FormattingKind = 1u << 1,
    Special = 1u << 2,
    Scope = 1u << 3,
    ScopedEnd = 1u << 4,
    ClosesParagraph = 1u << 5,
    NoReconstruct = 1u << 6,
    Breakout = 1u << 7,
    Integration = 1u << 8,
    TablePart = 1u << 9,
    RawText = 1u << 10,
};

// What the lists above say of an element, looked up once per tag.
unsigned kind_of(std::string_view name) {
    static const std::unordered_map<std::string_view, unsigned> kinds = [] {
        std::unordered_map<std::string_view, unsigned> out;
        auto add = [&](const auto& names, unsigned kind) {
            for (auto n : names) out[n] |= kind;
        };
        add(kVoid, Void);
        add(kFormatting, FormattingKind);
        add(kSpecial, Special);
        add(kScope, Scope);
        add(kScopedEnd, ScopedEnd);
        add(kClosesParagraph, ClosesParagraph);
        add(kNoReconstruct, NoReconstruct);
        add(kBreakout, Breakout);
        add(kIntegration, Integration);
        add(kTableParts, TablePart);
        add(kRawText, RawText);
        return out;
    }();
    auto it = kinds.find(name);
    return it == kinds.end() ? 0 : it->second;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

struct Tag {
    std::string name;
    std::string attributes;               // as written, for telling formatting elements apart
    std::vector<std::string> attribute_names;
    bool closing = false;
    bool self_closing = false;
};

class Estimate {
public:
    Estimate(std::string_view html, std::size_t max_depth, std::size_t max_elements)
        : html_(html), max_depth_(max_depth), max_elements_(max_elements) {}

    MarkupCount run() {
        std::size_t text_from = 0;
        while (i_ < html_.size() && !over()) {
            auto lt = html_.find('<', i_);
            if (lt == std::string_view::npos) lt = html_.size();
            bool text = lt > text_from;
            if (text && !body_started_) start_body(html_.substr(text_from, lt - text_from));
            i_ = lt;
            if (i_ >= html_.size()) {
                if (text) reconstruct();
                break;
            }
            auto tag = read_markup();
            if (lt < ends_ignored_before_ && i_ > ends_ignored_before_) {
                // Markup that would run past the end of text that may be raw is not taken.
                i_ = ends_ignored_before_;
                tag.reset();
            }
            if (!tag) {
                // Not a tag: the "<" is text, or a comment or the like was skipped.
                if (i_ == lt) {
                    ++i_;
                    text = true;
                    text_from = lt;
                    continue;
                }
                if (text) reconstruct();
                text_from = i_;
                continue;
            }
            if (text) reconstruct();
            if (over()) break;
            if (tag->closing) end_tag(*tag);
            else start_tag(*tag);
            text_from = i_;
        }
        return count_;
    }

private:
    struct Open {
        std::string name;
        unsigned kind = 0;
        long formatting = 0;  // its entry among the formatting elements, 0 when none
        bool foreign = false;
        bool svg = false;     // foreign: SVG, else MathML
        bool integration = false;  // foreign, with HTML content
        bool unknown = false;  // a name this parser does not know: its end tags match any such
        bool gone = false;     // left the parser's stack but still an ancestor of what follows
        bool marker = false;  // formatting elements opened inside it belong to it
    };
    struct Formatting {
        long id = 0;  // 0 for a marker
        std::string name, attributes;
        bool open = false;
    };

    std::string_view html_;
    std::size_t max_depth_, max_elements_;
    std::size_t i_ = 0;
    MarkupCount count_;
    std::size_t work_ = 0;
    std::vector<Open> stack_;
    std::vector<Formatting> formatting_;
    long next_id_ = 1;
    std::unordered_map<std::string, std::size_t> open_names_;
    std::size_t foreign_open_ = 0;
    std::size_t unknown_open_ = 0;
    bool form_pointer_ = false;
    bool body_started_ = false;   // past the head
    bool head_noscript_ = false;  // a <noscript> read in the head, which the body's first content closes
    std::size_t ends_ignored_before_ = 0;  // raw text that may have been markup: its end tags close nothing

    bool over() const { return count_.depth > max_depth_ || count_.elements > max_elements_; }

    // Every step of a search counts; a page that costs too many is refused as too big.
    void step(std::size_t n = 1) {
        work_ += n;
        if (work_ > max_elements_ * 200) count_.elements = max_elements_ + 1;
    }

    bool is_open(std::string_view name) const {
        auto it = open_names_.find(std::string(name));
        return it != open_names_.end() && it->second > 0;
    }

    static bool integration_point(const Open& o) { return o.foreign && o.integration; }
    static bool special(const Open& o) { return o.foreign ? integration_point(o) : (o.kind & Special) != 0; }
    bool top_is_foreign() const { return !stack_.empty() && stack_.back().foreign && !integration_point(stack_.back()); }
    // Whether a start tag is read as foreign content: above a foreign element, or one of the
    // two MathML marks above MathML text.
    bool foreign_start(std::string_view name) const {
        if (top_is_foreign()) return true;
        if (stack_.empty() || !stack_.back().foreign || stack_.back().svg || stack_.back().name == "annotation-xml") return false;
        return name == "mglyph" || name == "malignmark";
    }

    void push(const std::string& name, long formatting = 0, std::string_view attributes = {}) {
        bool inside = foreign_start(name);
        bool foreign = name == "svg" || name == "math" || inside;
        // Inside foreign content everything takes the namespace around it, "svg" and "math" too.
        bool svg = inside ? stack_.back().svg : name == "svg";
        bool marker = !foreign && (name == "td" || name == "th" || name == "caption" || name == "applet" ||
                                   name == "marquee" || name == "object" || name == "template");
        bool integration = false;
        if (foreign && svg) integration = name == "foreignobject" || name == "desc" || name == "title";
        if (foreign && !svg && (kind_of(name) & Integration)) {
            auto lower = text::ascii_lower(attributes);
            integration = name != "annotation-xml" || lower.find("text/html") != std::string::npos ||
                          lower.find("application/xhtml+xml") != std::string::npos;
        }
        bool unknown = !foreign && gumbo_tag_enum(name.c_str()) == GUMBO_TAG_UNKNOWN;
        stack_.push_back(Open{name, kind_of(name), formatting, foreign, svg, integration, unknown, false, marker});
        if (unknown) ++unknown_open_;
        if (marker) formatting_.push_back(Formatting{});
        ++open_names_[name];
        if (foreign) ++foreign_open_;
        ++count_.elements;
        count_.depth = std::max(count_.depth, stack_.size());
    }

    Formatting* entry(long id) {
        for (auto it = formatting_.rbegin(); it != formatting_.rend(); ++it) {
            step();
            if (it->id == id) return &*it;
        }
        return nullptr;
    }

    void pop() {
        Open& top = stack_.back();
        if (top.formatting)
            if (auto* e = entry(top.formatting)) e->open = false;
        if (top.marker) {
            while (!formatting_.empty()) {
                bool marker = formatting_.back().id == 0;
                formatting_.pop_back();
                if (marker) break;
            }
        }
        if (top.foreign) --foreign_open_;
        if (top.unknown) --unknown_open_;
        --open_names_[top.name];
        stack_.pop_back();
    }

    // Pops everything down to and including the entry at `index`.
    void pop_through(std::size_t index) {
        while (stack_.size() > index) pop();
    }

    // Takes one entry off the parser's stack while it stays in the tree, above all that is put
    // inside the elements opened after it.
    void remove_at(std::size_t index) {
        Open& o = stack_[index];
        --open_names_[o.name];
        if (o.unknown) --unknown_open_;
        o.unknown = false;
        o.gone = true;
        o.name = "#gone";
        o.kind = 0;
    }

    // The topmost open element named `name`, searching no further than a boundary; -1 when none.
    template <class Boundary>
    long find_open(std::string_view name, Boundary boundary) {
        if (!is_open(name)) return -1;
        for (std::size_t k = stack_.size(); k-- > 0;) {
            step();
            if (!stack_[k].foreign && stack_[k].name == name) return static_cast<long>(k);
            if (boundary(stack_[k])) return -1;
        }
        return -1;
    }

    static bool scope_boundary(const Open& o) { return o.foreign ? integration_point(o) : (o.kind & Scope) != 0; }
    static bool button_boundary(const Open& o) { return scope_boundary(o) || (!o.foreign && o.name == "button"); }
    static bool list_boundary(const Open& o) {
        return scope_boundary(o) || (!o.foreign && (o.name == "ol" || o.name == "ul"));
    }
    static bool table_boundary(const Open& o) { return o.name == "html" || o.name == "table" || o.name == "template"; }

    template <class Boundary>
    void close_if_open(std::string_view name, Boundary boundary) {
        if (long k = find_open(name, boundary); k >= 0) pop_through(static_cast<std::size_t>(k));
    }

    // Text other than white space ends the head, and a <noscript> read there.
    void start_body(std::string_view text) {
        if (std::all_of(text.begin(), text.end(), is_space)) return;
        body_started_ = true;
        if (head_noscript_ && !stack_.empty() && stack_.back().name == "noscript") pop();
        head_noscript_ = false;
    }

    // The formatting elements the parser reopens before text and most start tags.
    void reconstruct() {
        // Text in foreign content reopens nothing.
        if (top_is_foreign()) return;
        std::size_t k = formatting_.size();
        while (k > 0 && formatting_[k - 1].id != 0 && !formatting_[k - 1].open) {
            step();
            --k;
        }
        for (; k < formatting_.size() && !over(); ++k) {
            auto& e = formatting_[k];
            e.open = true;
            push(e.name, e.id);
        }
    }

    // The index among the formatting elements (after the last marker) of the last named `name`.
    long last_formatting(std::string_view name) {
        for (std::size_t k = formatting_.size(); k-- > 0;) {
            step();
            if (formatting_[k].id == 0) return -1;
            if (formatting_[k].name == name) return static_cast<long>(k);
        }
        return -1;
    }

    long stack_index_of(long id) {
        for (std::size_t k = stack_.size(); k-- > 0;) {
            step();
            if (stack_[k].formatting == id) return static_cast<long>(k);
        }
        return -1;
    }

    // The parser's adoption agency for an end tag of a formatting element. It never makes the
    // stack taller: with no special element above the formatting one, everything down to that one
    // is closed; otherwise the formatting element moves above the first special one above it.
    // This parser ignores the end tag when no such formatting element is listed.
    void adoption(std::string_view name) {
        if (!stack_.empty() && !stack_.back().foreign && stack_.back().name == name &&
            (!stack_.back().formatting || !entry(stack_.back().formatting))) {
            pop();
            return;
        }
        for (int round = 0; round < 8; ++round) {
            long f = last_formatting(name);
            if (f < 0) return;
            long id = formatting_[static_cast<std::size_t>(f)].id;
            long at = formatting_[static_cast<std::size_t>(f)].open ? stack_index_of(id) : -1;
            if (at < 0) {
                formatting_.erase(formatting_.begin() + f);
                return;
            }
            for (std::size_t k = stack_.size(); k-- > static_cast<std::size_t>(at) + 1;) {
                step();
                if (scope_boundary(stack_[k])) return;  // not in scope: ignored
            }
            std::size_t furthest = 0;
            for (std::size_t k = static_cast<std::size_t>(at) + 1; k < stack_.size(); ++k) {
                step();
                if (special(stack_[k])) {
                    furthest = k;
                    break;
                }
            }
            if (furthest == 0) {
                pop_through(static_cast<std::size_t>(at));
                formatting_.erase(formatting_.begin() + f);
                return;
            }
            // Moved, not copied: the new element takes the old one's place among the formatting elements.
            Open moved = stack_[static_cast<std::size_t>(at)];
            stack_.erase(stack_.begin() + at);
            stack_.insert(stack_.begin() + static_cast<std::ptrdiff_t>(furthest), std::move(moved));
            step(stack_.size());
        }
    }

    void end_tag(const Tag& tag) {
        const std::string& name = tag.name;
        unsigned kind = kind_of(name);
        if (i_ <= ends_ignored_before_) return;
        if (is_open("frameset")) {
            // A frame set takes nothing but frame sets; whatever the parser made of the page
            // around it, nothing else is closed here.
            if (name == "frameset" && stack_.back().name == "frameset") pop();
            return;
        }
        if (select_tag(tag)) return;
        if (is_open("template") && name != "template") {
            // Template content is read in modes of its own: only what is plainly closed is.
            if (!stack_.back().foreign && stack_.back().name == name) pop();
            return;
        }
        if (name == "br") {
            reconstruct();
            return;
        }
        if (kind & Void) return;
        if (foreign_open_ > 0 && !stack_.empty() && stack_.back().foreign) {
            // Foreign end tags (above MathML text and SVG's HTML parts too) close through foreign
            // elements; past those, the HTML rules apply.
            for (std::size_t k = stack_.size(); k-- > 0;) {
                step();
                if (!stack_[k].foreign) break;
                if (stack_[k].name == name) {
                    pop_through(k);
                    return;
                }
            }
        }
        if (kind & FormattingKind) {
            adoption(name);
            return;
        }
        if (name == "p") {
            close_if_open("p", button_boundary);
            return;
        } else if (name == "li") {
            close_if_open("li", list_boundary);
            return;
        } else if (kind & ScopedEnd) {
            close_if_open(name, scope_boundary);
            return;
        } else if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
            for (std::size_t k = stack_.size(); k-- > 0;) {
                step();
                const auto& n = stack_[k].name;
                if (n.size() == 2 && n[0] == 'h' && n[1] >= '1' && n[1] <= '6') {
                    pop_through(k);
                    return;
                }
                if (scope_boundary(stack_[k])) return;
            }
            return;
        } else if (name == "form") {
            bool had = form_pointer_;
            form_pointer_ = false;
            if (!had) return;
            if (long k = find_open("form", scope_boundary); k >= 0) remove_at(static_cast<std::size_t>(k));
            return;
        } else if (name == "table" || (kind & TablePart)) {
            close_if_open(name, table_boundary);
            return;
        } else if (name == "select") {
            close_if_open("select", [](const Open& o) { return o.name != "option" && o.name != "optgroup"; });
            return;
        } else if (name == "template") {
            close_if_open("template", [](const Open&) { return false; });
            return;
        } else if (name == "body" || name == "html" || name == "head") {
            return;
        }
        // Any other end tag: the innermost element of its name, unless a special one lies above it.
        // This parser tells unknown names apart only from known ones.
        bool unknown = gumbo_tag_enum(name.c_str()) == GUMBO_TAG_UNKNOWN;
        if (unknown ? unknown_open_ == 0 : !is_open(name)) return;
        for (std::size_t k = stack_.size(); k-- > 0;) {
            step();
            if (!stack_[k].foreign && (unknown ? stack_[k].unknown : stack_[k].name == name)) {
                pop_through(k);
                return;
            }
            if (special(stack_[k])) return;
        }
    }

    // Whether the parser reads tags as inside a list box: only options lie above an open select.
    bool in_select() const {
        for (std::size_t k = stack_.size(); k-- > 0;) {
            const auto& o = stack_[k];
            if (o.foreign) return false;
            if (o.name == "option" || o.name == "optgroup") continue;
            return o.name == "select";
        }
        return false;
    }

    void close_select() { close_if_open("select", [](const Open&) { return false; }); }

    static bool table_tag(std::string_view name) {
        return name == "caption" || name == "table" || name == "tbody" || name == "tfoot" || name == "thead" ||
               name == "tr" || name == "td" || name == "th";
    }

    // Inside a list box the parser takes options and little else. Answers true when the tag was
    // dealt with here.
    bool select_tag(const Tag& tag) {
        const std::string& name = tag.name;
        if (!in_select()) return false;
        bool top_option = !stack_.empty() && stack_.back().name == "option";
        if (tag.closing) {
            if (name == "optgroup") {
                if (top_option && stack_.size() >= 2 && stack_[stack_.size() - 2].name == "optgroup") pop();
                if (!stack_.empty() && stack_.back().name == "optgroup") pop();
            } else if (name == "option") {
                if (top_option) pop();
            } else if (name == "select") {
                close_select();
            } else if (table_tag(name) && find_open(name, table_boundary) >= 0) {
                close_select();
                return false;
            } else if (name == "template") {
                return false;
            }
            return true;
        }
        if (name == "option") {
            if (top_option) pop();
            push(name);
        } else if (name == "optgroup") {
            if (top_option) pop();
            if (!stack_.empty() && stack_.back().name == "optgroup") pop();
            push(name);
        } else if (name == "select") {
            close_select();
        } else if (name == "input" || name == "keygen" || name == "textarea" || (table_tag(name) && is_open("table"))) {
            close_select();
            return false;
        } else if (name == "script" || name == "template") {
            return false;
        }
        return true;
    }

    // The nearest open element that decides how table parts are read.
    std::string_view table_context() {
        for (std::size_t k = stack_.size(); k-- > 0;) {
            step();
            if (stack_[k].foreign) continue;
            const auto& n = stack_[k].name;
            if (n == "td" || n == "th" || n == "tr" || n == "tbody" || n == "thead" || n == "tfoot" || n == "table" ||
                n == "caption" || n == "colgroup" || n == "template")
                return n;
        }
        return "";
    }

    void clear_back_to(std::initializer_list<std::string_view> names) {
        while (!stack_.empty() && std::find(names.begin(), names.end(), stack_.back().name) == names.end() &&
               stack_.back().name != "template")
            pop();
    }

    // Table parts: ignored outside a table, and otherwise put where the parser puts them, with the
    // sections and rows it makes up around cells.
    void table_part(const std::string& name) {
        for (int round = 0; round < 4; ++round) {
            auto context = std::string(table_context());
            if (context.empty()) return;  // ignored outside a table
            if (context == "template") {
                push(name);
                return;
            }
            if (context == "td" || context == "th") {
                close_if_open(context, table_boundary);
                continue;
            }
            if (context == "caption") {
                close_if_open("caption", table_boundary);
                continue;
            }
            if (context == "colgroup") {
                if (name == "col") return;
                close_if_open("colgroup", table_boundary);
                continue;
            }
            if (context == "tr") {
                if (name == "td" || name == "th") {
                    clear_back_to({"tr"});
                    push(name);
                    return;
                }
                close_if_open("tr", table_boundary);
                continue;
            }
            if (context == "tbody" || context == "thead" || context == "tfoot") {
                if (name == "tr") {
                    clear_back_to({"tbody", "thead", "tfoot"});
                    push("tr");
                    return;
                }
                if (name == "td" || name == "th") {
                    clear_back_to({"tbody", "thead", "tfoot"});
                    push("tr");
                    push(name);
                    return;
                }
                close_if_open(context, table_boundary);
                continue;
            }
            // In a table.
            clear_back_to({"table"});
            if (name == "caption" || name == "colgroup" || name == "tbody" || name == "thead" || name == "tfoot") {
                push(name);
            } else if (name == "col") {
                push("colgroup");
            } else {
                push("tbody");
                if (name == "td" || name == "th") push("tr");
                push(name);
            }
            return;
        }
    }

    void start_tag(const Tag& tag) {
        const std::string& name = tag.name;
        unsigned kind = kind_of(name);
        if (!body_started_) {
            bool head = name == "link" || name == "meta" || name == "noframes" || name == "style" || name == "basefont" ||
                        name == "bgsound" || name == "title" || name == "script" || name == "base" || name == "head" ||
                        name == "html" || name == "template" || name == "noscript";
            if (head_noscript_ && !head) {
                head_noscript_ = false;
                if (!stack_.empty() && stack_.back().name == "noscript") pop();
            }
            if (!head) body_started_ = true;
            else if (name == "noscript" && !head_noscript_) head_noscript_ = true;
        }
        if (foreign_open_ > 0 && foreign_start(name)) {
            bool breakout = (kind & Breakout) ||
                            (name == "font" && std::any_of(tag.attribute_names.begin(), tag.attribute_names.end(),
                                                           [](const std::string& a) {
                                                               return a == "color" || a == "face" || a == "size";
                                                           }));
            if (!breakout) {
                if (!tag.self_closing) push(name, 0, tag.attributes);
                return;
            }
            while (top_is_foreign()) pop();
        }
        if (is_open("frameset")) {
            if (kind & Void) return;
            push(name);
            if (kind & RawText) raw_text(name);
            return;
        }
        if (select_tag(tag)) return;
        if (name == "html" || name == "head" || name == "body") return;
        if (is_open("template")) {
            // The parts a table makes up around cells, rows and columns (nothing is closed here).
            const std::string top = stack_.empty() ? "" : stack_.back().name;
            if ((name == "td" || name == "th" || name == "tr") && top == "table") push("tbody");
            if ((name == "td" || name == "th") && (top == "table" || top == "tbody" || top == "thead" || top == "tfoot"))
                push("tr");
            if (name == "col" && top == "table") push("colgroup");
            if (kind & Void) return;
            push(name);
            if (kind & RawText) raw_text(name);
            return;
        }
        if (name == "isindex") {
            // Read as a small form of its own, three levels deep, which ends an open paragraph.
            if (!form_pointer_ || is_open("template")) {
                close_if_open("p", button_boundary);
                count_.depth = std::max(count_.depth, stack_.size() + 3);
            }
            return;
        }
        if (name == "table") {
            auto context = table_context();
            if (context == "table" || context == "tbody" || context == "thead" || context == "tfoot" || context == "tr" ||
                context == "colgroup")
                close_if_open("table", table_boundary);
            push(name);
            return;
        }
        if (kind & TablePart) {
            table_part(name);
            return;
        }
        if (name == "form" && form_pointer_ && !is_open("template")) return;
        if (name == "li") {
            for (std::size_t k = stack_.size(); k-- > 0;) {
                step();
                const auto& n = stack_[k].name;
                if (n == "li") {
                    pop_through(k);
                    break;
                }
                if (special(stack_[k]) && n != "address" && n != "div" && n != "p") break;
            }
        } else if (name == "dd" || name == "dt") {
            for (std::size_t k = stack_.size(); k-- > 0;) {
                step();
                const auto& n = stack_[k].name;
                if (n == "dd" || n == "dt") {
                    pop_through(k);
                    break;
                }
                if (special(stack_[k]) && n != "address" && n != "div" && n != "p") break;
            }
        }
        if (kind & ClosesParagraph) close_if_open("p", button_boundary);
        if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6' && !stack_.empty()) {
            const auto& top = stack_.back().name;
            if (!stack_.back().foreign && top.size() == 2 && top[0] == 'h' && top[1] >= '1' && top[1] <= '6') pop();
        } else if (name == "button") {
            close_if_open("button", scope_boundary);
        } else if (name == "option" || name == "optgroup") {
            if (!stack_.empty() && stack_.back().name == "option") pop();
        } else if (name == "rb" || name == "rtc" || name == "rp" || name == "rt") {
            if (find_open("ruby", scope_boundary) >= 0) {
                // The parser's implied end tags (an open "rtc" stays for "rp" and "rt").
                static constexpr auto kImplied = std::to_array<std::string_view>(
                    {"dd", "dt", "li", "option", "optgroup", "p", "rb", "rp", "rt", "rtc"});
                while (!stack_.empty() && !stack_.back().foreign &&
                       std::find(kImplied.begin(), kImplied.end(), stack_.back().name) != kImplied.end() &&
                       !(stack_.back().name == "rtc" && (name == "rp" || name == "rt")))
                    pop();
            }
        }
        // An open link ends where the next begins; what the adoption moves stays open, as in the parser.
        if (name == "a" && last_formatting("a") >= 0) adoption("a");
        if (!(kind & NoReconstruct)) reconstruct();
        if (name == "nobr" && find_open("nobr", scope_boundary) >= 0) {
            adoption("nobr");
            reconstruct();
        }
        if (over()) return;
        if (kind & Void) return;
        if (name == "form") form_pointer_ = true;
        if (kind & FormattingKind) {
            // At most three alike after the last marker: the parser drops the earliest.
            int alike = 0;
            for (std::size_t k = formatting_.size(); k-- > 0;) {
                step();
                auto& e = formatting_[k];
                if (e.id == 0) break;
                if (e.name == name && e.attributes == tag.attributes && ++alike == 3) {
                    formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(k));
                    break;
                }
            }
            long id = next_id_++;
            formatting_.push_back(Formatting{id, name, tag.attributes, true});
            push(name, id);
        } else {
            push(name);
        }
        if (name == "plaintext" && foreign_open_ == 0 && !is_open("frameset")) {
            i_ = html_.size();
            return;
        }
        if (kind & RawText) raw_text(name);
    }

    // The text of a raw-text element just opened (whose end tag it closes). In foreign content
    // or a frame set it may be markup (or dropped); where that may be so, what it holds is
    // counted as markup whose end tags close nothing.
    void raw_text(std::string_view name) {
        std::size_t content = i_;
        skip_raw_text(name);
        if (foreign_open_ > 0 || is_open("frameset")) {
            ends_ignored_before_ = i_;
            i_ = content;
            return;
        }
        pop();
    }

    // Whether `html_` at `at` holds `word` (lower case) followed by a character that ends a tag name.
    bool word_at(std::size_t at, std::string_view word) const {
        if (at + word.size() > html_.size()) return false;
        for (std::size_t k = 0; k < word.size(); ++k)
            if (text::ascii_lower(html_.substr(at + k, 1))[0] != word[k]) return false;
        std::size_t end = at + word.size();
        return end < html_.size() && (is_space(html_[end]) || html_[end] == '/' || html_[end] == '>');
    }

    // Moves past the text of a raw-text element, to its end tag (left for the caller to skip).
    void skip_raw_text(std::string_view name) {
        if (name != "script") {
            std::size_t j = i_;
            while ((j = html_.find("</", j)) != std::string_view::npos) {
                step();
                if (word_at(j + 2, name)) break;
                j += 2;
            }
            i_ = j == std::string_view::npos ? html_.size() : j;
            skip_end_tag();
            return;
        }
        // Script text, with the tokenizer's escapes: inside "<!--", a "<script" makes the next
        // "</script" end only the inner one.
        enum { Data, Escaped, DoubleEscaped } state = Data;
        int dashes = 0;
        std::size_t j = i_;
        while (j < html_.size()) {
            step();
            char c = html_[j];
            if (state == Data) {
                if (c == '<' && html_.compare(j, 4, "<!--") == 0) {
                    state = Escaped;
                    dashes = 2;
                    j += 4;
                    continue;
                }
                if (c == '<' && j + 1 < html_.size() && html_[j + 1] == '/' && word_at(j + 2, "script")) break;
                ++j;
                continue;
            }
            if (c == '-') {
                ++dashes;
                ++j;
                continue;
            }
            if (c == '>' && dashes >= 2) {
                state = Data;
                dashes = 0;
                ++j;
                continue;
            }
            dashes = 0;
            if (c == '<') {
                bool end = j + 1 < html_.size() && html_[j + 1] == '/' && word_at(j + 2, "script");
                if (state == Escaped && end) break;
                if (state == Escaped && word_at(j + 1, "script")) state = DoubleEscaped;
                else if (state == DoubleEscaped && end) state = Escaped;
            }
            ++j;
        }
        i_ = j;
        skip_end_tag();
    }

    void skip_end_tag() {
        if (i_ >= html_.size()) return;
        std::size_t save = i_;
        if (!read_markup()) i_ = save + 1;
    }

    // Reads the markup at `i_` ("<" there): a tag, or a comment, declaration or processing
    // instruction (skipped; answers nullopt with `i_` past it). A "<" that starts nothing answers
    // nullopt with `i_` unchanged. Attribute values are read as the tokenizer reads them, so a
    // ">" or a tag inside quotes stays inside.
    std::optional<Tag> read_markup() {
        std::size_t at = i_;
        if (html_.compare(at, 4, "<!--") == 0) {
            std::size_t from = at + 4;
            if (html_.compare(from, 1, ">") == 0) {
                i_ = from + 1;
                return std::nullopt;
            }
            if (html_.compare(from, 2, "->") == 0) {
                i_ = from + 2;
                return std::nullopt;
            }
            auto end = html_.find("-->", from);
            auto bang = html_.find("--!>", from);
            end = std::min(end == std::string_view::npos ? html_.size() : end + 3,
                           bang == std::string_view::npos ? html_.size() : bang + 4);
            i_ = end;
            return std::nullopt;
        }
        bool closing = at + 1 < html_.size() && html_[at + 1] == '/';
        std::size_t n = at + (closing ? 2 : 1);
        if (n >= html_.size()) return std::nullopt;
        char first = html_[n];
        bool letter = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
        if (!letter) {
            if (!closing && first != '!' && first != '?') return std::nullopt;  // text
            if (closing && first == '>') {
                i_ = n + 1;  // "</>" is dropped
                return std::nullopt;
            }
            // A bogus comment or declaration, up to the next ">".
            auto gt = html_.find('>', n);
            i_ = gt == std::string_view::npos ? html_.size() : gt + 1;
            return std::nullopt;
        }
        Tag tag;
        tag.closing = closing;
        std::size_t j = n;
        while (j < html_.size() && !is_space(html_[j]) && html_[j] != '/' && html_[j] != '>') ++j;
        tag.name = text::ascii_lower(html_.substr(n, j - n));
        std::size_t attributes_from = j;
        // Attributes.
        while (j < html_.size()) {
            char c = html_[j];
            if (is_space(c)) {
                ++j;
                continue;
            }
            if (c == '>') {
                tag.attributes = std::string(text::trim(html_.substr(attributes_from, j - attributes_from)));
                i_ = j + 1;
                count_work(j - at);
                return tag;
            }
            if (c == '/') {
                tag.self_closing = j + 1 < html_.size() && html_[j + 1] == '>';
                ++j;
                continue;
            }
            tag.self_closing = false;
            std::size_t name_from = j;
            ++j;  // the first character belongs to the name whatever it is ("=" included)
            while (j < html_.size() && !is_space(html_[j]) && html_[j] != '/' && html_[j] != '>' && html_[j] != '=') ++j;
            tag.attribute_names.push_back(text::ascii_lower(html_.substr(name_from, j - name_from)));
            while (j < html_.size() && is_space(html_[j])) ++j;
            if (j >= html_.size() || html_[j] != '=') continue;
            ++j;
            while (j < html_.size() && is_space(html_[j])) ++j;
            if (j >= html_.size()) break;
            if (html_[j] == '"' || html_[j] == '\'') {
                auto close = html_.find(html_[j], j + 1);
                if (close == std::string_view::npos) break;
                j = close + 1;
            } else {
                while (j < html_.size() && !is_space(html_[j]) && html_[j] != '>') ++j;
            }
        }
        // A tag cut off by the end of the page is dropped.
        i_ = html_.size();
        return std::nullopt;
    }

    void count_work(std::size_t bytes) { step(1 + bytes / 64); }
};

}  // namespace

MarkupCount count_markup(std::string_view html, std::size_t max_depth, std::size_t max_elements) {
    return Estimate(html, max_depth, max_elements).run();
}

}  // namespace harlum::notes
