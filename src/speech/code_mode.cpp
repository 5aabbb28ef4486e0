/*
 * Rewrites a run of dictated words as source text. The words are split at white space and each
 * gets a clean form in a parallel list; commands and symbol phrases are matched on the clean
 * forms, while names and plain words are built from the original ones. One pass from left to right
 * turns them into pieces, trying a case command first, then a symbol, then the plain word. The
 * pieces are then joined with spaces where punctuation allows, and trailing white space is cut
 * from each line.
 */
#include "speech/code_mode.hpp"

#include "app/command.hpp"
#include "app/registry.hpp"
#include "base/text.hpp"

namespace harlum {
namespace {

struct SpokenSymbol {
    // Lower case and without punctuation at the ends, since they are compared with the result of
    // clean_form.
    std::vector<std::string_view> words;
    std::string_view symbol;
};

// Built once, on the first call. The symbols are string literals, so the views handed out by
// match_spoken_symbol stay valid.
const std::vector<SpokenSymbol>& spoken_symbols() {
    static const std::vector<SpokenSymbol> table = {
        {{"open", "square", "bracket"}, "["}, {{"close", "square", "bracket"}, "]"}, {{"left", "square", "bracket"}, "["},
        {{"right", "square", "bracket"}, "]"}, {{"open", "curly", "brace"}, "{"}, {{"close", "curly", "brace"}, "}"},
        {{"open", "curly"}, "{"}, {{"close", "curly"}, "}"}, {{"open", "brace"}, "{"}, {{"close", "brace"}, "}"},
        {{"open", "angle", "bracket"}, "<"}, {{"close", "angle", "bracket"}, ">"}, {{"less", "than", "or", "equal"}, "<="},
        {{"greater", "than", "or", "equal"}, ">="}, {{"open", "parenthesis"}, "("}, {{"close", "parenthesis"}, ")"},
        {{"open", "paren"}, "("}, {{"close", "paren"}, ")"}, {{"open", "bracket"}, "["}, {{"close", "bracket"}, "]"},
        {{"double", "quote"}, "\""}, {{"single", "quote"}, "'"}, {{"back", "tick"}, "`"}, {{"backtick"}, "`"},
        {{"triple", "backtick"}, "```"}, {{"exclamation", "mark"}, "!"}, {{"exclamation", "point"}, "!"},
        {{"question", "mark"}, "?"}, {{"full", "stop"}, "."}, {{"period"}, "."}, {{"comma"}, ","}, {{"semicolon"}, ";"},
        {{"semi", "colon"}, ";"}, {{"colon"}, ":"}, {{"ellipsis"}, "..."}, {{"hyphen"}, "-"}, {{"dash"}, "-"},
        {{"minus", "sign"}, "-"}, {{"minus"}, "-"}, {{"underscore"}, "_"}, {{"plus", "sign"}, "+"}, {{"plus", "equals"}, "+="},
        {{"minus", "equals"}, "-="}, {{"plus"}, "+"}, {{"equals", "equals"}, "=="}, {{"triple", "equals"}, "==="},
        {{"not", "equals"}, "!="}, {{"equals", "sign"}, "="}, {{"equals"}, "="}, {{"asterisk"}, "*"}, {{"star"}, "*"},
        {{"forward", "slash"}, "/"}, {{"slash"}, "/"}, {{"backslash"}, "\\"}, {{"back", "slash"}, "\\"},
        {{"double", "pipe"}, "||"}, {{"pipe"}, "|"}, {{"double", "ampersand"}, "&&"}, {{"ampersand"}, "&"},
        {{"at", "sign"}, "@"}, {{"hashtag"}, "#"}, {{"hash"}, "#"}, {{"pound", "sign"}, "#"}, {{"dollar", "sign"}, "$"},
        {{"percent", "sign"}, "%"}, {{"caret"}, "^"}, {{"tilde"}, "~"}, {{"fat", "arrow"}, "=>"}, {{"arrow"}, "->"},
        {{"less", "than"}, "<"}, {{"greater", "than"}, ">"}, {{"new", "line"}, "\n"}, {{"newline"}, "\n"},
        {{"new", "paragraph"}, "\n\n"}, {{"tab"}, "\t"},
    };
    return table;
}

bool is_closing_punctuation(char32_t c) {
    return c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?' || c == ')';
}

// Lower-cased, with non-alphanumeric characters stripped at both ends.
std::string clean_form(std::string_view word) {
    // Characters inside the word stay, so "Comma." becomes "comma" but "user's" keeps its
    // apostrophe; a word of punctuation alone becomes empty.
    auto cps = text::code_points(text::to_lower(word));
    size_t b = 0, e = cps.size();
    while (b < e && !text::is_alphanumeric(cps[b])) ++b;
    while (e > b && !text::is_alphanumeric(cps[e - 1])) --e;
    return text::from_code_points(std::u32string_view(cps).substr(b, e - b));
}

// Lower-cased, every non-alphanumeric character removed.
std::string reduced_form(std::string_view word) {
    std::u32string out;
    for (char32_t c : text::code_points(text::to_lower(word)))
        if (text::is_alphanumeric(c)) out.push_back(c);
    return text::from_code_points(out);
}

// Walks back over the punctuation at the end, so "name?!" gives "?!" and a word without any gives
// an empty string.
std::string closing_run(std::string_view word) {
    auto cps = text::code_points(word);
    size_t i = cps.size();
    while (i > 0 && is_closing_punctuation(cps[i - 1])) --i;
    return text::from_code_points(std::u32string_view(cps).substr(i));
}

// The words are reduced first and those left empty are dropped, so no doubled separators arise:
// "user's", "-", "ID" in snake style gives "users_id".
std::string style_words(CaseStyle style, const std::vector<std::string>& taken) {
    std::vector<std::string> words;
    for (const auto& w : taken)
        if (auto r = reduced_form(w); !r.empty()) words.push_back(r);
    auto joined = [&](std::string_view sep) {
        std::string out;
        for (size_t i = 0; i < words.size(); ++i) out += (i ? std::string(sep) : std::string()) + words[i];
        return out;
    };
    switch (style) {
        case CaseStyle::Camel: {
            std::string out;
            for (size_t i = 0; i < words.size(); ++i) out += i == 0 ? words[i] : capitalize_first(words[i]);
            return out;
        }
        case CaseStyle::Pascal: {
            std::string out;
            for (const auto& w : words) out += capitalize_first(w);
            return out;
        }
        case CaseStyle::Snake: return joined("_");
        case CaseStyle::Kebab: return joined("-");
        case CaseStyle::Dot: return joined(".");
        case CaseStyle::Upper: return text::to_upper(joined("_"));
    }
    return joined("");
}

bool no_space_before(const std::string& p) {
    return p == "\t" || p == "\n" || p == "\n\n" || p == "!" || p == ")" || p == "," || p == "." || p == ":" || p == ";" ||
           p == "?" || p == "]" || p == "}";
}

// The last condition catches a piece of several characters that ends in a line break, such as the
// paragraph break, so the next line does not begin with a space.
bool no_space_after(const std::string& p) {
    return p == "\t" || p == "\n" || p == "(" || p == "[" || p == "{" ||
           (text::code_points(p).size() > 1 && !p.empty() && p.back() == '\n');
}

}  // namespace

