#pragma once
// Code mode: dictated speech as source text. Case commands ("camel case get user name") become
// identifiers and spoken symbol names ("open paren") the characters they name.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace harlum {

enum class CaseStyle { Camel, Pascal, Snake, Kebab, Dot, Upper };

// On the clean forms of the words from a position: the style and how many words the command used.
std::optional<std::pair<CaseStyle, size_t>> detect_case_style(const std::vector<std::string>& clean, size_t at);
// The symbol and how many words its phrase used; the longest phrase wins, then table order.
std::optional<std::pair<std::string_view, size_t>> match_spoken_symbol(const std::vector<std::string>& clean, size_t at);
std::string capitalize_first(std::string_view word);
std::string apply_code_mode(std::string_view text);

}  // namespace harlum
