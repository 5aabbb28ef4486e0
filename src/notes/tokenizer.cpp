/*
 * Turns text into the token ids, type ids and attention mask a BERT-style model takes, driven by
 * the contents of a tokenizer.json. Loading runs one reader per section over the parsed document,
 * each filling its own part of a shared Impl, and the first section that fails ends the load.
 * Encoding then only reads that Impl: added tokens are cut out of the raw text, the rest is
 * normalised, added tokens are cut out again, and what remains is split into words and then word
 * pieces. Truncation, the special-token template and padding follow in that order.
 */
#include "notes/tokenizer.hpp"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace harlum::notes {

namespace {

std::string unsupported(std::string_view section, std::string_view type) {
    return "tokenizer.json: " + std::string(section) + " type " + std::string(type) + " is not supported";
}

// A token matched as a whole in the text, so that it skips both the word split and the vocabulary
// lookup and yields its id directly.
struct AddedToken {
    std::string content;
    std::int64_t id = 0;
    bool single_word = false;
    bool lstrip = false;
    bool rstrip = false;
    // Picks the pass of encode that looks for this token: false matches the content as written
    // against the raw text, true matches the normalised content against normalised text.
    bool normalized = false;
};

// These defaults do not decide what a file gets: read_normalizer assigns all four switches, and
// strip_accents follows lowercase when the file leaves it open.
struct BertNormalizer {
    bool clean_text = true;
    bool handle_chinese_chars = true;
    bool strip_accents = true;
    bool lowercase = true;
};

// One slot of the output layout. encode walks the slots in order and copies in either the fixed
// ids or the ids of the text, giving each the slot's type id.
struct TemplatePiece {
    bool special = false;            // a special token, else the sequence itself
    std::vector<std::int64_t> ids;  // of the special token
    std::int64_t type_id = 0;
};

struct Padding {
    std::optional<std::size_t> fixed;  // else as long as the longest (here: the one) encoding
    // Zero means no rounding; encode tests for it before taking a remainder.
    std::size_t multiple_of = 0;
    bool left = false;
    std::int64_t pad_id = 0;
    std::int64_t pad_type_id = 0;
};

// Tab, line feed and carriage return are control characters to Unicode, but they must get past
// this test so that normalize_bert can treat them as whitespace instead of gluing two words
// together.
bool is_control(char32_t c) {
    if (c == '\t' || c == '\n' || c == '\r') return false;
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_SURROGATE:
            return true;
        default:
            return false;
    }
}

