#pragma once
// Embedding fixtures: a small BERT-style tokenizer.json, tiny ONNX models made at test time by
// tests/support/make_embed_model.py (python3-onnx), and the speech engine pack with the real
// ONNX Runtime library, laid out as installed packs.
#include <string>
#include <vector>

#include "base/json.hpp"
#include "engines/packs.hpp"
#include "support/support.hpp"

namespace harlum::test {

inline const std::vector<std::string>& fixture_vocab() {
    static const std::vector<std::string> v = {
        "[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]", "hello", "world", "!", "##s", "a", "b", "c", "d", "e", ",", ";",
        "…", "«", "»", "我", "爱", "北", "京", "un", "##aff", "##able", "the", "cat", "sat", "on", "mat", ".", "cafe",
        "naive", "resume", "apple", "pie", "recipe", "garden", "tomato", "##es", "water", "train", "ticket", "berlin",
        "paris", "##ing", "go", "word", "-", "'", "Hello", "World", "café", "x", "y", "z", "notes", "meeting", "budget",
        "plan", "soup", "bread", "flour"};
    return v;
}

// A tokenizer with the given sections; the vocabulary and added tokens are the fixture's.
inline Json fixture_tokenizer(Json normalizer, Json post_processor, Json padding = nullptr) {
    Json vocab = Json::object();
    const auto& v = fixture_vocab();
    for (size_t i = 0; i < v.size(); ++i) vocab[v[i]] = i;
    Json added = Json::array();
    for (int i = 0; i < 5; ++i)
        added.push_back(Json{{"id", i}, {"content", v[i]}, {"single_word", false}, {"lstrip", i == 4}, {"rstrip", false},
                             {"normalized", false}, {"special", true}});
    return Json{{"version", "1.0"},
                {"truncation", nullptr},
                {"padding", padding},
                {"added_tokens", added},
                {"normalizer", normalizer},
                {"pre_tokenizer", Json{{"type", "BertPreTokenizer"}}},
                {"post_processor", post_processor},
                {"decoder", nullptr},
                {"model", Json{{"type", "WordPiece"},
                               {"unk_token", "[UNK]"},
                               {"continuing_subword_prefix", "##"},
                               {"max_input_chars_per_word", 100},
                               {"vocab", vocab}}}};
}

inline Json bert_normalizer(bool lowercase = true) {
    return Json{{"type", "BertNormalizer"}, {"clean_text", true}, {"handle_chinese_chars", true}, {"strip_accents", nullptr},
                {"lowercase", lowercase}};
}
inline Json template_processing() {
    auto special = [](const char* id, int n) { return Json{{"id", id}, {"ids", Json::array({n})}, {"tokens", Json::array({id})}}; };
    return Json{{"type", "TemplateProcessing"},
                {"single", Json::array({Json{{"SpecialToken", Json{{"id", "[CLS]"}, {"type_id", 0}}}},
                                        Json{{"Sequence", Json{{"id", "A"}, {"type_id", 0}}}},
                                        Json{{"SpecialToken", Json{{"id", "[SEP]"}, {"type_id", 0}}}}})},
                {"pair", Json::array()},
                {"special_tokens", Json{{"[CLS]", special("[CLS]", 2)}, {"[SEP]", special("[SEP]", 3)}}}};
}
inline Json bert_processing() { return Json{{"type", "BertProcessing"}, {"sep", Json::array({"[SEP]", 3})}, {"cls", Json::array({"[CLS]", 2})}}; }

// The fixture model's table row of token t (see make_embed_model.py).
inline float table_value(int t, int j) { return static_cast<float>(((t * 7 + j * 3) % 11) - 5); }

// Writes a model of `kind` at `out` (python3-onnx); fails the test when it cannot.
inline void make_embed_model(const std::string& kind, const fs::path& out) {
    fs::create_directories(out.parent_path());
    auto r = run_program({"/usr/bin/python3", (source_dir() / "tests/support/make_embed_model.py").string(), kind, out.string(),
                          std::to_string(fixture_vocab().size())});
    if (r.exit_code != 0) ADD_FAILURE() << "make_embed_model.py " << kind << ": " << r.err;
}

// The speech engine pack with the real runtime library, as installed.
inline void install_onnx_engine() {
    fs::path lib = pack_dir("engine.sherpa") / "sherpa-onnx/lib/libonnxruntime.so.1";
    fs::create_directories(lib.parent_path());
    fs::copy_file(setup_cache() / "onnxruntime/lib/libonnxruntime.so.1", lib, fs::copy_options::overwrite_existing);
    for (const char* name : {"sherpa-onnx-offline", "sherpa-onnx-offline-tts", "sherpa-onnx-vad-microphone"})
        write_text(pack_dir("engine.sherpa") / "sherpa-onnx/bin" / name, "");
    (void)write_install_marker(pack_dir("engine.sherpa"));
}

// An embedding pack with a fixture model of `kind` and the template tokenizer.
inline void install_embed_pack(const std::string& id, const std::string& kind, const std::string& model_name = "model.onnx") {
    fs::path dir = pack_dir(id) / "content";
    make_embed_model(kind, dir / "onnx" / model_name);
    write_text(dir / "tokenizer.json", dump(fixture_tokenizer(bert_normalizer(), template_processing())));
    (void)write_install_marker(pack_dir(id));
}

}  // namespace harlum::test
