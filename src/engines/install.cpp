/*
 * Installs, cancels and removes packs, and reports each step as an event. start_pack_install
 * checks the request, claims the id in the shared InstallState and spawns install_task, which runs
 * an Installer or, for "mlx" packs, a sidecar request. Cancelling only adds the id to a second
 * set, which the transfer polls and install_task reads again at the end. A download goes from a
 * ".part" file through the checksum to its final name, and the install marker is written last, so
 * each stage on disk tells a later attempt what it can keep. Removal waits for a running install
 * before it deletes the folder.
 */
#include "engines/install.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <functional>
#include <mutex>

#include "app/app.hpp"
#include "app/command.hpp"
#include "app/events.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "app/registry.hpp"
#include "app/settings.hpp"
#include "engines/catalogue.hpp"
#include "engines/download.hpp"
#include "engines/packs.hpp"
#include "engines/sidecar.hpp"
#include "base/text.hpp"
#include "engines/unpack.hpp"

namespace harlum {
namespace {

constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint64_t kGiB = 1ull << 30;

// The last "/"-separated segment of an address, cut before "?"; `fallback` when that is empty
// or could name another folder.
std::string file_name_of(const std::string& url, const std::string& fallback) {
    // Cutting the query first keeps a slash inside it from being taken for a path separator: a
    // path ending in "a/model.bin?x=b/c" gives "model.bin".
    std::string path = url.substr(0, url.find('?'));
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    if (name.empty() || name == "." || name == "..") return fallback;
    return name;
}

// For messages only: the text between the scheme and the next slash, port included.
std::string host_of(const std::string& url) {
    for (std::string_view scheme : {"https://", "http://"}) {
        if (url.starts_with(scheme)) {
            auto rest = url.substr(scheme.size());
            return rest.substr(0, rest.find('/'));
        }
    }
    return "the server";
}

// Both file_list and holds_resumable take the name from here, so that a finished file is looked
// for under the name it was saved as.
std::string list_file_name(const PackFile& file) { return file.name.empty() ? file_name_of(file.url, "file") : file.name; }

std::string with_cause(std::string_view message, const std::string& cause) { return std::string(message) + ": " + cause; }

// sha256_file gives lower-case digits, while a catalogue digest may be written in either case.
bool same_digest(const std::string& a, const std::string& b) { return text::ascii_lower(a) == text::ascii_lower(b); }

// One install attempt of a pack that is downloaded into its own folder. It sends only the phases
// in between; install_task reports how the attempt ended.
class Installer {
public:
    Installer(App& app, const Pack& pack, std::stop_token stop) : app_(app), pack_(pack), dir_(pack_dir(pack.id)), stop_(stop) {}

    // Free space is checked before the folder is touched, so a full disk changes nothing there.
    Result<void> run() {
        if (auto shortfall = space_shortfall(pack_, free_disk_bytes()))
            return fail_missing(ErrorKind::failed, std::string(lacks::kDiskSpace), *shortfall);
        std::error_code ec;
        // A marker on a pack that does not count as installed says nothing reliable about the
        // files, so the folder is emptied. Once the marker is gone, the attempt below goes on as a
        // resume that finds no files to skip.
        if (fs::exists(dir_ / kInstallMarker, ec) && !pack_installed(pack_.id)) fs::remove_all(dir_, ec);
        // Without a marker the folder holds what an earlier attempt finished; with one, the pack
        // is installed and is fetched anew.
        resuming_ = !fs::exists(dir_ / kInstallMarker, ec);
        fs::create_directories(dir_, ec);
        if (ec) return fail(files::error_code_text(ec));
        if (pack_.files.empty()) TRY_VOID(single_download());
        else TRY_VOID(file_list());
        // Has to stay the last step: the TRY_VOID lines above return on failure, so a failed first
        // attempt leaves a folder without a marker.
        return write_install_marker(dir_);
    }

private:
    void progress(const std::string& phase, std::uint64_t downloaded, std::uint64_t total) {
        emit_pack_progress(app_, {pack_.id, downloaded, total, phase, std::nullopt});
    }

