/*
 * Reports what the program keeps on disk and which hosts its catalogue names, and wipes the areas
 * that may be wiped. The report and the wipe both start from areas(), which works out the folders
 * anew on each call and carries an error in place of a path it cannot determine. dir_size measures
 * a folder by walking directory descriptors. privacy_wipe checks the area's name and place before
 * it measures, deletes and recreates the folder.
 */
#include "privacy/privacy.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <vector>

#include "app/command.hpp"
#include "app/registry.hpp"
#include "app/vault.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/paths.hpp"
#include "base/temp_files.hpp"
#include "base/utf8.hpp"
#include "engines/catalogue.hpp"
#include "engines/install.hpp"
#include "engines/packs.hpp"

namespace harlum {
namespace fs = std::filesystem;

namespace {

constexpr const char* kNotWipeable = "that area cannot be wiped from here";

// Sums the folder open at `dir` (which this call closes). Entries are looked at without
// following links; folders are opened with O_NOFOLLOW so a link swapped in is not entered.
std::uint64_t folder_bytes(int dir) {
    // On success the stream owns `dir` and closedir closes it; only on failure must it be closed
    // by hand.
    DIR* listing = ::fdopendir(dir);
    if (!listing) {
        ::close(dir);
        return 0;
    }
    std::uint64_t total = 0;
    std::vector<std::string> folders;
    while (dirent* e = ::readdir(listing)) {
        const char* name = e->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        unsigned char type = e->d_type;
        if (type == DT_LNK) continue;
        if (type == DT_DIR) {
            folders.emplace_back(name);
            continue;
        }
        // File systems that do not report entry types give DT_UNKNOWN, so a folder can still turn
        // up here.
        struct stat st{};
        if (::fstatat(::dirfd(listing), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode)) total += static_cast<std::uint64_t>(st.st_size);
        else if (S_ISDIR(st.st_mode)) folders.emplace_back(name);
    }
    // Sub-folders after the listing is closed, so only one descriptor per level stays open.
    int parent = ::dup(::dirfd(listing));
    ::closedir(listing);
    if (parent < 0) return total;
    for (const auto& name : folders) {
        // Opened relative to the parent's descriptor, so swapping a folder higher up cannot
        // redirect the walk. A sub-folder that cannot be opened adds nothing to the sum.
        int sub = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) total += folder_bytes(sub);
    }
    ::close(parent);
    return total;
}

// An area's folder, or why it cannot be told: such an area is reported unavailable and never
// wiped, rather than guessed at a folder that may be someone else's.
struct Area {
    const char* key;
    const char* label;
    Result<fs::path> path;
};

// The vault must stay first, because privacy_wipe reads it as all[0]. The keys "packs", "logs" and
// "temp" must stay in the list, because privacy_wipe looks them up without checking for a miss.
std::vector<Area> areas() {
    auto settings = paths::settings_file();
    return {
        {"vault", "Your notes, recordings, attachments and voice memos", harlum::vault_root()},
        {"packs", "Downloaded engines and models", packs_root()},
        {"settings", "Settings and API token", settings ? Result<fs::path>(settings->parent_path()) : std::unexpected(settings.error())},
        {"logs", "Engine logs", paths::logs_dir()},
        {"temp", "Scratch files from conversions and transcriptions", scratch_dir()},
    };
}

// Takes the hosts of packs and of their single files, plus the model hub for a pack with a repo.
// Sorting keeps the report independent of catalogue order.
std::vector<std::string> catalogue_hosts() {
    std::vector<std::string> hosts;
    auto add = [&](const std::string& url) {
        auto host = address_host(url);
        if (!host.empty() && std::find(hosts.begin(), hosts.end(), host) == hosts.end()) hosts.push_back(host);
    };
    auto packs = load_catalog();
    for (const auto& pack : *packs) {
        add(pack.url);
        for (const auto& f : pack.files) add(f.url);
        if (!pack.repo.empty()) add(kModelHubPrefix);
    }
    std::sort(hosts.begin(), hosts.end());
    return hosts;
}

// Whether `inner` lies inside `outer` as written or once links are resolved.
bool holds(const fs::path& outer, const fs::path& inner) {
    // path_is_within takes the inner path first, the reverse of this function. Resolving links
    // afterwards catches a vault reached through a link, and weakly_canonical also accepts paths
    // whose last parts do not exist.
    if (harlum::path_is_within(inner, outer)) return true;
    std::error_code e1, e2;
    auto real_outer = fs::weakly_canonical(outer, e1);
    auto real_inner = fs::weakly_canonical(inner, e2);
    return !e1 && !e2 && harlum::path_is_within(real_inner, real_outer);
}

// Puts back the folder that privacy_wipe removed, since the wipe deletes the folder itself and not
// only its contents.
Result<void> recreate(const std::string& area, const fs::path& folder) {
    if (area == "temp") {  // 0700, owner checked
        TRY_VOID(scratch_dir());
        return {};
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    return {};
}

}  // namespace

// A link, a missing path or a special file counts 0. Sizes are file lengths, not disk blocks, so a
// sparse file counts in full.
std::uint64_t dir_size(const fs::path& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    if (S_ISREG(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);
    if (!S_ISDIR(st.st_mode)) return 0;
    int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return dir < 0 ? 0 : folder_bytes(dir);
}

// Returns the text between the scheme and the first slash, so a port stays in. Any other scheme
// gives an empty string, which catalogue_hosts leaves out.
std::string address_host(std::string_view address) {
    for (std::string_view scheme : {"https://", "http://"}) {
        if (!address.starts_with(scheme)) continue;
        auto rest = address.substr(scheme.size());
        return std::string(rest.substr(0, rest.find('/')));
    }
    return {};
}

Json build_privacy_report() {
    Json list = Json::array();
    for (const auto& area : areas()) {
        if (!area.path) {
            list.push_back(Json{{"key", area.key},
                                {"label", area.label},
                                {"path", ""},
                                {"bytes", 0},
                                {"exists", false},
                                {"unavailable", area.path.error().message}});
            continue;
        }
        std::error_code ec;
        bool exists = fs::exists(fs::status(*area.path, ec));
        // Linux file names may hold any bytes but JSON text must be UTF-8, so the path is
        // converted first.
        list.push_back(Json{{"key", area.key},
                            {"label", area.label},
                            {"path", to_valid_utf8(area.path->native())},
                            {"bytes", dir_size(*area.path)},
                            {"exists", exists}});
    }
    return Json{{"areas", std::move(list)},
                {"hosts", catalogue_hosts()},
                {"network", Json::array({"The language and speech engines, downloaded in the background 8 seconds after start-up while they are missing "
                                         "(unless turned off in Settings), from the hosts listed",
                                         "Models and other packs, only when you choose one, from the hosts listed",
                                         "The web page you paste into Clip, fetched once",
                                         "Nothing else: no account, no telemetry, no crash reports, no update checks"})}};
}

Result<std::uint64_t> privacy_wipe(const std::string& area) {
    if (area != "packs" && area != "logs" && area != "temp") return fail(kNotWipeable);
    auto all = areas();
    // Finds a row each time, since the three names let through above are all keys in areas();
    // "vault" and "settings" never get this far.
    auto it = std::find_if(all.begin(), all.end(), [&](const Area& a) { return area == a.key; });
    if (!it->path) return fail(ErrorKind::unavailable, "the " + area + " folder is unavailable, so it is not wiped: " + it->path.error().message);
    // Never a folder that holds the user's notes, whatever the environment points at; where the
    // notes are must be known to tell.
    if (!all[0].path) return fail(ErrorKind::unavailable, "the vault's folder is unavailable, so nothing is wiped: " + all[0].path.error().message);
    const fs::path folder = *it->path;
    // A relative path would depend on the working directory, and the root would take everything
    // with it. holds() refuses a folder with the vault inside: packs at /data is refused when the
    // vault is /data/notes.
    if (!folder.is_absolute() || folder == folder.root_path() || holds(folder, *all[0].path))
        return fail("the " + area + " folder " + folder.string() + " holds the vault, so it is not wiped");
    // Measured before the deletion, because this is the figure returned; a link or a missing
    // folder gives 0.
    std::uint64_t bytes = dir_size(folder);
    struct stat st{};
    // lstat also sees a link whose target is gone, so that is removed too; a missing folder goes
    // straight to recreate.
    if (::lstat(folder.c_str(), &st) == 0) {
        std::error_code ec;
        fs::remove_all(folder, ec);  // a link in the folder's place is removed, never followed
        if (ec) return fail("could not empty " + folder.string() + ": " + files::error_code_text(ec));
    }
    (void)recreate(area, folder);
    return bytes;
}

HARLUM_MODULE(privacy) {
    // Walking a large vault takes a while: both run as tasks, off the main thread.
    reg.command(make_command("privacy_report", Mode::Async, {}, [](App&) -> Result<Json> { return build_privacy_report(); }));
    // The area name is passed on as it comes, since privacy_wipe does its own check.
    reg.command(make_command("privacy_wipe", Mode::Async, {"area"},
                             [](App&, std::string area) { return privacy_wipe(area); }));
    reg.api_route({.method = "GET", .path = "/harlum/privacy", .listed = 14, .handler = [](App&, const Json&) { return api_json_reply(build_privacy_report()); }});
}

}  // namespace harlum
