/*
 * Checks which models are advised for a machine, by giving hardware_advice made-up facts about
 * one. The advise helper combines those facts with the shipped catalogue and a pretended set of
 * installed packs, and the other helpers pick a capability's group, its ids or its recommendation
 * out of the answer. Expected ids and sizes therefore follow the catalogue and change with it. One
 * test goes through the application's command instead and sees the real computer.
 */
#include <gtest/gtest.h>

#include "engines/catalogue.hpp"
#include "engines/hardware_advice.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

namespace {

// Unsigned 64-bit, because the sizes below, up to 100 * GiB, do not fit in 32 bits.
constexpr std::uint64_t GiB = 1ull << 30;

// The chip name and the four cores are fixed and reappear in the expected hardware record.
// Installed packs are given by id alone; nothing has to be on disk.
Json advise(const char* arch, std::uint64_t memory, std::uint64_t free_bytes = 100 * GiB, std::set<std::string> installed = {}) {
    MachineFacts facts{hardware_record(arch, memory), "Test CPU", 4, free_bytes};
    return hardware_advice(facts, *load_catalog(), [&](const std::string& id) { return installed.contains(id); });
}

// Returns a reference into the advice, so the caller must keep that Json in a variable. A missing
// capability throws with its name, which fails the test instead of reading a group that is not
// there.
const Json& group(const Json& advice, const std::string& cap) {
    for (const auto& g : advice["groups"])
        if (g["capability"] == cap) return g;
    throw std::runtime_error("no group " + cap);
}

// Keeps the order of the list, so comparisons with the result check order too.
std::vector<std::string> ids(const Json& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e["id"]);
    return out;
}

// No recommendation, sent as null, becomes an empty string, which matches no pack id.
std::string recommended(const Json& advice, const std::string& cap) {
    const Json& r = group(advice, cap)["recommended"];
    return r.is_null() ? "" : r["id"].get<std::string>();
}

}  // namespace

TEST(HardwareAdvice, EightGigabyteTierB) {
    Json a = advise("aarch64", 8 * GiB);
    // A quarter of the memory: 8 GB is 8192 MB, and 8192 / 4 = 2048.
    EXPECT_EQ(a["comfortable_ceiling_mb"], 2048);
    std::vector<std::string> caps;
    for (const auto& g : a["groups"]) caps.push_back(g["capability"]);
    EXPECT_EQ(caps, (std::vector<std::string>{"dictation", "tts", "chat", "translate", "vision", "photo"}));
    const Json& chat = group(a, "chat");
    EXPECT_EQ(ids(chat["comfortable"]), (std::vector<std::string>{"model.qwen35-0.8b", "model.lfm25-1.2b", "model.qwen35-2b"}));
    // Compared as a whole, so the list holds this one model and no further fields. Its 2614 MB are
    // above the ceiling of 2048, but the reason given to the user is the memory it needs.
    EXPECT_EQ(chat["too_big"], Json::array({{{"id", "model.qwen35-4b"}, {"label", "Qwen 3.5 large"}, {"size_mb", 2614},
                                             {"why", "needs about 16 GB of memory"}}}));
    EXPECT_EQ(chat["recommended"], (Json{{"id", "model.qwen35-2b"}, {"label", "Qwen 3.5"}, {"size_mb", 1222}, {"installed", false}}));
    // model.qwen35-4b was in the chat group as well: a pack is listed under each capability it
    // serves.
    EXPECT_EQ(ids(group(a, "translate")["too_big"]), (std::vector<std::string>{"model.translategemma-4b", "model.qwen35-4b"}));
    EXPECT_EQ(recommended(a, "translate"), "model.qwen35-2b");
    EXPECT_EQ(recommended(a, "dictation"), "model.parakeet-v2");
    EXPECT_TRUE(a["summary"].get<std::string>().starts_with("8 GB of memory. Everything built in runs instantly"));
    EXPECT_EQ(a["notes"].size(), 2u);
}

TEST(HardwareAdvice, SixteenGigabyteTierC) {
    Json a = advise("aarch64", 16 * GiB, 100 * GiB, {"model.qwen35-4b", "model.denoiser"});
    for (const auto& g : a["groups"]) EXPECT_TRUE(g["too_big"].empty()) << g["capability"];
    // The flag comes from the pretended set handed to advise.
    EXPECT_EQ(group(a, "chat")["recommended"]["installed"], true);
    EXPECT_EQ(recommended(a, "chat"), "model.qwen35-4b");
    EXPECT_EQ(recommended(a, "translate"), "model.translategemma-4b");
    EXPECT_EQ(recommended(a, "vision"), "model.qwen3-vl-2b");
    EXPECT_EQ(recommended(a, "photo"), "model.upscale");
    EXPECT_EQ(recommended(a, "tts"), "model.piper-lessac");
    auto dictation = ids(group(a, "dictation")["comfortable"]);
    EXPECT_NE(std::find(dictation.begin(), dictation.end(), "model.parakeet-v2"), dictation.end());
    // The installed packs' sizes added up: 2614 MB for model.qwen35-4b, which leaves 1 for
    // model.denoiser. The first serves both chat and translation but is counted once.
    EXPECT_EQ(a["disk"]["packs_mb"], 2615);
    EXPECT_EQ(a["summary"], "16 GB of memory. Every model in the catalog runs on this computer, including the largest.");
}