    // No answer came for a file of the list: what failed, and what the user can do about it.
    static std::string not_reached(const std::string& url, const TransferFailure& f) {
        // A timeout is named first, then a missing connection; the transport's own text is used
        // only when neither flag is set.
        std::string reason = f.timed_out ? "it did not answer in time" : f.no_connection ? "no connection" : f.text;
        return "could not reach " + host_of(url) + ": " + reason +
               ". Check the internet connection; if downloads are blocked where you are, try the mirror in Settings → Downloads.";
    }

    // One transfer into "<name>.part"; `report` turns bytes so far into an event.
    std::expected<TransferDone, TransferFailure> transfer(const std::string& url, const fs::path& part, bool has_checksum,
                                                           std::function<void(std::uint64_t, std::optional<std::uint64_t>)> report) {
        // Quitting and a user's cancellation both stop the transfer through this one predicate.
        // install_task tells them apart afterwards by looking at the cancelled set.
        Transfer t{url, part, [this] { return stop_.stop_requested() || is_install_cancelled(app_, pack_.id); }, std::move(report)};
        t.checked_later = has_checksum;
        auto result = run_transfer(t);
        // A partial file that already holds the whole download gets 416 for its range, and a server
        // may answer a range with the wrong part: start over.
        using Kind = TransferFailure::Kind;
        if (!result && ((result.error().kind == Kind::Status && result.error().status == 416) || result.error().kind == Kind::BadRange)) {
            std::error_code ec;
            fs::remove(part, ec);
            // The same Transfer runs once more, now from byte zero. There is no third try:
            // whatever this run returns goes to the caller.
            result = run_transfer(t);
        }
        return result;
    }

    // Turns a complete partial file into a finished one. The rename comes after the check, so with
    // a checksum in the catalogue a file under its final name has passed it, and file_list may
    // skip that file later.
    Result<void> finish_file(const fs::path& part, const fs::path& final_path, const std::optional<std::string>& sha256) {
        if (sha256) {
            auto digest = TRY(sha256_file(part));
            if (!same_digest(digest, *sha256)) {
                std::error_code ec;
                // Left in place, the bad bytes would be resumed by the next attempt and fail the
                // checksum again.
                fs::remove(part, ec);
                return fail("checksum mismatch for " + pack_.label);
            }
        }
        std::error_code ec;
        // Both names lie in the pack folder, so the file is renamed there without copying its
        // bytes.
        fs::rename(part, final_path, ec);
        if (ec) return fail(files::error_code_text(ec));
        return {};
    }

    // Fetches the pack's one address, checks it and unpacks it when it is an archive. Unlike
    // file_list it does not look for an already finished file; only a partial one saves work on
    // the next attempt.
    Result<void> single_download() {
        using Kind = TransferFailure::Kind;
        std::string name = file_name_of(pack_.url, "download");
        fs::path part = dir_ / (name + ".part");
        auto got = transfer(pack_.url, part, pack_.sha256.has_value(), [&](std::uint64_t so_far, std::optional<std::uint64_t> announced) {
            // The catalogue size stands in for the total when the server announces none.
            progress("downloading", so_far, announced.value_or(pack_.size_mb * kMiB));
        });
        if (!got) {
            const auto& f = got.error();
            switch (f.kind) {
                // The mirror never applies to a single download: nothing to suggest beyond the cause.
                case Kind::NotSent: return fail(with_cause("download request failed", f.text));
                case Kind::Status: return fail("server returned " + f.text + " for " + pack_.url);
                case Kind::Interrupted:
                case Kind::BadRange: return fail(with_cause("download interrupted", f.text));
                case Kind::Cancelled:
                case Kind::File: return fail(f.text);
            }
        }
        std::uint64_t bytes = got->bytes;
        std::uint64_t total = got->announced.value_or(pack_.size_mb * kMiB);
        if (pack_.sha256) progress("verifying", bytes, total);
        TRY_VOID(finish_file(part, dir_ / name, pack_.sha256));
        progress("extracting", bytes, total);
        if (pack_.archive == "tar" || pack_.archive == "zip") {
            // Unpacks into the same folder the archive lies in. The archive is deleted only after
            // that succeeded, and a failed delete does not fail the install.
            TRY_VOID(unpack_archive(dir_ / name, dir_, pack_.archive == "tar" ? "tar" : "unzip"));
            std::error_code ec;
            fs::remove(dir_ / name, ec);
        }
        return {};
    }