// Hiragana, katakana and Hangul lie outside these ranges, so normalize_bert puts no spaces around
// them and they stay in words like letters.
bool is_chinese_char(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
           (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B920 && c <= 0x2CEAF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// In ASCII every printable sign that is not a letter, digit or space counts, including those
// Unicode classes as symbols, such as + or $. So "a+b" becomes three words, while a non-ASCII
// symbol such as the euro sign does not split a word.
bool is_bert_punctuation(char32_t c) {
    if (c < 0x80) return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_CONNECTOR_PUNCTUATION:
        case U_DASH_PUNCTUATION:
        case U_START_PUNCTUATION:
        case U_END_PUNCTUATION:
        case U_INITIAL_PUNCTUATION:
        case U_FINAL_PUNCTUATION:
        case U_OTHER_PUNCTUATION:
            return true;
        default:
            return false;
    }
}

// The full lower-case mapping of one character, without context (so a lone capital sigma is σ).
void append_lower(char32_t c, std::u32string& out) {
    if (c < 0x80) {
        out.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
        return;
    }
    // ICU works on UTF-16, so a character above U+FFFF takes two units here and len becomes 2.
    UChar src[2];
    int32_t len = 0;
    UBool error = false;
    U16_APPEND(src, len, 2, static_cast<UChar32>(c), error);
    (void)error;
    UChar dst[8];
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = u_strToLower(dst, 8, src, len, "", &status);
    // On an ICU error, or a result longer than dst, the character is kept as it was, so nothing
    // drops out of the text.
    if (U_FAILURE(status) || n > 8) {
        out.push_back(c);
        return;
    }
    // One character can lower to several, and one code point can span two units, so the result is
    // decoded unit by unit; U16_NEXT moves i forward.
    for (int32_t i = 0; i < n;) {
        UChar32 cp;
        U16_NEXT(dst, i, n, cp);
        out.push_back(static_cast<char32_t>(cp));
    }
}

// Decomposes the text canonically and drops the non-spacing marks: é becomes e plus U+0301, and
// only the e is kept. Nothing is composed again afterwards, so a Hangul syllable stays split into
// its letters. If ICU fails at any step the input comes back unchanged.
std::u32string nfd_without_marks(const std::u32string& s) {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
    if (U_FAILURE(status)) return s;
    std::u16string in;
    for (char32_t c : s) {
        if (c <= 0xFFFF) {
            in.push_back(static_cast<char16_t>(c));
        } else {
            in.push_back(static_cast<char16_t>(U16_LEAD(c)));
            in.push_back(static_cast<char16_t>(U16_TRAIL(c)));
        }
    }
    // Room for growth under decomposition. Were it still too small, ICU would report an overflow
    // through status and the unchanged input would be returned.
    std::u16string out(in.size() * 4 + 16, u'\0');
    int32_t n = unorm2_normalize(nfd, reinterpret_cast<const UChar*>(in.data()), static_cast<int32_t>(in.size()),
                                 reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &status);
    if (U_FAILURE(status)) return s;
    std::u32string result;
    for (int32_t i = 0; i < n;) {
        UChar32 cp;
        U16_NEXT(reinterpret_cast<const UChar*>(out.data()), i, n, cp);
        if (u_charType(cp) != U_NON_SPACING_MARK) result.push_back(static_cast<char32_t>(cp));
    }
    return result;
}

// The steps depend on their order. Cleaning comes first so that dropped characters never reach the
// later steps, and lower-casing comes last so that it works on text whose accents are already
// gone. Each step can be switched off on its own.
std::u32string normalize_bert(const BertNormalizer& n, std::u32string_view s) {
    std::u32string a;
    a.reserve(s.size());
    for (char32_t c : s) {
        if (n.clean_text) {
            if (c == 0 || c == 0xFFFD || is_control(c)) continue;
            if (text::is_space(c)) c = ' ';
        }
        if (n.handle_chinese_chars && is_chinese_char(c)) {
            // The spaces make each ideograph a word of its own once pre_tokenize splits on
            // whitespace: "a中b" becomes "a 中 b".
            a.push_back(' ');
            a.push_back(c);
            a.push_back(' ');
        } else {
            a.push_back(c);
        }
    }
    if (n.strip_accents) a = nfd_without_marks(a);
    if (!n.lowercase) return a;
    std::u32string b;
    b.reserve(a.size());
    for (char32_t c : a) append_lower(c, b);
    return b;
}

// Decides the word boundaries for added tokens marked single_word; the underscore joins words just
// as letters and digits do.
bool is_word_char(char32_t c) { return c == '_' || text::is_alphanumeric(c); }

// A piece of the text: either an added token already resolved to its id, or text to tokenise.
struct Piece {
    // Left empty when id is set; such a piece is passed through by later splits and by
    // normalisation.
    std::u32string text;
    std::optional<std::int64_t> id;
};

}  // namespace

// Filled once by the readers below while from_json still owns it. After that set_truncation is the
// one method that changes it, and encode reads it through a const reference.
struct Tokenizer::Impl {
    std::vector<AddedToken> added;
    std::optional<BertNormalizer> normalizer;
    // When false, pre_tokenize hands on each stretch of text as a single word, spaces included.
    bool bert_pre_tokenizer = false;
    // Keys are UTF-8 and hold the continuation prefix where the file has it, so "ing" and "##ing"
    // are separate entries.
    std::unordered_map<std::string, std::int64_t> vocab;
    std::string unk_token = "[UNK]";
    std::string prefix = "##";
    std::size_t max_input_chars_per_word = 100;
    std::vector<TemplatePiece> single;  // empty: no post-processor
    std::optional<Padding> padding;
    // Set through set_truncation alone; none of the readers touches it.
    std::size_t truncation = 0;

    std::u32string normalize(std::u32string_view s) const { return normalizer ? normalize_bert(*normalizer, s) : std::u32string(s); }

