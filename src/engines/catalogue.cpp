#include "engines/catalogue.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "app/app.hpp"
#include "app/command.hpp"
#include "base/files.hpp"
#include "app/caps.hpp"
#include "app/registry.hpp"
#include "base/json.hpp"
#include "engines/catalogue_text.hpp"
#include "engines/install.hpp"
#include "engines/packs.hpp"
#include "engines/sidecar.hpp"

namespace harlum {
namespace {

// Parses JSON, refusing an object that repeats a key (nlohmann would keep the last one).
Result<Json> parse_strict(std::string_view text) {
    std::vector<std::set<std::string>> open;
    std::optional<std::string> repeated;
    auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start) open.emplace_back();
        else if (event == Json::parse_event_t::object_end && !open.empty()) open.pop_back();
        else if (event == Json::parse_event_t::key && !open.empty() && !repeated) {
            auto key = parsed.get<std::string>();
            if (!open.back().insert(key).second) repeated = key;
        }
        return true;
    };
    Json root = Json::parse(text, watch, false);
    if (root.is_discarded()) return fail("the catalogue is not valid JSON");
    if (repeated) return fail("duplicate field `" + *repeated + "`");
    return root;
}

// Field readers: a missing required field or a value of the wrong type is an error.
struct Fields {
    const Json& obj;
    std::string where;

    Result<const Json*> get(const char* key, bool required) const {
        auto it = obj.find(key);
        if (it == obj.end()) {
            if (required) return fail(where + ": missing field `" + key + "`");
            return nullptr;
        }
        return &*it;
    }
    Result<void> text(const char* key, std::string& out, bool required = false) const {
        const Json* v = TRY(get(key, required));
        if (!v) return {};
        if (!v->is_string()) return fail(where + ": `" + key + "` must be text");
        out = v->get<std::string>();
        return {};
    }
    Result<void> opt_text(const char* key, std::optional<std::string>& out) const {
        const Json* v = TRY(get(key, false));
        if (!v || v->is_null()) return {};
        if (!v->is_string()) return fail(where + ": `" + key + "` must be text");
        out = v->get<std::string>();
        return {};
    }
    Result<void> texts(const char* key, std::vector<std::string>& out) const {
        const Json* v = TRY(get(key, false));
        if (!v) return {};
        if (!v->is_array()) return fail(where + ": `" + key + "` must be a list");
        for (const auto& item : *v) {
            if (!item.is_string()) return fail(where + ": `" + key + "` must hold text");
            out.push_back(item.get<std::string>());
        }
        return {};
    }
    Result<void> flag(const char* key, bool& out) const {
        const Json* v = TRY(get(key, false));
        if (!v) return {};
        if (!v->is_boolean()) return fail(where + ": `" + key + "` must be a boolean");
        out = v->get<bool>();
        return {};
    }
    Result<void> count(const char* key, std::uint64_t& out) const {
        const Json* v = TRY(get(key, true));
        if (!v->is_number_unsigned()) return fail(where + ": `" + key + "` must be a whole number");
        out = v->get<std::uint64_t>();
        return {};
    }
};

Result<PackFile> decode_file(const Json& obj, const std::string& where) {
    if (!obj.is_object()) return fail(where + ": a file entry must be an object");
    Fields f{obj, where};
    PackFile file;
    TRY_VOID(f.text("url", file.url, true));
    TRY_VOID(f.text("name", file.name, true));
    TRY_VOID(f.opt_text("sha256", file.sha256));
    return file;
}

Result<Pack> decode_pack(const Json& obj, size_t index) {
    std::string where = "pack " + std::to_string(index + 1);
    if (!obj.is_object()) return fail(where + " is not an object");
    Fields f{obj, where};
    Pack p;
    TRY_VOID(f.text("id", p.id, true));
    f.where = "pack " + p.id;
    TRY_VOID(f.text("kind", p.kind, true));
    TRY_VOID(f.text("label", p.label, true));
    TRY_VOID(f.text("description", p.description, true));
    TRY_VOID(f.texts("capabilities", p.capabilities));
    TRY_VOID(f.text("tier_min", p.tier_min));
    TRY_VOID(f.count("size_mb", p.size_mb));
    TRY_VOID(f.text("url", p.url, true));
    TRY_VOID(f.opt_text("sha256", p.sha256));
    TRY_VOID(f.text("archive", p.archive));
    TRY_VOID(f.text("license", p.license));
    TRY_VOID(f.opt_text("engine", p.engine));
    TRY_VOID(f.texts("args", p.args));
    TRY_VOID(f.flag("prestage", p.prestage));
    if (const Json* files = TRY(f.get("files", false))) {
        if (!files->is_array()) return fail(f.where + ": `files` must be a list");
        for (const auto& item : *files) p.files.push_back(TRY(decode_file(item, f.where)));
    }
    TRY_VOID(f.text("repo", p.repo));
    TRY_VOID(f.flag("experimental", p.experimental));
    TRY_VOID(f.text("group", p.group));
    TRY_VOID(f.text("prompt", p.prompt));
    TRY_VOID(f.texts("langs", p.langs));
    return p;
}

}  // namespace