    // Fetches the listed files one after another and stops at the first failure. Files finished
    // before it keep their final names, so the next attempt skips them.
    Result<void> file_list() {
        using Kind = TransferFailure::Kind;
        // Read once, so one attempt uses the same mirror choice for all its files.
        std::string mirror = setting_string(app_, "download_mirror");
        std::uint64_t total = pack_.size_mb * kMiB;
        std::uint64_t finished = 0;
        for (const auto& file : pack_.files) {
            std::string url = mirror_address(file.url, mirror);
            std::string name = list_file_name(file);
            fs::path part = dir_ / (name + ".part");
            // A file an earlier attempt finished is not fetched again.
            std::error_code ec;
            // Only a folder without a marker is trusted this way; when an installed pack is
            // fetched anew, its old files are downloaded again. The size of a skipped file still
            // counts towards the progress, or 0 when it cannot be read.
            if (resuming_ && fs::is_regular_file(dir_ / name, ec)) {
                auto size = fs::file_size(dir_ / name, ec);
                finished += ec ? 0 : size;
                continue;
            }
            // The announced length covers this one file and is ignored; the total stays the
            // catalogue's for the whole pack. After 300 MiB of finished files, 20 MiB into the
            // next one is reported as 320 MiB.
            auto got = transfer(url, part, file.sha256.has_value(), [&](std::uint64_t so_far, std::optional<std::uint64_t>) {
                progress("downloading", finished + so_far, total);
            });
            if (!got) {
                const auto& f = got.error();
                std::string host = host_of(url);
                switch (f.kind) {
                    case Kind::NotSent: return fail(not_reached(url, f));
                    case Kind::Status:
                        return fail(host + " answered " + f.text + " for this file. The catalog may be out of date; try another model.");
                    case Kind::Interrupted:
                    case Kind::BadRange: return fail(with_cause("download interrupted", f.text));
                    case Kind::Cancelled:
                    case Kind::File: return fail(f.text);
                }
            }
            finished += got->bytes;
            TRY_VOID(finish_file(part, dir_ / name, file.sha256));
        }
        return {};
    }

