/*
 * Checks the tokenizer and the embedding calls from outside, against results computed
 * independently of them. The tokenizer half writes a fixture tokenizer.json, has a Node.js script
 * encode the same texts and compares ids and masks one by one. The embedding half installs packs
 * in a temporary home step by step and predicts each vector from the fixture table, so its
 * sections depend on what earlier ones left installed. Sessions can outlive a call, which is why
 * models are swapped only with care. Failures are compared by their exact message.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/json.hpp"
#include "engines/install.hpp"
#include "notes/embed.hpp"
#include "notes/embed_fixtures.hpp"
#include "notes/tokenizer.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::notes;
using namespace harlum::test;

namespace {

// Texts picked for edge cases of the fixture tokenizer. The 120-letter word exceeds
// max_input_chars_per_word (100), and the empty and blank strings leave only what the
// post-processor adds. The 600 repeated words make 800 tokens, since each of the 200 "mat." splits
// into two, so truncation has to act.
std::vector<std::string> tokenizer_cases() {
    std::string long_word(120, 'a');
    std::string many;
    for (int i = 0; i < 600; ++i) many += (i % 3 == 0 ? "cat " : i % 3 == 1 ? "sat " : "mat. ");
    return {"Hello worlds!",
            "Héllo WÖRLD, café naïve résumé",
            "我爱北京 天安门",
            "a,b;c…d «e» x-y z'",
            "the [CLS] cat [MASK] sat[SEP]",
            "unaffable " + long_word + " hello",
            many,
            "a\u00a0b\u2003c\td\ne\u200bx\u0007y",
            "",
            "   ",
            "Apple pie recipe: flour, water; bread & soup!",
            "İstanbul straße ΣΑΣ café 👍🏽 عربي ¿qué? — 「北京」"};
}

// The texts travel in a JSON file, which keeps control characters, line breaks and the empty
// string intact. Failures here are EXPECTs because a function that returns a value cannot use
// ASSERT; unreadable output therefore yields an empty list, and the caller must check the size
// before indexing.
std::vector<Json> reference_ids(const fs::path& tokenizer, const std::vector<std::string>& texts, const fs::path& scratch) {
    Json list = Json::array();
    for (const auto& t : texts) list.push_back(t);
    write_text(scratch / "texts.json", dump(list));
    auto r = run_program({"node", (source_dir() / "tests/notes/reference_tokenize.mjs").string(), setup_cache().string(),
                          tokenizer.string(), (scratch / "texts.json").string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto parsed = parse_json(r.out);
    EXPECT_TRUE(parsed) << r.out;
    return parsed ? std::vector<Json>(parsed->begin(), parsed->end()) : std::vector<Json>{};
}

}  // namespace

// Our reader against the reference implementation of the format, over three configurations.
TEST(Tokenizer, MatchesTheReferenceIds) {
    TempDir scratch;
    struct Config {
        const char* name;
        Json doc;
    };
    // Between them the configurations vary normaliser, post-processor and padding. "Hello worlds!"
    // becomes [CLS], hello or Hello, world, ##s, ! and [SEP], which is 6 ids: the second
    // configuration fills that up to 24 on the right, the third to 8 on the left.
    std::vector<Config> configs = {
        {"template, lower case", fixture_tokenizer(bert_normalizer(), template_processing())},
        {"bert processing, cased, fixed padding",
         fixture_tokenizer(bert_normalizer(false), bert_processing(),
                           Json{{"strategy", Json{{"Fixed", 24}}}, {"direction", "Right"}, {"pad_to_multiple_of", nullptr},
                                {"pad_id", 0}, {"pad_type_id", 0}, {"pad_token", "[PAD]"}})},
        {"no normaliser, padding to a multiple",
         fixture_tokenizer(nullptr, template_processing(),
                           Json{{"strategy", "BatchLongest"}, {"direction", "Left"}, {"pad_to_multiple_of", 8},
                                {"pad_id", 0}, {"pad_type_id", 0}, {"pad_token", "[PAD]"}})},
    };
    auto texts = tokenizer_cases();
    for (const auto& config : configs) {
        SCOPED_TRACE(config.name);
        fs::path file = scratch / "tokenizer.json";
        write_text(file, dump(config.doc));
        auto expected = reference_ids(file, texts, scratch.path());
        ASSERT_EQ(expected.size(), texts.size());
        auto tokenizer = Tokenizer::from_file(file);
        ASSERT_TRUE(tokenizer) << tokenizer.error().message;
        // The fixture documents carry a null truncation section, so the limit has to be set by
        // hand for the 800-token text to be cut.
        tokenizer->set_truncation(kMaxEmbedTokens);
        for (size_t i = 0; i < texts.size(); ++i) {
            SCOPED_TRACE(texts[i].substr(0, 60));
            auto e = tokenizer->encode(texts[i]);
            ASSERT_TRUE(e) << e.error().message;
            EXPECT_EQ(Json(e->ids), expected[i]["ids"]);
            EXPECT_EQ(Json(e->attention_mask), expected[i]["mask"]);
        }
    }
}

TEST(Tokenizer, RefusesWhatItCannotRead) {
    // Swaps one section of an otherwise readable document, so the message can only come from that
    // section. An accepted document gives "loaded", which then shows up in the failed comparison.
    auto with = [](const char* section, Json value) {
        Json doc = fixture_tokenizer(bert_normalizer(), template_processing());
        doc[section] = std::move(value);
        auto t = Tokenizer::from_json(dump(doc));
        return t ? std::string("loaded") : t.error().message;
    };
    EXPECT_EQ(with("normalizer", Json{{"type", "NFKC"}}), "tokenizer.json: normalizer type NFKC is not supported");
    EXPECT_EQ(with("pre_tokenizer", Json{{"type", "ByteLevel"}}), "tokenizer.json: pre_tokenizer type ByteLevel is not supported");
    EXPECT_EQ(with("model", Json{{"type", "BPE"}}), "tokenizer.json: model type BPE is not supported");
    EXPECT_EQ(with("post_processor", Json{{"type", "RobertaProcessing"}}),
              "tokenizer.json: post_processor type RobertaProcessing is not supported");
    EXPECT_FALSE(Tokenizer::from_json("{not json"));

    // An unknown token absent from the vocabulary does not stop loading; it matters once a word
    // needs it. "zzzz" does, because "z" is in the vocabulary but "##z" is not.
    Json doc = fixture_tokenizer(bert_normalizer(), template_processing());
    doc["model"]["unk_token"] = "[NOPE]";
    auto t = Tokenizer::from_json(dump(doc));
    ASSERT_TRUE(t);
    auto e = t->encode("zzzz");
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message, "tokenizer.json: the unknown token [NOPE] is missing from the vocabulary");
}

// The real runtime on models made here: pooling, shapes, inputs, pack layout and truncation.
TEST(Embeddings, RunFixtureModelsOnTheRealRuntime) {
    TempHome home;
    TestApp t;
    EXPECT_EQ(default_embed_model(t.app()), "apple");
    install_embed_pack("model.embed-bge-small", "masked-sum");
    EXPECT_EQ(default_embed_model(t.app()), "apple");  // no engine pack yet
    auto missing = embed_with_onnx("model.embed-bge-small", {"hello"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "ONNX Runtime not found; install the speech engine pack first");
    install_onnx_engine();
    EXPECT_EQ(default_embed_model(t.app()), "model.embed-bge-small");

    // Masked sum of the table rows of [CLS] hello world [SEP] (ids 2, 5, 6, 3), then unit length.
    auto v = compute_embeddings(t.app(), "model.embed-bge-small", {"Hello world", ""});
    ASSERT_TRUE(v) << v.error().message;
    // The empty text must still get a vector of its own, so that results stay aligned with the
    // inputs.
    ASSERT_EQ(v->size(), 2u);
    // For j = 0 the rows give -2 - 3 + 4 + 5 = 4, and all four sums are 4, -6, 6, -4. Their
    // squares add up to 104, so the first component expected is 4 / sqrt(104), about 0.392.
    std::vector<float> want(4);
    float sum = 0;
    for (int j = 0; j < 4; ++j) {
        want[j] = table_value(2, j) + table_value(5, j) + table_value(6, j) + table_value(3, j);
        sum += want[j] * want[j];
    }
    for (int j = 0; j < 4; ++j) EXPECT_FLOAT_EQ((*v)[0][j], want[j] / std::sqrt(sum));

    // A text far beyond 512 tokens gives the vector of its first 510 words.
    std::string words, first;
    // Each "cat" is one token. After i = 509 the string holds 510 words, and [CLS] and [SEP] bring
    // that to 512.
    for (int i = 0; i < 700; ++i) {
        words += "cat ";
        if (i == 509) first = words;
    }
    auto cut = compute_embeddings(t.app(), "model.embed-bge-small", {words, first});
    ASSERT_TRUE(cut) << cut.error().message;
    EXPECT_EQ((*cut)[0], (*cut)[1]);

    // [1, n, w]: the first token's row ([CLS], type id 0); a model without token_type_ids.
    install_embed_pack("model.embed-arctic-xs", "first-token");
    for (const char* kind : {"first-token", "no-type"}) {
        SCOPED_TRACE(kind);
        // Both kinds are written to the same model.onnx, so a session kept from the previous kind
        // could answer for the new one.
        drop_embedding_sessions();
        install_embed_pack("model.embed-arctic-xs", kind);
        auto f = embed_with_onnx("model.embed-arctic-xs", {"cat sat"});
        ASSERT_TRUE(f) << f.error().message;
        // The text plays no part here: row 2 is -2, 1, 4, -4 before scaling. Scaling it with
        // normalize_vector itself is what allows the exact comparison below.
        std::vector<float> row = {table_value(2, 0), table_value(2, 1), table_value(2, 2), table_value(2, 3)};
        normalize_vector(row);
        EXPECT_EQ((*f)[0], row);
    }

    // model_int8.onnx wins over model.onnx; broken outputs fail without reading past them.
    struct Case {
        const char* kind;
        const char* error;
    };
    // The working model.onnx from the loop above stays beside the new file, so these errors can
    // appear only if model_int8.onnx was chosen. The "empty" kind has zero tokens in its output,
    // hence no first row to take.
    for (const auto& c : {Case{"empty", "unexpected embedding output shape [1, 0, 4]"},
                          Case{"float16", "unexpected embedding output type float16"}}) {
        SCOPED_TRACE(c.kind);
        install_embed_pack("model.embed-arctic-xs", c.kind, "model_int8.onnx");
        auto r = embed_with_onnx("model.embed-arctic-xs", {"hello"});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.error);
    }
    // Succeeds although the pack still holds the float16 model: with no texts there is no output
    // to reject.
    auto none = embed_with_onnx("model.embed-arctic-xs", {});
    ASSERT_TRUE(none) << none.error().message;
    EXPECT_TRUE(none->empty());

    // The capital letter matters: "Apple" is looked up as a pack id, unlike the built-in "apple".
    auto apple = compute_embeddings(t.app(), "Apple", {"x"});
    ASSERT_FALSE(apple);
    EXPECT_EQ(apple.error().message, "no ONNX model in pack Apple");
    // The float16 model is still in place, so the missing tokenizer has to be reported ahead of
    // the output type.
    fs::remove(pack_dir("model.embed-arctic-xs") / "content/tokenizer.json");
    auto no_tok = embed_with_onnx("model.embed-arctic-xs", {"x"});
    ASSERT_FALSE(no_tok);
    EXPECT_EQ(no_tok.error().message, "tokenizer.json missing in pack model.embed-arctic-xs");

    // Removing the pack lets go of its session: the next call sees the files are gone.
    ASSERT_TRUE(remove_pack("model.embed-bge-small"));
    auto gone = embed_with_onnx("model.embed-bge-small", {"x"});
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message, "no ONNX model in pack model.embed-bge-small");
}

// The direct call and the embed_texts command must end in the same error when the test app has no
// embedder to offer.
TEST(Embeddings, SystemEmbedderReachesTheHelper) {
    TempHome home;
    TestApp t;
    auto r = compute_embeddings(t.app(), "apple", {"hello"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, kNoEmbedder);
    auto command = t.call("embed_texts", Json{{"texts", Json::array({"hello"})}});
    ASSERT_FALSE(command);
    EXPECT_EQ(command.error().message, kNoEmbedder);

    // A zero vector has length 0, and dividing by it would give NaN, which compares unequal even
    // to itself. It must come back unchanged, and an empty vector must be accepted too.
    std::vector<float> zeros(3, 0.0f), empty;
    normalize_vector(zeros);
    normalize_vector(empty);
    EXPECT_EQ(zeros, std::vector<float>(3, 0.0f));
    EXPECT_TRUE(empty.empty());
}
