/*
 * Pins the shipped pack catalogue entry by entry, then the rules for reading one. The first two
 * tests use load_catalog and find_pack on the shipped data; the parsing test feeds parse_catalog
 * small JSON texts, so it does not depend on what ships. The last test asks the application for
 * list_packs, where each pack comes back joined with its install state and with whether this
 * machine's tier is enough for it. Adding, removing or moving a pack means updating the id list
 * and tallies, and the size and index used in the last test.
 */
#include <gtest/gtest.h>

#include <map>

#include "app/caps.hpp"
#include "engines/install.hpp"
#include "engines/catalogue.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

TEST(Catalogue, ShippedCatalogueHasEveryPackInOrder) {
    // Order counts as well as names, because whole vectors are compared: a pack inserted in the
    // middle of the catalogue needs its id at the same place here.
    const std::vector<std::string> ids = {
        "engine.llama", "engine.sherpa", "model.moonshine-tiny", "model.moonshine-base", "model.parakeet-110m",
        "model.parakeet-v3", "model.parakeet-v2", "model.whisper-base", "model.whisper-turbo", "model.sensevoice",
        "model.gigaam-ru", "model.canary-180m", "model.dolphin-base", "model.omnilingual-300m", "model.pyannote-seg",
        "model.speaker-embed", "model.kitten-nano", "model.piper-lessac", "model.piper-alba", "model.piper-libritts",
        "model.kokoro-en", "model.kokoro-multi", "model.supertonic", "model.pocket-tts", "model.qwen35-0.8b",
        "model.lfm25-1.2b", "model.qwen35-2b", "model.qwen35-4b", "model.gemmax2-2b", "model.translategemma-4b",
        "model.embed-bge-small", "model.embed-arctic-xs", "model.denoiser", "model.vocal-separation", "mlx.parakeet-v3",
        "mlx.whisper-turbo", "mlx.voxtral-realtime", "mlx.qwen3-asr", "mlx.cohere-transcribe", "mlx.moss-diarize",
        "mlx.kokoro", "mlx.chatterbox", "sidecar.stt-mlx", "sidecar.tts-mlx", "model.smolvlm-500m",
        "model.lfm25-vl-1.6b", "model.qwen3-vl-2b", "model.slimsam", "model.lama", "model.depth-small", "model.upscale",
        "model.kws-en"};
    auto packs = load_catalog();
    std::vector<std::string> got;
    std::map<std::string, int> kinds, archives, tiers;
    std::vector<std::string> groups;
    int empty_url = 0, with_args = 0, prestaged = 0;
    // Rules that hold for each pack are checked inside the loop and name its id on failure; the
    // rest is tallied and compared afterwards.
    for (const auto& p : *packs) {
        got.push_back(p.id);
        ++kinds[p.kind];
        ++archives[p.archive];
        ++tiers[p.tier_min];
        // Only the first sighting of a group is kept, so the list ends up in order of first
        // appearance even if a group's packs are not adjacent.
        if (groups.empty() || std::find(groups.begin(), groups.end(), p.group) == groups.end()) groups.push_back(p.group);
        // A bool adds 0 or 1, so these three sums count packs.
        empty_url += p.url.empty();
        with_args += !p.args.empty();
        prestaged += p.prestage;
        // The checksum is optional, and no shipped pack carries one; adding one to the catalogue
        // fails here.
        EXPECT_FALSE(p.sha256) << p.id;
        EXPECT_EQ(p.description.find("Mac"), std::string::npos) << p.id;
        EXPECT_EQ(p.description.find("Metal"), std::string::npos) << p.id;
        EXPECT_EQ(p.description.find("Apple GPU"), std::string::npos) << p.id;
        if (p.kind == "mlx") { EXPECT_FALSE(p.repo.empty()) << p.id; }
    }
    EXPECT_EQ(got, ids);
    // Each of the three tallies has to account for all 52 packs: 2 + 40 + 8 + 2 by kind, 35 + 17
    // by archive, 32 + 13 + 7 by tier.
    EXPECT_EQ(kinds, (std::map<std::string, int>{{"engine", 2}, {"model", 40}, {"mlx", 8}, {"sidecar", 2}}));
    EXPECT_EQ(archives, (std::map<std::string, int>{{"tar", 35}, {"file", 17}}));  // the 8 "mlx" read as tar
    EXPECT_EQ(tiers, (std::map<std::string, int>{{"A", 32}, {"B", 13}, {"C", 7}}));
    EXPECT_EQ(groups, (std::vector<std::string>{"Engines", "Speech to text", "Speaker labels", "Voices", "Language",
                                                "Translation", "Search", "Audio tools", "MLX (GPU, advanced)", "Vision",
                                                "Photo tools", "Wake word"}));
    EXPECT_EQ(empty_url, 16);
    EXPECT_EQ(with_args, 21);
    EXPECT_EQ(prestaged, 2);

    auto sherpa = find_pack("engine.sherpa");
    ASSERT_TRUE(sherpa);
    EXPECT_EQ(sherpa->url,
              "https://github.com/k2-fsa/sherpa-onnx/releases/download/v1.13.7/sherpa-onnx-v1.13.7-linux-x64-shared.tar.bz2");
    EXPECT_EQ(find_pack("engine.llama")->url,
              "https://github.com/ggml-org/llama.cpp/releases/download/b10816/llama-b10816-bin-ubuntu-x64.tar.gz");
    // Only the last argument is looked at, so the keywords must stay at the end of the list.
    EXPECT_TRUE(find_pack("model.kws-en")->args.back().starts_with("keywords="));
    EXPECT_EQ(find_pack("model.whisper-base")->langs.size(), 49u);
}

