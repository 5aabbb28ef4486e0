/*
 * Builds the hardware advice as JSON: what this machine is, and which catalogue models suit it.
 * read_machine_facts collects the machine's values, and hardware_advice turns them and the
 * catalogue into groups, notes and a summary. The advice itself depends on its arguments alone:
 * the disk, the processor and the install state reach it through the facts and the installed
 * callback. Two measures sort a model: the tier decides whether it loads at all, then its size
 * against a share of memory decides between comfortable and slow. The command at the end joins
 * both halves for each call.
 */
#include "engines/hardware_advice.hpp"

#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/command.hpp"
#include "app/registry.hpp"
#include "base/json.hpp"
#include "engines/catalogue.hpp"
#include "engines/install.hpp"
#include "engines/packs.hpp"
#include "base/text.hpp"

namespace harlum {
namespace {

// The id is matched against a pack's capabilities; the label and the does text are only passed on
// to the answer.
struct Capability {
    const char* id;
    const char* label;
    const char* does;
};

// The groups of the answer come out in this order, and a capability no model has still gets its
// group, with empty lists.
constexpr Capability kCapabilities[] = {
    {"dictation", "Dictation and transcription", "turns speech into text"},
    {"tts", "Voices for reading aloud", "reads text out loud"},
    {"chat", "Language models", "chat, cleanup, summaries and note templates"},
    {"translate", "Translation", "translates without the internet"},
    {"vision", "Screen questions", "answers questions about a screenshot"},
    {"photo", "Photo tools", "select, erase, portrait blur and upscaling"},
};

// Takes the first "model name" line that has a colon and returns the trimmed text after it. Empty
// when the file cannot be read or has no such line, which makes read_machine_facts fall back to
// the architecture.
std::string cpu_model_name() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("model name")) continue;
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        return std::string(text::trim(std::string_view(line).substr(colon + 1)));
    }
    return {};
}

Json entry(const Pack& p, const char* why) { return Json{{"id", p.id}, {"label", p.label}, {"size_mb", p.size_mb}, {"why", why}}; }

// The machine's tier says whether the largest models load; on other processors than ARM the
// models run more slowly.
std::string summary(const Hardware& hw) {
    auto n = std::to_string(hw.memory_gb);
    // Tier "C" is the one whose packs the too_big list describes as needing about 16 GB, so this
    // test and that text have to change together.
    const bool largest_load = hw.tier == "C";
    if (hw.arch == "aarch64") {
        if (largest_load) return n + " GB of memory. Every model in the catalog runs on this computer, including the largest.";
        return n + " GB of memory. Everything built in runs instantly, and the small and medium models are comfortable. "
                   "The largest models (marked below) need about 16 GB and will not load here.";
    }
    if (largest_load)
        return n + " GB of memory. Every model in the catalog loads on this computer, including the largest; downloaded "
                   "models run on the processor, so expect the larger ones to be slow.";
    return n + " GB of memory. The built-in features all work, and the small and medium models are comfortable; downloaded "
               "models run on the processor, so expect the larger ones to be slow. The largest models (marked below) need "
               "about 16 GB and will not load here.";
}

}  // namespace

MachineFacts read_machine_facts() {
    MachineFacts facts{detect_hardware()};
    facts.chip = cpu_model_name();
    if (facts.chip.empty()) facts.chip = facts.hardware.arch;
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 when it cannot tell, and that becomes 0 here.
    facts.cores = cpus > 0 ? static_cast<int>(cpus) : 0;
    facts.free_bytes = free_disk_bytes();
    return facts;
}