    App& app_;
    // Only a reference: the pack has to outlive run(). In install_task it belongs to the task's
    // closure.
    const Pack& pack_;
    fs::path dir_;
    std::stop_token stop_;
    bool resuming_ = false;
};

// Returns when the sidecar has answered. It receives no stop token and checks no cancellation, so
// a cancelled "mlx" install is noticed only afterwards, in install_task. The zero total means that
// no size is known.
Result<void> install_mlx(App& app, const Pack& pack) {
    emit_pack_progress(app, {pack.id, 0, 0, "downloading", std::nullopt});
    // Loading the model has the sidecar fetch it into the model-hub cache; its answer carries nothing else.
    Json request{{"cmd", "load"}, {"model", pack.repo}};
    if (auto loaded = sidecar_request(app, sidecar_kind(pack), request); !loaded)
        return std::unexpected(loaded.error());
    return {};
}

// A pack in the "installing" set; it leaves the set (with any cancellation of it) when the last
// holder lets go or release() is called, whichever comes first, so every way an install ends
// clears it.
class InstallingMark {
public:
    // Does not add the id itself: the caller must have put it into the installing set already.
    InstallingMark(App& app, std::string id) : app_(app), id_(std::move(id)) {}
    ~InstallingMark() { release(); }
    InstallingMark(const InstallingMark&) = delete;
    InstallingMark& operator=(const InstallingMark&) = delete;
    void release() {
        // Only the first call clears the sets. The destructor runs after install_task has released
        // the mark, and by then a new install of the same pack may have claimed the id; erasing
        // again would drop that claim.
        if (released_.exchange(true)) return;
        install_state(app_).installing.with([&](auto& set) { set.erase(id_); });
        install_state(app_).cancelled.with([&](auto& set) { set.erase(id_); });
    }

private:
    App& app_;
    std::string id_;
    std::atomic<bool> released_{false};
};

bool holds_nothing(const fs::path& dir) {
    std::error_code ec;
    return !fs::exists(dir, ec) || fs::is_empty(dir, ec);
}

// What a later install goes on from: a partial file with bytes in it, or a finished file of a
// file list.
bool holds_resumable(const fs::path& dir, const Pack& pack) {
    std::error_code ec;
    // Looks at the top level of the folder only. An empty ".part" file does not count, and a
    // folder that cannot be opened yields no entries.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code size_ec;
        if (it->path().extension() == ".part" && it->is_regular_file(size_ec) && fs::file_size(it->path(), size_ec) > 0 && !size_ec)
            return true;
    }
    for (const auto& file : pack.files)
        if (fs::is_regular_file(dir / list_file_name(file), ec)) return true;
    return false;
}

// Runs one install to its end, cleans up and sends the closing event. Except when quitting broke
// it off, each outcome ends in exactly one of "cancelled", "error" or "installed".
void install_task(App& app, InstallingMark& mark, const Pack& pack, std::stop_token stop) {
    // A first download that fails before anything worth resuming leaves no folder behind.
    const fs::path dir = pack_dir(pack.id);
    // Must be read before the install runs, because the Installer creates the folder.
    const bool first = pack.kind != "mlx" && holds_nothing(dir);
    auto result = pack.kind == "mlx" ? install_mlx(app, pack) : Installer(app, pack, stop).run();
    // A cancellation wins over success, failure and quitting alike. The folder goes before the
    // mark, so a new install of the pack cannot have started in it.
    const bool cancelled = is_install_cancelled(app, pack.id);
    std::error_code ec;
    // A cancellation deletes the folder even if the install had succeeded. A failure deletes it
    // only when it was absent or empty before and holds nothing to resume: a first attempt that
    // got no byte leaves no trace, one that broke off after some megabytes keeps its ".part" file.
    if (cancelled || (!result && first && !holds_resumable(dir, pack))) fs::remove_all(dir, ec);
    // Comes before the closing event, so that whoever answers the event with a new
    // start_pack_install is not turned away as already installing.
    mark.release();
    if (cancelled) {
        emit_pack_progress(app, {pack.id, 0, 0, "cancelled", std::nullopt});
    } else if (!result && stop.stop_requested()) {
        // The partial file stays for the next install to resume.
        log::info("packs", "install of {} stopped at quit: {}", pack.id, result.error().message);
    } else if (!result) {
        log::error("packs", "pack {} failed: {}", pack.id, result.error().message);
        emit_pack_progress(app, {pack.id, 0, 0, "error", result.error().message});
    } else {
        // One of one stands for a full bar; these are not byte counts.
        emit_pack_progress(app, {pack.id, 1, 1, "installed", std::nullopt});
    }
}

// Starts the catalogue's prestage packs when the setting allows it. A pack that cannot be started
// is logged and the others still get their turn. Packs without a single address are passed over,
// even if they have a file list.
void prestage(App& app) {
    if (!setting_bool(app, "prestage_engines")) return;
    auto packs = load_catalog();
    for (const auto& p : *packs) {
        if (!p.prestage || p.url.empty() || pack_installed(p.id)) continue;
        if (auto started = start_pack_install(app, p.id); !started)
            log::warn("packs", "prestage of {} not started: {}", p.id, started.error().message);
    }
}

}  // namespace

Json pack_progress_json(const PackProgress& p) {
    Json j{{"id", p.id}, {"downloaded", p.downloaded}, {"total", p.total}, {"phase", p.phase}};
    if (p.error) j["error"] = *p.error;
    return j;
}

