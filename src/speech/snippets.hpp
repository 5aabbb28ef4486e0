#pragma once
// Snippets: stored texts inserted by voice ("insert sig"), with date, time and clipboard
// placeholders filled at the moment of use.
#include <string>
#include <string_view>
#include <vector>

namespace harlum {

class App;

struct Snippet {
    std::string trigger;
    std::string text;
};

// The settings key "snippets"; one malformed element drops the whole list.
std::vector<Snippet> load_snippets(App& app);
std::string expand_snippets(const std::vector<Snippet>& snippets, std::string_view text, std::string_view clipboard);
std::string fill_snippet_placeholders(std::string_view text, std::string_view clipboard);
// Lower-cased, non-alphanumeric characters as spaces, words joined by single spaces.
std::string normalize_trigger(std::string_view text);

}  // namespace harlum