Json hardware_advice(const MachineFacts& facts, const std::vector<Pack>& catalog,
                     const std::function<bool(const std::string& id)>& installed) {
    const Hardware& hw = facts.hardware;
    int machine = tier_rank(hw.tier);
    // A quarter of the memory, counted as 256 MB for each GB, but at least 600 MB. With 16 GB the
    // ceiling is 4096 MB; with 2 GB the quarter would be 512 MB, so 600 applies.
    std::uint64_t ceiling = std::max<std::uint64_t>(hw.memory_gb * 256, 600);
    // Adds up the catalogue sizes of all installed packs, whatever their kind; nothing is measured
    // on disk.
    std::uint64_t packs_mb = 0;
    for (const auto& p : catalog)
        if (installed(p.id)) packs_mb += p.size_mb;

    Json groups = Json::array();
    for (const auto& cap : kCapabilities) {
        // These point into the catalogue and are used only within this call. A model with several
        // capabilities is listed in each of their groups.
        std::vector<const Pack*> comfortable, slow, too_big;
        const Pack* recommended = nullptr;
        for (const auto& p : catalog) {
            // MLX runs only on Apple silicon under macOS, so on this system its packs would load nowhere.
            if (p.kind != "model" || !p.has_capability(cap.id)) continue;
            int rank = tier_rank(p.tier_min);
            // The tier is tested first, so a small model above the machine's tier is still too big
            // and never merely slow.
            if (machine < rank) too_big.push_back(&p);
            else if (p.size_mb > ceiling) slow.push_back(&p);
            else comfortable.push_back(&p);
            if (p.kind == "model" && p.has_download() && rank <= machine && !p.experimental) {
                // The highest tier the machine can load wins, and within a tier the smallest
                // model: of 900 MB and 700 MB in the same tier, 700 is taken. On equal sizes the
                // earlier catalogue entry stays. A model from the slow list can be recommended
                // too, since the ceiling plays no part here. The -1 lies below ranks of zero and
                // up, so the first candidate is taken without reading the empty pointer.
                int best = recommended ? tier_rank(recommended->tier_min) : -1;
                if (rank > best || (rank == best && p.size_mb < recommended->size_mb)) recommended = &p;
            }
        }
        auto list = [](std::vector<const Pack*> packs, auto why) {
            // Smallest first; the stable sort keeps catalogue order among equal sizes.
            std::stable_sort(packs.begin(), packs.end(), [](const Pack* a, const Pack* b) { return a->size_mb < b->size_mb; });
            Json out = Json::array();
            for (const Pack* p : packs) out.push_back(entry(*p, why(*p)));
            return out;
        };
        Json group{{"capability", cap.id}, {"label", cap.label}, {"does", cap.does}};
        group["recommended"] = recommended ? Json{{"id", recommended->id},
                                                  {"label", recommended->label},
                                                  {"size_mb", recommended->size_mb},
                                                  {"installed", installed(recommended->id)}}
                                           : Json();
        group["comfortable"] = list(comfortable, [](const Pack&) { return "runs comfortably here"; });
        group["slow"] = list(slow, [](const Pack&) { return "loads, but leaves little room for anything else"; });
        group["too_big"] = list(too_big, [](const Pack& p) {
            return p.tier_min == "C" ? "needs about 16 GB of memory" : "needs about 8 GB of memory";
        });
        groups.push_back(std::move(group));
    }

    Json notes = Json::array({"Models are downloaded once and kept until you remove them. Nothing is uploaded.",
                              "Only one model of each kind is held in memory, and it is released after two minutes of quiet."});
    // Below 5 GiB a third note is added; 3 GiB free reads as "3.0 GB".
    if (facts.free_bytes < (5ull << 30))
        notes.push_back(fmt::format("Only {:.1f} GB of disk is free. Large models need room to download and unpack.",
                                    static_cast<double>(facts.free_bytes) / (1ull << 30)));

    Json out;
    out["hardware"] = Json{{"chip", facts.chip}, {"memory_gb", hw.memory_gb}, {"cores", facts.cores}, {"tier", hw.tier},
                           {"apple_silicon", hw.arch == "aarch64"}};
    out["disk"] = Json{{"free_bytes", facts.free_bytes}, {"packs_mb", packs_mb}};
    out["summary"] = summary(hw);
    out["groups"] = std::move(groups);
    out["notes"] = std::move(notes);
    // Gives the page the limit that separated comfortable from slow, in the unit of size_mb.
    out["comfortable_ceiling_mb"] = ceiling;
    return out;
}

}  // namespace harlum

HARLUM_MODULE(hardware_advice) {
    using namespace harlum;
    // The pointer load_catalog returns lives until the whole call has ended, so the catalogue
    // reference and the pointers taken from it stay valid meanwhile.
    reg.command(make_command("hardware_advice", Mode::Sync, {}, [](App&) -> Result<Json> {
        return hardware_advice(read_machine_facts(), *load_catalog(), [](const std::string& id) { return pack_installed(id); });
    }));
}
