#pragma once
// Translation with a language model: one translator conversation for chat models, or line by
// line in the fixed prompt format of "gemmax" translation packs. Streams like a chat.
#include <optional>
#include <string>
#include <string_view>

#include "app/settings.hpp"
#include "base/result.hpp"

namespace harlum {

// The language that translations and the translating packs' prompts aim at.
inline constexpr TextSetting kTranslateTarget{"translate_target", "Spanish"};

class App;

// The sentence a tone adds to the translator's instructions ("" for any other tone).
std::string_view tone_sentence(std::string_view tone);
// The translator's system prompt; an empty source means "the detected language".
std::string translator_prompt(std::string_view source, std::string_view target, std::string_view tone);

Result<std::string> translate_text(App& app, std::string_view request_id, std::string_view model, std::string_view text,
                                   std::string_view target, std::optional<std::string> source,
                                   std::optional<std::string> tone);

}  // namespace harlum