    // Splits `pieces` further at every occurrence of the added tokens whose `normalized` flag is `which`.
    void split_added(std::vector<Piece>& pieces, bool which, const std::vector<std::u32string>& patterns) const {
        // At each position the longest matching token wins, and of two equally long the one listed
        // first, since a later one must be strictly longer. `patterns` runs parallel to `added`,
        // index for index. Pieces that already carry an id are moved over untouched.
        std::vector<Piece> out;
        for (auto& piece : pieces) {
            if (piece.id) {
                out.push_back(std::move(piece));
                continue;
            }
            const std::u32string& s = piece.text;
            std::size_t last = 0, i = 0;
            while (i < s.size()) {
                std::optional<std::size_t> best;
                std::size_t best_len = 0;
                for (std::size_t t = 0; t < added.size(); ++t) {
                    if (added[t].normalized != which) continue;
                    const auto& p = patterns[t];
                    if (p.empty() || p.size() <= best_len || s.compare(i, p.size(), p) != 0) continue;
                    if (added[t].single_word) {
                        // The token must not touch a word character on either side: "cat" is not
                        // found in "concat", because an n stands before it. The ends of the piece
                        // count as boundaries.
                        bool left_ok = i == 0 || !is_word_char(s[i - 1]);
                        bool right_ok = i + p.size() == s.size() || !is_word_char(s[i + p.size()]);
                        if (!left_ok || !right_ok) continue;
                    }
                    best = t;
                    best_len = p.size();
                }
                if (!best) {
                    ++i;
                    continue;
                }
                std::size_t start = i, stop = i + best_len;
                // Whitespace beside the token is swallowed into it. In "a  [MASK]" the match is at
                // 3 and start moves back to 1, leaving the text "a". Stopping at `last` keeps it
                // from reaching into what an earlier match has consumed.
                if (added[*best].lstrip)
                    while (start > last && text::is_space(s[start - 1])) --start;
                if (added[*best].rstrip)
                    while (stop < s.size() && text::is_space(s[stop])) ++stop;
                if (start > last) out.push_back(Piece{s.substr(last, start - last), std::nullopt});
                out.push_back(Piece{{}, added[*best].id});
                // Scanning resumes after the swallowed whitespace, so matches never overlap.
                last = i = stop;
            }
            if (last < s.size()) out.push_back(Piece{s.substr(last), std::nullopt});
        }
        pieces = std::move(out);
    }

    // Whitespace separates words and is dropped, while each punctuation character becomes a word
    // of its own: "it's ok" gives it, ', s, ok. No empty word is ever produced.
    std::vector<std::u32string> pre_tokenize(const std::u32string& s) const {
        std::vector<std::u32string> words;
        if (!bert_pre_tokenizer) {
            if (!s.empty()) words.push_back(s);
            return words;
        }
        std::u32string current;
        for (char32_t c : s) {
            if (text::is_space(c)) {
                if (!current.empty()) words.push_back(std::move(current));
                current.clear();
            } else if (is_bert_punctuation(c)) {
                if (!current.empty()) words.push_back(std::move(current));
                current.clear();
                words.push_back(std::u32string(1, c));
            } else {
                current.push_back(c);
            }
        }
        if (!current.empty()) words.push_back(std::move(current));
        return words;
    }

    // Greedy longest match from the left. With "play" and "##ing" in the vocabulary, "playing" is
    // tried at lengths 7, 6, 5 and 4 until "play" fits, then start is 4 and "##ing" matches at
    // once. If any part finds no match, the whole word becomes one unknown token.
    Result<void> word_piece(const std::u32string& word, std::vector<std::int64_t>& ids) const {
        auto unk = [&]() -> Result<void> {
            auto it = vocab.find(unk_token);
            if (it == vocab.end()) return fail("tokenizer.json: the unknown token " + unk_token + " is missing from the vocabulary");
            ids.push_back(it->second);
            return {};
        };
        // The length is counted in code points, not bytes. The limit also bounds the work below,
        // which for a word without matches grows with its length.
        if (word.size() > max_input_chars_per_word) return unk();
        // Collected apart from `ids`, so that a word failing halfway leaves none of its earlier
        // pieces behind.
        std::vector<std::int64_t> pieces;
        std::size_t start = 0;
        std::string candidate;
        while (start < word.size()) {
            std::size_t end = word.size();
            std::optional<std::int64_t> found;
            while (start < end) {
                // Only a piece that does not start the word carries the prefix.
                candidate = start > 0 ? prefix : std::string();
                candidate += text::from_code_points(std::u32string_view(word).substr(start, end - start));
                if (auto it = vocab.find(candidate); it != vocab.end()) {
                    found = it->second;
                    break;
                }
                --end;
            }
            if (!found) return unk();
            pieces.push_back(*found);
            start = end;
        }
        ids.insert(ids.end(), pieces.begin(), pieces.end());
        return {};
    }
};