// A command may arrive as one word ("camelcase") or as two ("camel case"); the count returned
// tells the caller how many words to skip.
std::optional<std::pair<CaseStyle, size_t>> detect_case_style(const std::vector<std::string>& clean, size_t at) {
    if (at >= clean.size()) return std::nullopt;
    const auto& w = clean[at];
    if (w == "camelcase") return std::pair{CaseStyle::Camel, size_t{1}};
    if (w == "pascalcase") return std::pair{CaseStyle::Pascal, size_t{1}};
    if (w == "snakecase") return std::pair{CaseStyle::Snake, size_t{1}};
    if (w == "kebabcase") return std::pair{CaseStyle::Kebab, size_t{1}};
    if (w == "uppercase") return std::pair{CaseStyle::Upper, size_t{1}};
    // From here on a second word is needed, and the bounds test has to come before reading it.
    // "upper" without "case" after it stays an ordinary word.
    if (at + 1 >= clean.size() || clean[at + 1] != "case") return std::nullopt;
    if (w == "camel") return std::pair{CaseStyle::Camel, size_t{2}};
    if (w == "pascal") return std::pair{CaseStyle::Pascal, size_t{2}};
    if (w == "snake") return std::pair{CaseStyle::Snake, size_t{2}};
    if (w == "kebab") return std::pair{CaseStyle::Kebab, size_t{2}};
    if (w == "dot") return std::pair{CaseStyle::Dot, size_t{2}};
    if (w == "upper" || w == "constant") return std::pair{CaseStyle::Upper, size_t{2}};
    return std::nullopt;
}

