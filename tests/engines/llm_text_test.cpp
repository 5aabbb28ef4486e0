// Pure text rules of the language-model features: target-language detection, the "gemmax"
// prompt rewrite, reasoning blocks, translator prompts, the engine log tail and GGUF discovery.
#include <gtest/gtest.h>

#include "engines/chat.hpp"
#include "engines/llama_server.hpp"
#include "engines/prompt_style.hpp"
#include "engines/translate.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

TEST(DetectTargetLanguage, PatternsAndFallback) {
    struct Case {
        const char* text;
        std::optional<std::string> want;
    };
    // The last target named wins: "to French" loses to the later "in English", and swapping the
    // two arrow phrases swaps the result, whichever arrow is used. A bare language name is the
    // fallback, which works for "german" but not for "english".
    const Case cases[] = {
        {"Translate from German to French. Reply in English only.", "English"},
        {"Please translate into Japanese", "Japanese"},
        {"german text follows", "German"},
        {"english text follows", std::nullopt},
        {"target: Korean", "Korean"},
        {"de->Polish, then fr \u2192 Czech", "Czech"},
        {"fr \u2192 Czech, then de->Polish", "Polish"},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(detect_target_language(c.text), c.want);
    }
}

TEST(PackPromptStyle, GemmaxRewritesOtherModelsPass) {
    Json conversation = Json::array({Json{{"role", "system"}, {"content", "Translate to Polish"}},
                                     Json{{"role", "user"}, {"content", "  Good morning "}}});
    // "Spanish" is only the default: the system message names Polish, and that decides. The system
    // message is then dropped, its language having moved into the single user message, and the
    // spaces around the text are trimmed.
    auto rewritten = apply_pack_prompt_style("model.gemmax2-2b", conversation, "Spanish");
    ASSERT_EQ(rewritten.size(), 1u);
    EXPECT_EQ(rewritten[0]["role"], "user");
    EXPECT_EQ(rewritten[0]["content"], "Translate this to Polish:\nGood morning\nPolish:");

    // Already in the model's format: unchanged.
    Json line = Json::array({Json{{"role", "user"}, {"content", "Translate this to German:\nHi\nGerman:"}}});
    EXPECT_EQ(apply_pack_prompt_style("model.gemmax2-2b", line, "Spanish"), line);
    // No language named anywhere: the default target.
    Json plain = Json::array({Json{{"role", "user"}, {"content", "Bonjour"}}});
    EXPECT_EQ(apply_pack_prompt_style("model.gemmax2-2b", plain, "Spanish")[0]["content"],
              "Translate this to Spanish:\nBonjour\nSpanish:");
    // For other models, known or not, the conversation comes back exactly as it was, with the
    // system message and the outer spaces.
    EXPECT_EQ(apply_pack_prompt_style("model.qwen35-2b", conversation, "Spanish"), conversation);
    EXPECT_EQ(apply_pack_prompt_style("model.unknown", conversation, "Spanish"), conversation);
}

TEST(StripThinkBlock, Cases) {
    EXPECT_EQ(strip_think_block("<think>plan</think> Answer"), "Answer");
    // Only the block itself is cut out, so the space on either side of it stays and leaves two in
    // the middle. Trimming applies to the ends of the result.
    EXPECT_EQ(strip_think_block("Before <think>x</think> after "), "Before  after");
    // A closing tag without an opening one before it is ordinary text, and so is a pair in the
    // wrong order, as in the next case.
    EXPECT_EQ(strip_think_block("  Answer </think>"), "Answer </think>");
    EXPECT_EQ(strip_think_block("</think> a <think>"), "</think> a <think>");
}

TEST(TranslatorPrompt, ToneSentences) {
    // An empty source language is worded as "the detected language", and the tone sentence goes
    // between the formatting rule and the final instruction.
    EXPECT_EQ(translator_prompt("", "Spanish", "formal"),
              "You are a professional translator. Translate the user's text from the detected language into Spanish. "
              "Preserve formatting and line breaks. Use a formal register: address the reader politely (Sie, vous, usted) "
              "and keep the wording professional. Output only the translation with no commentary.");
    // Tones are compared exactly.
    EXPECT_EQ(translator_prompt("German", "French", "Formal"),
              "You are a professional translator. Translate the user's text from German into French. "
              "Preserve formatting and line breaks. Output only the translation with no commentary.");
}

TEST(EngineLogTail, LastThreeNonBlankLines) {
    TempDir dir;
    write_text(dir / "a.log", "load: ok\n\nerror: out of memory\nexit\n");
    // The blank line is skipped before counting, so all three remaining lines fit. In the next log
    // there are four, and the first, "1", falls away.
    EXPECT_EQ(engine_log_tail(dir / "a.log"), "Engine log: load: ok | error: out of memory | exit");
    write_text(dir / "b.log", "1\n2\n3\n4\n");
    EXPECT_EQ(engine_log_tail(dir / "b.log"), "Engine log: 2 | 3 | 4");
    write_text(dir / "c.log", "\n  \n");
    // Lines of spaces count as blank. With nothing left, the result is empty, without the "Engine
    // log: " prefix, just as for a missing file.
    EXPECT_EQ(engine_log_tail(dir / "c.log"), "");
    EXPECT_EQ(engine_log_tail(dir / "missing.log"), "");
    write_text(dir / "d.log", std::string(500, 'x'));
    // The limit of 400 characters applies to the log text; the prefix is added on top.
    EXPECT_EQ(engine_log_tail(dir / "d.log"), "Engine log: " + std::string(400, 'x'));
}

TEST(FindGgufFiles, ExtensionIsCaseSensitiveAndDepthLimited) {
    TempDir dir;
    write_text(dir / "a/model.gguf", "");
    write_text(dir / "UPPER.GGUF", "");
    // Four folders below the start is still searched, and five, as in the next line, is not. The
    // files are empty, so the name alone decides.
    write_text(dir / "1/2/3/4/deep.gguf", "");
    write_text(dir / "1/2/3/4/5/too-deep.gguf", "");
    std::vector<std::string> names;
    for (const auto& p : find_gguf_files(dir.path())) names.push_back(p.filename().string());
    // A folder walk has no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"deep.gguf", "model.gguf"}));
}