namespace {

// The order of the file is kept, which settles ties between equally long tokens in split_added.
Result<void> read_added_tokens(const Json& doc, Tokenizer::Impl& t) {
    auto it = doc.find("added_tokens");
    if (it == doc.end() || it->is_null()) return {};
    if (!it->is_array()) return fail("tokenizer.json: added_tokens is not a list");
    for (const auto& a : *it) {
        if (!a.is_object() || !a.contains("content") || !a["content"].is_string() || !a.contains("id") || !a["id"].is_number_integer())
            return fail("tokenizer.json: an added token lacks its content or id");
        AddedToken token;
        token.content = a["content"].get<std::string>();
        token.id = a["id"].get<std::int64_t>();
        token.single_word = a.value("single_word", false);
        token.lstrip = a.value("lstrip", false);
        token.rstrip = a.value("rstrip", false);
        // Without an explicit flag a special token is matched in the raw text and an ordinary one
        // in the normalised text.
        token.normalized = a.value("normalized", !a.value("special", false));
        t.added.push_back(std::move(token));
    }
    return {};
}

// A missing or null section leaves the normalizer unset, and Impl::normalize then returns the text
// as it is.
Result<void> read_normalizer(const Json& doc, Tokenizer::Impl& t) {
    auto it = doc.find("normalizer");
    if (it == doc.end() || it->is_null()) return {};
    std::string type = it->value("type", "");
    if (type != "BertNormalizer") return fail(unsupported("normalizer", type));
    BertNormalizer n;
    n.clean_text = it->value("clean_text", true);
    n.handle_chinese_chars = it->value("handle_chinese_chars", true);
    n.lowercase = it->value("lowercase", true);
    // Has to come after lowercase is read: a strip_accents that is absent or null takes over that
    // value.
    auto strip = it->find("strip_accents");
    n.strip_accents = strip != it->end() && strip->is_boolean() ? strip->get<bool>() : n.lowercase;
    t.normalizer = n;
    return {};
}

Result<void> read_pre_tokenizer(const Json& doc, Tokenizer::Impl& t) {
    auto it = doc.find("pre_tokenizer");
    if (it == doc.end() || it->is_null()) return {};
    std::string type = it->value("type", "");
    if (type != "BertPreTokenizer") return fail(unsupported("pre_tokenizer", type));
    t.bert_pre_tokenizer = true;
    return {};
}

// The one section that must be present. A model without a type is taken to be WordPiece, and the
// remaining settings keep the defaults of Impl when absent or of another type.
Result<void> read_model(const Json& doc, Tokenizer::Impl& t) {
    auto it = doc.find("model");
    if (it == doc.end() || !it->is_object()) return fail("tokenizer.json: the model section is missing");
    std::string type = it->value("type", "WordPiece");
    if (type != "WordPiece") return fail(unsupported("model", type));
    auto vocab = it->find("vocab");
    if (vocab == it->end() || !vocab->is_object()) return fail("tokenizer.json: the WordPiece vocabulary is missing");
    t.vocab.reserve(vocab->size());
    for (const auto& [token, id] : vocab->items()) {
        if (!id.is_number_integer()) return fail("tokenizer.json: the vocabulary id of " + token + " is not a number");
        t.vocab[token] = id.get<std::int64_t>();
    }
    if (auto u = it->find("unk_token"); u != it->end() && u->is_string()) t.unk_token = u->get<std::string>();
    if (auto p = it->find("continuing_subword_prefix"); p != it->end() && p->is_string()) t.prefix = p->get<std::string>();
    if (auto m = it->find("max_input_chars_per_word"); m != it->end() && m->is_number_unsigned())
        t.max_input_chars_per_word = m->get<std::size_t>();
    return {};
}

// Brings both supported forms down to the same list of slots in `single`, so encode need not know
// which one the file used.
Result<void> read_post_processor(const Json& doc, Tokenizer::Impl& t) {
    auto it = doc.find("post_processor");
    if (it == doc.end() || it->is_null()) return {};
    std::string type = it->value("type", "");
    // Reads the id out of a pair of token and id: ["[SEP]", 102] gives 102. Any other shape gives
    // nothing, which the caller reports.
    auto pair_of = [](const Json& v) -> std::optional<std::int64_t> {
        if (!v.is_array() || v.size() != 2 || !v[1].is_number_integer()) return std::nullopt;
        return v[1].get<std::int64_t>();
    };
    if (type == "BertProcessing") {
        auto cls = pair_of(it->value("cls", Json()));
        auto sep = pair_of(it->value("sep", Json()));
        if (!cls || !sep) return fail("tokenizer.json: BertProcessing needs cls and sep");
        t.single = {{true, {*cls}, 0}, {false, {}, 0}, {true, {*sep}, 0}};
        return {};
    }
    if (type != "TemplateProcessing") return fail(unsupported("post_processor", type));
    auto single = it->find("single");
    auto specials = it->find("special_tokens");
    if (single == it->end() || !single->is_array()) return fail("tokenizer.json: TemplateProcessing has no single template");
    for (const auto& piece : *single) {
        if (auto s = piece.find("SpecialToken"); s != piece.end()) {
            std::string id = s->value("id", "");
            // The template names a special token only by its key; the ids stand in the separate
            // special_tokens table, so a key missing there cannot be encoded and ends the load.
            const Json* special = nullptr;
            if (specials != it->end() && specials->is_object())
                if (auto f = specials->find(id); f != specials->end()) special = &*f;
            if (!special || !special->contains("ids") || !(*special)["ids"].is_array())
                return fail("tokenizer.json: the template names the missing special token " + id);
            // One special token may stand for several ids, which is why encode adds up the ids and
            // not the slots when it works out the room for text.
            TemplatePiece p{true, {}, s->value("type_id", std::int64_t{0})};
            for (const auto& v : (*special)["ids"]) p.ids.push_back(v.get<std::int64_t>());
            t.single.push_back(std::move(p));
        } else if (auto q = piece.find("Sequence"); q != piece.end()) {
            t.single.push_back({false, {}, q->value("type_id", std::int64_t{0})});
        } else {
            return fail("tokenizer.json: a template piece is neither SpecialToken nor Sequence");
        }
    }
    return {};
}

Result<void> read_padding(const Json& doc, Tokenizer::Impl& t) {
    auto it = doc.find("padding");
    if (it == doc.end() || it->is_null()) return {};
    Padding p;
    // Any strategy other than Fixed leaves `fixed` empty, and the target is then the length of the
    // encoding itself, so only multiple_of can add padding.
    auto strategy = it->find("strategy");
    if (strategy != it->end() && strategy->is_object() && strategy->contains("Fixed"))
        p.fixed = (*strategy)["Fixed"].get<std::size_t>();
    if (auto m = it->find("pad_to_multiple_of"); m != it->end() && m->is_number_unsigned()) p.multiple_of = m->get<std::size_t>();
    p.left = it->value("direction", "Right") == "Left";
    p.pad_id = it->value("pad_id", std::int64_t{0});
    p.pad_type_id = it->value("pad_type_id", std::int64_t{0});
    t.padding = p;
    return {};
}

}  // namespace

