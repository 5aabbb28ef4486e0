#include "repeated_phrases.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace trellick {
namespace {

// The words either side of a word that make it a phrase's, and how many times the page holds that
// phrase at the least: one time misread against two alike is the least a page can tell.
constexpr size_t kPhraseWords = 3;
constexpr size_t kTimes = 3;

bool digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Marks a typewriter face draws alike, all read as one.
bool drawn_alike(char c) { return c == '1' || c == 'l' || c == 'I'; }
std::string folded(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (drawn_alike(c)) c = 'l';
    return out;
}

// An amount: digits among its letters and digits, and nothing else ("16.17", "$1,200", "11").
bool amount(std::string_view text) {
    return std::ranges::any_of(text, digit) && std::ranges::all_of(text, [](char c) { return !alnum(c) || digit(c); });
}

// Whether `odd` may be spelled as `page`: only marks drawn alike differ, neither is an amount, and
// no mark that changes stands beside a digit, in either spelling (the 1 of "x11" or "v1.2" is a
// digit's neighbour, however the page spells it elsewhere).
bool may_respell(std::string_view odd, std::string_view page) {
    if (odd.size() != page.size() || odd == page || amount(odd) || amount(page)) return false;
    for (size_t i = 0; i < odd.size(); ++i) {
        if (odd[i] == page[i]) continue;
        if (!drawn_alike(odd[i]) || !drawn_alike(page[i])) return false;
        for (size_t j : {i - 1, i + 1})
            if (j < odd.size() && (digit(odd[j]) || digit(page[j]))) return false;
    }
    return true;
}

}  // namespace

size_t take_page_spelling(OcrResult& reading) {
    std::vector<OcrWord*> words;
    std::vector<OcrLine*> lines;
    for (auto& line : reading.lines)
        for (auto& word : line.words) words.push_back(&word), lines.push_back(&line);
    // Each word, by the words before it and by the words after it, with its marks drawn alike read
    // as one: the times the page holds each phrase.
    std::map<std::string, std::vector<size_t>> phrases;
    for (size_t at = 0; at < words.size(); ++at) {
        const std::string word = folded(words[at]->text);
        if (at >= kPhraseWords) {
            std::string before = "<";
            for (size_t k = at - kPhraseWords; k < at; ++k) before += words[k]->text + '\n';
            phrases[before + word].push_back(at);
        }
        if (at + kPhraseWords < words.size()) {
            std::string after = ">" + word;
            for (size_t k = at + 1; k <= at + kPhraseWords; ++k) after += '\n' + words[k]->text;
            phrases[after].push_back(at);
        }
    }
    // A word two phrases would spell two ways stays as read.
    std::map<size_t, std::string> respelled;
    std::vector<size_t> torn;
    for (const auto& [phrase, times] : phrases) {
        if (times.size() < kTimes) continue;
        // Every time but one reads the word one way.
        std::map<std::string, size_t> spellings;
        for (size_t at : times) ++spellings[words[at]->text];
        if (spellings.size() != 2) continue;
        const auto& [a, a_times] = *spellings.begin();
        const auto& [b, b_times] = *std::next(spellings.begin());
        if (std::min(a_times, b_times) != 1) continue;
        const std::string& page = a_times == 1 ? b : a;
        const std::string& odd = a_times == 1 ? a : b;
        if (!may_respell(odd, page)) continue;
        for (size_t at : times)
            if (words[at]->text == odd) {
                auto [it, fresh] = respelled.emplace(at, page);
                if (!fresh && it->second != page) torn.push_back(at);
            }
    }
    // Taken once all phrases are counted, so that no change makes another phrase's count.
    for (size_t at : torn) respelled.erase(at);
    for (const auto& [at, page] : respelled) words[at]->text = page;
    for (const auto& [at, page] : respelled) retext(*lines[at]);
    return respelled.size();
}

}  // namespace trellick