// Ids are matched as written: neither a different case nor a leading space is forgiven, and an
// empty id finds nothing.
TEST(Catalogue, FindPackMatchesExactly) {
    EXPECT_TRUE(find_pack("engine.sherpa"));
    EXPECT_FALSE(find_pack("ENGINE.SHERPA"));
    EXPECT_FALSE(find_pack(" engine.sherpa"));
    EXPECT_FALSE(find_pack(""));
}

TEST(Catalogue, ParsingDefaultsAndErrors) {
    // Unknown fields, "future" at the top and "extra" in the pack, are ignored rather than
    // refused. The optional fields left out here take the defaults checked below.
    auto ok = parse_catalog(R"({"version": 2, "future": 1, "packs": [
        {"id": "model.x", "kind": "model", "label": "X", "description": "d", "size_mb": 3, "url": "", "extra": true}]})");
    ASSERT_TRUE(ok) << ok.error().message;
    const Pack& p = ok->front();
    EXPECT_EQ(p.tier_min, "A");
    EXPECT_EQ(p.archive, "tar");
    EXPECT_FALSE(p.engine);
    EXPECT_FALSE(p.prestage);

    // In order: an id given twice in one object, no size_mb, a negative size, a file entry with a
    // url but no name, a catalogue without its version, and JSON that is cut short. One bad pack
    // refuses the whole catalogue.
    const char* bad[] = {
        R"({"version": 2, "packs": [{"id": "a", "id": "b", "kind": "model", "label": "X", "description": "d", "size_mb": 3, "url": ""}]})",
        R"({"version": 2, "packs": [{"id": "a", "kind": "model", "label": "X", "description": "d", "url": ""}]})",
        R"({"version": 2, "packs": [{"id": "a", "kind": "model", "label": "X", "description": "d", "size_mb": -1, "url": ""}]})",
        R"({"version": 2, "packs": [{"id": "a", "kind": "model", "label": "X", "description": "d", "size_mb": 1, "url": "", "files": [{"url": "u"}]}]})",
        R"({"packs": []})",
        R"({"version": 2, "packs": [)",
    };
    for (const char* text : bad) EXPECT_FALSE(parse_catalog(text)) << text;
}

// Whatever is not exactly "A" or "B" ranks 2, the same as "C". A misspelt minimum tier therefore
// asks for the largest machine instead of letting the pack through everywhere.
TEST(Catalogue, TierRank) {
    EXPECT_EQ(tier_rank("A"), 0);
    EXPECT_EQ(tier_rank("B"), 1);
    for (const char* t : {"C", "", "AB", "a"}) EXPECT_EQ(tier_rank(t), 2) << t;
}

TEST(Catalogue, ListPacksMergesInstallState) {
    // Declared before the application, so it is destroyed after it.
    TempHome home;
    TestApp t;
    // Writes the in-progress set directly, so one pack counts as downloading without any download
    // being started.
    install_state(t.app()).installing.replace({"engine.sherpa"});
    auto r = t.call("list_packs");
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->size(), 52u);
    const Json& first = (*r)[0];
    std::vector<std::string> keys;
    // The expected keys are not alphabetical, so this also holds the order in which fields are
    // written: the pack's own twenty first, then the five that describe it on this machine.
    for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "label", "description", "capabilities", "tier_min", "size_mb",
                                              "url", "sha256", "archive", "license", "engine", "args", "prestage", "files",
                                              "repo", "experimental", "group", "prompt", "langs", "installed",
                                              "downloading", "path", "fits_tier", "available"}));
    // A missing optional value is sent as null and a missing file list as an empty array, so the
    // keys are there either way.
    EXPECT_TRUE(first["sha256"].is_null());
    EXPECT_TRUE(first["engine"].is_null());
    EXPECT_EQ(first["files"], Json::array());
    // Taken from the real machine, so the expected fits_tier is worked out and not fixed: on a
    // tier B machine, rank 1, packs of tier A and B fit and those of tier C, rank 2, do not.
    const int machine = tier_rank(detect_hardware().tier);
    for (const auto& item : *r) {
        auto id = item["id"].get<std::string>();
        EXPECT_FALSE(item["installed"].get<bool>()) << id;
        EXPECT_EQ(item["downloading"].get<bool>(), id == "engine.sherpa") << id;
        // The path is filled in for packs that are not installed too.
        EXPECT_TRUE(item["path"].get<std::string>().ends_with("/packs/" + id)) << id;
        // The machine's tier comes from its memory.
        EXPECT_EQ(item["fits_tier"].get<bool>(), machine >= tier_rank(item["tier_min"].get<std::string>())) << id;
    }
    // Counting from zero, 30 is the place of model.embed-bge-small in the id list above; a pack
    // added before it moves this index.
    EXPECT_EQ((*r)[30]["files"][0], (Json{{"url", "https://huggingface.co/Qdrant/bge-small-en-v1.5-onnx-Q/resolve/main/model_optimized.onnx"},
                                          {"name", "model_optimized.onnx"}}));
}