void emit_pack_progress(App& app, const PackProgress& p) { emit_event(app, "pack-progress", pack_progress_json(p)); }

InstallState& install_state(App& app) { return app.feature_state<InstallState>(); }

// Everything that can be refused at once is checked before the id is claimed, so these early
// returns have nothing to undo. Success means that the task was spawned or was already running;
// how the install ends is told by events.
Result<void> start_pack_install(App& app, const std::string& id) {
    auto pack = find_pack(id);
    if (!pack) return fail("unknown pack " + id);
    if (pack->url.empty() && pack->files.empty() && pack->repo.empty()) return fail(pack->label + " is not published yet");
    if (pack->kind == "mlx") TRY_VOID(sidecar_available(sidecar_kind(*pack)));
    // Only the failure matters here: a folder that cannot be determined is reported to the caller
    // now and not later by the task.
    TRY_VOID(pack->kind == "mlx" ? model_hub_cache_dir(pack->repo) : packs_root());
    if (app.tasks().stopping()) return fail("the application is quitting");
    // The insert tests and claims in a single step, so of two simultaneous calls just one sees
    // true. The other returns success without a second task.
    bool fresh = install_state(app).installing.with([&](auto& set) { return set.insert(id).second; });
    if (!fresh) return {};
    // Shared between this function and the task's closure. If spawn fails, both holders go and the
    // id leaves the set, which keeps the pack installable.
    auto mark = std::make_shared<InstallingMark>(app, id);
    emit_pack_progress(app, {id, 0, pack->size_mb * kMiB, "starting", std::nullopt});
    // A cancellation may have been noted while the pack was not installing. It has to go before
    // the task is spawned, or the new install would stop at once and end as cancelled.
    install_state(app).cancelled.with([&](auto& set) { set.erase(id); });
    return app.tasks().spawn("install " + id, [&app, mark, pack = std::move(*pack)](std::stop_token stop) {
        install_task(app, *mark, pack, stop);
    });
}

bool is_install_cancelled(App& app, const std::string& id) {
    return install_state(app).cancelled.with([&](const auto& set) { return set.contains(id); });
}

namespace {
std::mutex removal_mutex;
// Created on first use, so a listener can be registered however early the caller runs. Access
// needs removal_mutex.
std::vector<std::function<void(const std::string&)>>& removal_listeners() {
    static std::vector<std::function<void(const std::string&)>> listeners;
    return listeners;
}
void pack_removed(const std::string& id) {
    std::vector<std::function<void(const std::string&)>> listeners;
    {
        std::lock_guard lock(removal_mutex);
        // Copied under the lock and called without it: a listener may then take its time, or
        // register another one, without blocking on the mutex.
        listeners = removal_listeners();
    }
    for (const auto& l : listeners) l(id);
}
}  // namespace

// There is no way to take a listener back, so whatever it captures must stay valid for as long as
// packs can be removed.
void on_pack_removed(std::function<void(const std::string&)> listener) {
    std::lock_guard lock(removal_mutex);
    removal_listeners().push_back(std::move(listener));
}

// For a known pack that is not installing it returns success at once and leaves no cancellation
// behind.
Result<void> cancel_and_wait_install(App& app, const std::string& id) {
    auto pack = find_pack(id);
    if (!pack) return fail("unknown pack " + id);
    auto installing = [&] { return install_state(app).installing.with([&](const auto& set) { return set.contains(id); }); };
    if (!installing()) return {};
    install_state(app).cancelled.with([&](auto& set) { set.insert(id); });
    // An "mlx" install is one sidecar request that a cancellation does not interrupt; its model
    // folder can go at once.
    if (pack->kind == "mlx") return {};
    // The id leaves the set through mark.release(), after install_task has deleted the folder, so
    // nothing of the install writes there once this loop ends. A running transfer notices the
    // cancellation through its predicate; unpacking is handed no such predicate, so the wait can
    // last until it is done.
    while (installing()) {
        if (!sleep_unless_stopped(app.tasks().stop_token(), std::chrono::milliseconds(20)))
            return fail("the application is quitting");
    }
    return {};
}