Tokenizer::Tokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
// The destructor and the moves are defined here because unique_ptr needs the complete Impl to
// delete it, and the header only declares it.
Tokenizer::~Tokenizer() = default;

Result<Tokenizer> Tokenizer::from_file(const std::filesystem::path& path) {
    auto text = files::read_file(path);
    if (!text) return fail("could not read " + path.string() + ": " + text.error().message);
    return from_json(*text);
}

// Impl is handed to a Tokenizer only after all readers have succeeded, so a caller never receives
// a half-filled one.
Result<Tokenizer> Tokenizer::from_json(std::string_view text) {
    auto doc = parse_json(text);
    if (!doc) return fail("tokenizer.json is not valid JSON: " + doc.error().message);
    if (!doc->is_object()) return fail("tokenizer.json does not hold an object");
    auto impl = std::make_unique<Impl>();
    // The readers check the shape of the main fields, but the JSON library throws when a value has
    // another type than the one asked for; this turns that into an ordinary failure.
    try {
        TRY_VOID(read_added_tokens(*doc, *impl));
        TRY_VOID(read_normalizer(*doc, *impl));
        TRY_VOID(read_pre_tokenizer(*doc, *impl));
        TRY_VOID(read_model(*doc, *impl));
        TRY_VOID(read_post_processor(*doc, *impl));
        TRY_VOID(read_padding(*doc, *impl));
    } catch (const std::exception& e) {
        return fail(std::string("tokenizer.json: ") + e.what());
    }
    return Tokenizer(std::move(impl));
}