std::optional<std::pair<std::string_view, size_t>> match_spoken_symbol(const std::vector<std::string>& clean, size_t at) {
    const SpokenSymbol* best = nullptr;
    for (const auto& s : spoken_symbols()) {
        // A phrase that would run past the last word cannot match, and this keeps the index below
        // in range.
        if (at + s.words.size() > clean.size()) continue;
        bool eq = true;
        for (size_t i = 0; i < s.words.size() && eq; ++i) eq = clean[at + i] == s.words[i];
        // A match is replaced only by a strictly longer one, so "less than or equal" gives "<="
        // rather than "<" with two words left over.
        if (eq && (!best || s.words.size() > best->words.size())) best = &s;
    }
    if (!best) return std::nullopt;
    return std::pair{best->symbol, best->words.size()};
}

std::string capitalize_first(std::string_view word) {
    // Split by code point, since the first letter may take several bytes, as in "été".
    auto cps = text::code_points(word);
    if (cps.empty()) return "";
    return text::to_upper(text::from_code_points(std::u32string_view(cps).substr(0, 1))) + text::from_code_points(std::u32string_view(cps).substr(1));
}

std::string apply_code_mode(std::string_view text) {
    auto words = text::split_whitespace(text);
    std::vector<std::string> clean;
    // One entry per word, empty ones included, so that an index means the same word in both lists.
    for (const auto& w : words) clean.push_back(clean_form(w));

    std::vector<std::string> pieces;
    size_t k = 0;
    while (k < words.size()) {
        if (auto style = detect_case_style(clean, k)) {
            size_t t = k + style->second;
            std::vector<std::string> taken;
            // A spoken symbol or another case command ends the name: "snake case user id equals
            // five" gives "user_id = five".
            while (t < words.size() && !match_spoken_symbol(clean, t) && !detect_case_style(clean, t)) {
                taken.emplace_back(words[t]);
                ++t;
                auto cps = text::code_points(taken.back());
                // Punctuation written after a word ends the name too, and closing_run adds it
                // back: "camel case user name, then" gives "userName, then".
                if (!cps.empty() && is_closing_punctuation(cps.back())) break;
            }
            // A case command with no word to work on is not consumed here; its first word is
            // handled below like any other.
            if (!taken.empty()) {
                pieces.push_back(style_words(style->first, taken) + closing_run(taken.back()));
                k = t;
                continue;
            }
        }
        if (auto sym = match_spoken_symbol(clean, k)) {
            pieces.emplace_back(sym->first);
            k += sym->second;
            continue;
        }
        pieces.emplace_back(words[k]);
        ++k;
    }

    std::string joined;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0 && !no_space_before(pieces[i]) && !no_space_after(pieces[i - 1])) joined += ' ';
        joined += pieces[i];
    }
    // Trailing white space of every line goes (a line-final tab included).
    std::string out;
    size_t start = 0;
    for (;;) {
        size_t nl = joined.find('\n', start);
        std::string_view line(joined.data() + start, (nl == std::string::npos ? joined.size() : nl) - start);
        auto cps = text::code_points(line);
        size_t e = cps.size();
        while (e > 0 && text::is_space(cps[e - 1])) --e;
        out += text::from_code_points(std::u32string_view(cps).substr(0, e));
        if (nl == std::string::npos) break;
        out += '\n';
        start = nl + 1;
    }
    return out;
}

// Registered as a synchronous command: the rewrite uses nothing of the application and has no
// error of its own.
HARLUM_MODULE(code_mode) {
    reg.command(make_command("code_mode_apply", Mode::Sync, {"text"},
                             [](App&, std::string text) -> Result<std::string> { return apply_code_mode(text); }));
}

}  // namespace harlum