Result<void> remove_pack(const std::string& id) {
    auto pack = find_pack(id);
    // Only catalogue ids name a folder to delete: "../.." would otherwise be the data folder.
    if (!pack) return fail("unknown pack " + id);
    fs::path target = pack->kind == "mlx" ? TRY(model_hub_cache_dir(pack->repo)) : TRY(packs_root()) / id;
    std::error_code ec;
    // A pack with no files is already removed: success, and the listeners are not called.
    if (!fs::exists(target, ec)) return {};
    fs::remove_all(target, ec);
    // Told before the error is returned, since a remove_all that failed midway may already have
    // deleted some of the files.
    pack_removed(id);
    if (ec) return fail(files::error_code_text(ec));
    return {};
}

// statvfs needs a path that exists, and the packs folder may not exist before the first install.
// The home folder stands in for it, and "/" when that is missing too.
std::uint64_t free_disk_bytes() {
    std::error_code ec;
    fs::path probe = packs_root().value_or(fs::path());
    if (probe.empty() || !fs::exists(probe, ec)) {
        auto home = paths::home_dir();
        probe = home && fs::exists(*home, ec) ? *home : fs::path("/");
    }
    struct statvfs st {};
    if (statvfs(probe.c_str(), &st) != 0) return 0;
    // f_bavail counts blocks of f_frsize bytes. The cast comes first so that the product is
    // computed in 64 bits.
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

std::optional<std::string> space_shortfall(const Pack& pack, std::uint64_t free_bytes) {
    // Twice the pack's size leaves room for an archive next to its unpacked files, plus 300 MiB. A
    // pack of 100 MB needs 500 MiB; in whole GiB that would be 0, so the message says 1.
    std::uint64_t need = pack.size_mb * 2 * kMiB + 300 * kMiB;
    // Unknown free space does not block an install; a disk that is really full then fails while
    // writing.
    if (free_bytes == 0 || free_bytes >= need) return std::nullopt;
    return fmt::format("'{}' needs about {} GB free and this disk has {:.1f} GB. Remove a model in Models, or free some space, and try again.",
                       pack.label, std::max<std::uint64_t>(1, need / kGiB), static_cast<double>(free_bytes) / kGiB);
}

// Any setting but the selector leaves the address alone, and so does an address without the model
// hub's prefix.
std::string mirror_address(const std::string& url, const std::string& mirror_setting) {
    if (mirror_setting != kMirrorSelector) return url;
    std::string out = url;
    text::replace_all(out, kModelHubPrefix, kMirrorPrefix);
    return out;
}

}  // namespace harlum

HARLUM_MODULE(pack_install) {
    using namespace harlum;
    reg.command(make_command("install_pack", Mode::Sync, {"id"}, [](App& app, std::string id) { return start_pack_install(app, id); }));
    // Only notes the wish and returns without waiting. The "cancelled" event follows when the task
    // has ended; for a pack that is not installing, the note stays until its next start clears it.
    reg.command(make_command("cancel_install", Mode::Sync, {"id"}, [](App& app, std::string id) -> Result<void> {
        install_state(app).cancelled.with([&](auto& set) { set.insert(id); });
        return {};
    }));
    // A running install of the pack is cancelled and waited for first, so that it neither
    // writes into the folder being deleted nor leaves the pack listed as downloading.
    reg.command(make_command("remove_pack", Mode::Async, {"id"}, [](App& app, std::string id) -> Result<void> {
        TRY_VOID(cancel_and_wait_install(app, id));
        return remove_pack(id);
    }));
    // The eight seconds keep these downloads out of the application's start. The delayed task only
    // starts the installs; each then runs as its own task.
    reg.setup_step(SetupStep::Prestage, [](App& app) -> Result<void> {
        return app.tasks().spawn_after("engine prestaging", std::chrono::seconds(8), [&app](std::stop_token) { prestage(app); });
    });
}