// Takes effect from the next encode on. A moved-from Tokenizer has no Impl, so neither this nor
// encode may be called on it.
void Tokenizer::set_truncation(std::size_t max_length) { impl_->truncation = max_length; }

Result<Encoding> Tokenizer::encode(std::string_view input, bool add_special) const {
    const Impl& t = *impl_;
    std::vector<std::u32string> raw_patterns, normalized_patterns;
    for (const auto& a : t.added) {
        auto cps = text::code_points(a.content);
        // The empty string is a placeholder that keeps both lists in step with `added`;
        // split_added passes over it.
        normalized_patterns.push_back(a.normalized ? t.normalize(cps) : std::u32string());
        raw_patterns.push_back(std::move(cps));
    }
    std::vector<Piece> pieces{Piece{text::code_points(input), std::nullopt}};
    // The raw pass has to run before normalisation, which could lower-case "[MASK]" or strip parts
    // of it and so hide it from the search.
    t.split_added(pieces, false, raw_patterns);
    for (auto& p : pieces)
        if (!p.id) p.text = t.normalize(p.text);
    t.split_added(pieces, true, normalized_patterns);

    std::vector<std::int64_t> ids;
    for (const auto& p : pieces) {
        if (p.id) {
            ids.push_back(*p.id);
            continue;
        }
        for (const auto& word : t.pre_tokenize(p.text)) TRY_VOID(t.word_piece(word, ids));
    }

    // The special tokens count towards the limit. With a limit of 8 and one id at each end, added
    // is 2 and the text keeps its first 6 ids. Cutting before the template is applied keeps the
    // closing token in place.
    std::size_t added = 0;
    if (add_special)
        for (const auto& piece : t.single) added += piece.ids.size();
    if (t.truncation > 0) {
        std::size_t room = t.truncation > added ? t.truncation - added : 0;
        if (ids.size() > room) ids.resize(room);
    }

    Encoding e;
    if (add_special && !t.single.empty()) {
        for (const auto& piece : t.single) {
            const auto& part = piece.special ? piece.ids : ids;
            e.ids.insert(e.ids.end(), part.begin(), part.end());
            e.type_ids.insert(e.type_ids.end(), part.size(), piece.type_id);
        }
    } else {
        e.ids = std::move(ids);
        e.type_ids.assign(e.ids.size(), 0);
    }
    // Set before padding, so that special tokens count as real and only the filler gets 0.
    e.attention_mask.assign(e.ids.size(), 1);

    if (t.padding) {
        std::size_t target = t.padding->fixed.value_or(e.ids.size());
        // Rounds up to the next multiple: 13 ids with a multiple of 8 leave a remainder of 5, so 3
        // are added and the target is 16. A target shorter than the encoding cuts nothing off.
        if (t.padding->multiple_of > 0 && target % t.padding->multiple_of != 0)
            target += t.padding->multiple_of - target % t.padding->multiple_of;
        if (target > e.ids.size()) {
            std::size_t n = target - e.ids.size();
            // Applied to all three vectors with the same n and side, which keeps them equally long
            // and aligned.
            auto pad = [&](auto& v, std::int64_t value) {
                if (t.padding->left) v.insert(v.begin(), n, value);
                else v.insert(v.end(), n, value);
            };
            pad(e.ids, t.padding->pad_id);
            pad(e.type_ids, t.padding->pad_type_id);
            pad(e.attention_mask, 0);
        }
    }
    return e;
}

}  // namespace harlum::notes