TEST(HardwareAdvice, SmallMachinesAndLinuxWording) {
    Json tiny = advise("aarch64", 2 * GiB);
    // A quarter of 2048 MB would be 512, so the share seen at 8 GB does not hold for a machine
    // this small.
    EXPECT_EQ(tiny["comfortable_ceiling_mb"], 600);
    EXPECT_EQ(ids(group(tiny, "chat")["comfortable"]), std::vector<std::string>{"model.qwen35-0.8b"});
    EXPECT_EQ(ids(group(tiny, "chat")["slow"]), (std::vector<std::string>{"model.lfm25-1.2b", "model.qwen35-2b"}));
    EXPECT_EQ(group(tiny, "chat")["slow"][0]["why"], "loads, but leaves little room for anything else");
    // This model is in the slow list just above, not the comfortable one: a recommendation may be
    // a model that leaves little room.
    EXPECT_EQ(recommended(tiny, "chat"), "model.qwen35-2b");

    // Other processors are rated by their memory as well.
    Json pc = advise("x86_64", 23 * GiB, 0);
    EXPECT_EQ(pc["hardware"], (Json{{"chip", "Test CPU"}, {"memory_gb", 23}, {"cores", 4}, {"tier", "C"}, {"apple_silicon", false}}));
    // The 16 GB aarch64 machine is told that every model runs; here the same tier C only promises
    // that they load, and warns of slowness.
    EXPECT_EQ(pc["summary"], "23 GB of memory. Every model in the catalog loads on this computer, including the largest; downloaded "
                             "models run on the processor, so expect the larger ones to be slow.");
    // Caused by the 0 free bytes passed in; it is looked for as the last note.
    EXPECT_EQ(pc["notes"].back(), "Only 0.0 GB of disk is free. Large models need room to download and unpack.");
    for (const auto& g : pc["groups"]) EXPECT_TRUE(g["too_big"].empty()) << g["capability"];
    auto chat = ids(group(pc, "chat")["comfortable"]);
    EXPECT_NE(std::find(chat.begin(), chat.end(), "model.lfm25-1.2b"), chat.end());
    EXPECT_EQ(recommended(pc, "chat"), "model.qwen35-4b");
    EXPECT_EQ(recommended(pc, "dictation"), "model.parakeet-v2");

    // Same memory as the first test on another processor: the tier and the recommended chat and
    // dictation models are the same.
    Json laptop = advise("x86_64", 8 * GiB);
    EXPECT_EQ(laptop["hardware"]["tier"], "B");
    EXPECT_EQ(group(laptop, "chat")["too_big"][0]["why"], "needs about 16 GB of memory");
    EXPECT_EQ(recommended(laptop, "chat"), "model.qwen35-2b");
    EXPECT_EQ(recommended(laptop, "dictation"), "model.parakeet-v2");
    EXPECT_TRUE(laptop["summary"].get<std::string>().ends_with("need about 16 GB and will not load here."));
}

// The numbers depend on the computer running the test, so only what should hold on any of them is
// checked.
TEST(HardwareAdvice, CommandAnswersForThisMachine) {
    TempHome home;
    TestApp t;
    auto r = t.call("hardware_advice");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)["groups"].size(), 6u);
    EXPECT_FALSE((*r)["hardware"]["chip"].get<std::string>().empty());
    EXPECT_GT((*r)["hardware"]["cores"].get<int>(), 0);
    EXPECT_GT((*r)["disk"]["free_bytes"].get<std::uint64_t>(), 0u);
    EXPECT_EQ((*r)["summary"].get<std::string>().find("Mac"), std::string::npos);
}

// MLX needs Apple silicon under macOS: on this system its packs are never offered as running
// here, whatever the memory or the processor.
TEST(HardwareAdvice, MlxPacksAreNeverAdvised) {
    // 64 GB is well above the 16 at which no model is too big, so memory cannot be what keeps
    // these packs out. The catalogue does hold packs with such ids.
    for (const char* arch : {"aarch64", "x86_64"})
        for (std::uint64_t memory : {8 * GiB, 64 * GiB}) {
            Json a = advise(arch, memory);
            for (const auto& g : a["groups"]) {
                // The too_big list counts as well: naming a pack there would suggest that more
                // memory is all it lacks.
                for (const char* list : {"comfortable", "slow", "too_big"})
                    for (const auto& id : ids(g[list])) EXPECT_FALSE(id.starts_with("mlx.")) << arch << " " << list << " " << id;
                EXPECT_FALSE(recommended(a, g["capability"]).starts_with("mlx.")) << arch;
            }
            // The checks above would also pass on empty lists, so this makes sure the group still
            // offers something.
            EXPECT_FALSE(ids(group(a, "tts")["comfortable"]).empty()) << "the voice models stay listed";
        }
}