bool Pack::has_capability(std::string_view cap) const {
    return std::find(capabilities.begin(), capabilities.end(), cap) != capabilities.end();
}

Result<std::vector<Pack>> parse_catalog(std::string_view text) {
    Json root = TRY(parse_strict(text));
    if (!root.is_object()) return fail("the catalogue must be an object");
    auto version = root.find("version");
    if (version == root.end() || !version->is_number_unsigned()) return fail("the catalogue has no version");
    auto list = root.find("packs");
    if (list == root.end() || !list->is_array()) return fail("the catalogue has no pack list");
    std::vector<Pack> packs;
    packs.reserve(list->size());
    for (size_t i = 0; i < list->size(); ++i) packs.push_back(TRY(decode_pack((*list)[i], i)));
    return packs;
}

namespace {

// The bundled text never changes while the program runs: parsed once, not at every look-up
// (pack_installed looks the pack up, and a model list asks that of every pack).
const Catalog& bundled_catalog() {
    static const Catalog bundled = [] {
        auto packs = parse_catalog(generated::kCatalogueText);
        if (!packs) {
            std::fprintf(stderr, "bundled manifest is valid JSON: %s\n", packs.error().message.c_str());
            std::abort();
        }
        return std::make_shared<const std::vector<Pack>>(std::move(*packs));
    }();
    return bundled;
}

const char* test_catalogue() {
    const char* file = std::getenv("HARLUM_TEST_CATALOGUE");
    return file && *file ? file : nullptr;
}

}  // namespace

Catalog load_catalog() {
    if (const char* file = test_catalogue()) {
        auto text = files::read_file(file);
        auto packs = text ? parse_catalog(*text) : std::unexpected(text.error());
        if (packs) return std::make_shared<const std::vector<Pack>>(std::move(*packs));
        std::fprintf(stderr, "test catalogue %s: %s\n", file, packs.error().message.c_str());
        std::abort();
    }
    return bundled_catalog();
}

std::optional<Pack> find_pack(std::string_view id) {
    if (!test_catalogue()) {
        for (const auto& p : *bundled_catalog())
            if (p.id == id) return p;
        return std::nullopt;
    }
    auto packs = load_catalog();
    for (const auto& p : *packs)
        if (p.id == id) return p;
    return std::nullopt;
}

Json pack_json(const Pack& p) {
    Json files = Json::array();
    for (const auto& f : p.files) {
        Json item{{"url", f.url}, {"name", f.name}};
        if (f.sha256) item["sha256"] = *f.sha256;
        files.push_back(std::move(item));
    }
    Json j;
    j["id"] = p.id;
    j["kind"] = p.kind;
    j["label"] = p.label;
    j["description"] = p.description;
    j["capabilities"] = p.capabilities;
    j["tier_min"] = p.tier_min;
    j["size_mb"] = p.size_mb;
    j["url"] = p.url;
    j["sha256"] = p.sha256 ? Json(*p.sha256) : Json();
    j["archive"] = p.archive;
    j["license"] = p.license;
    j["engine"] = p.engine ? Json(*p.engine) : Json();
    j["args"] = p.args;
    j["prestage"] = p.prestage;
    j["files"] = std::move(files);
    j["repo"] = p.repo;
    j["experimental"] = p.experimental;
    j["group"] = p.group;
    j["prompt"] = p.prompt;
    j["langs"] = p.langs;
    return j;
}

int tier_rank(std::string_view tier) {
    if (tier == "A") return 0;
    if (tier == "B") return 1;
    return 2;
}

Json list_packs(App& app) {
    auto hw = detect_hardware();
    int machine = tier_rank(hw.tier);
    // An MLX pack is usable only where its sidecar can run.
    std::map<std::string_view, Result<void>> sidecars;
    for (std::string_view kind : {"stt", "tts"}) sidecars.emplace(kind, sidecar_available(kind));
    auto packs = load_catalog();
    auto installed = installed_packs(*packs);
    return install_state(app).installing.with([&](const std::set<std::string>& installing) {
        Json out = Json::array();
        for (const auto& p : *packs) {
            Json item = pack_json(p);
            item["installed"] = installed.contains(p.id);
            item["downloading"] = installing.contains(p.id);
            item["path"] = pack_dir(p.id).string();
            item["fits_tier"] = machine >= tier_rank(p.tier_min);
            const Result<void>* sidecar = p.kind == "mlx" || p.kind == "sidecar" ? &sidecars.at(sidecar_kind(p)) : nullptr;
            item["available"] = !sidecar || sidecar->has_value();
            if (sidecar && !*sidecar) item["unavailable_reason"] = sidecar->error().message;
            out.push_back(std::move(item));
        }
        return out;
    });
}

}  // namespace harlum

HARLUM_MODULE(pack_catalogue) {
    using namespace harlum;
    reg.command(make_command("list_packs", Mode::Sync, {}, [](App& app) -> Result<Json> { return list_packs(app); }));
}
