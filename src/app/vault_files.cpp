#include "app/vault_files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/vault.hpp"
#include "base/output_file.hpp"
#include "base/text.hpp"

namespace harlum {
namespace {

using files::UniqueFd;

// The system's own limit on links in a row.
constexpr int kMaxLinks = 40;

std::vector<std::string> pieces(const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& c : p)
        if (!c.empty() && c != "/") out.push_back(c.native());
    return out;
}

std::optional<std::string> read_link_at(int dir, const std::string& name) {
    std::string buf(256, '\0');
    for (;;) {
        ssize_t n = ::readlinkat(dir, name.c_str(), buf.data(), buf.size());
        if (n < 0) return std::nullopt;
        if (static_cast<size_t>(n) < buf.size()) return buf.substr(0, static_cast<size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

Error not_found(const fs::path& path, int err) {
    return Error{"could not find " + path_text(path) + ": " + files::errno_text(err), ErrorKind::not_found};
}

Result<std::string> read_all(int fd, const fs::path& path, std::size_t max_bytes = kMaxNoteBytes) {
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) return out;
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("could not read " + path_text(path) + ": " + files::errno_text(errno));
        }
        if (out.size() + static_cast<size_t>(n) > max_bytes)
            return fail(ErrorKind::too_large, "could not read " + path_text(path) + ": it is too large");
        out.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace

namespace {

// What the walk does with the end of the path and with folders that are not there.
enum class Walk {
    file,          // the end is a file (or missing); the folders on the way must be there
    folder,        // every name is a folder that must be there
    folder_start,  // every name is a folder; the walk stops, content, at the first one missing
    make_folder,   // every name is a folder, made where missing
};

std::mutex g_observer_mutex;
std::shared_ptr<std::function<void(const fs::path&)>> g_observer;

Result<VaultSpot> walk_once(const fs::path& path, bool follow_end, Walk mode) {
    auto root = TRY(vault_root());
    auto below = path_pieces_below(path, root);
    if (!below) return fail(kEscapesVault);
    UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root_fd) return fail("could not open the vault folder " + path_text(root) + ": " + files::errno_text(errno));

    std::deque<std::string> todo;
    for (const auto& c : *below) todo.push_back(c.native());
    // The folders entered below the root; the last one is where the walk stands.
    std::vector<UniqueFd> entered;
    auto here = [&] { return entered.empty() ? root_fd.get() : entered.back().get(); };
    std::optional<fs::path> real_root;
    int links = 0, made = 0;
    auto loop = [&] { return fail(ErrorKind::not_regular, path_text(path) + " is a link loop"); };
    auto folder_error = [&](int err) -> Error {
        if (mode == Walk::make_folder) return files::folder_failure(path, err);
        return not_found(path, err);
    };

    while (!todo.empty()) {
        std::string name = std::move(todo.front());
        todo.pop_front();
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            if (entered.empty()) return fail(kEscapesVault);
            entered.pop_back();
            continue;
        }
        bool last = mode == Walk::file &&
                    std::all_of(todo.begin(), todo.end(), [](const std::string& c) { return c.empty() || c == "."; });
        struct stat st{};
        if (::fstatat(here(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            int err = errno;
            if (err == ENOENT && last) return VaultSpot{UniqueFd(::dup(here())), name, false, {}};
            // The rest is made (or will be) inside the folder reached.
            if (err == ENOENT && mode == Walk::folder_start) return VaultSpot{UniqueFd(::dup(here())), {}, true, {}};
            if (err == ENOENT && mode == Walk::make_folder) {
                if (::mkdirat(here(), name.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(folder_error(errno));
                // Made (by us or meanwhile by another): enter it, unless it keeps vanishing.
                if (++made > kMaxLinks) return std::unexpected(folder_error(ENOENT));
                todo.push_front(name);
                continue;
            }
            return std::unexpected(folder_error(err));
        }
        if (S_ISLNK(st.st_mode) && (!last || follow_end)) {
            if (++links > kMaxLinks) return loop();
            auto target = read_link_at(here(), name);
            if (!target) {
                // Replaced by something else since: look at the name again.
                todo.push_front(name);
                continue;
            }
            fs::path to(*target);
            if (to.is_absolute()) {
                // Links made with the vault's full path (as written, or as the system resolves it).
                auto inside = path_pieces_below(to, root);
                if (!inside) {
                    std::error_code ec;
                    if (!real_root) real_root = fs::canonical(root, ec);
                    if (!ec) inside = path_pieces_below(to, *real_root);
                }
                if (!inside) return fail(kEscapesVault);
                entered.clear();
                for (auto it = inside->rbegin(); it != inside->rend(); ++it) todo.push_front(it->native());
            } else {
                auto steps = pieces(to);
                for (auto it = steps.rbegin(); it != steps.rend(); ++it) todo.push_front(*it);
            }
            continue;
        }
        if (last) return VaultSpot{UniqueFd(::dup(here())), name, true, st};
        int fd = ::openat(here(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            int err = errno;
            // A folder swapped for a link since it was looked at (with O_DIRECTORY the system
            // may say "not a folder" rather than "a link"): look again.
            struct stat again{};
            if (err == ELOOP || (err == ENOTDIR && ::fstatat(here(), name.c_str(), &again, AT_SYMLINK_NOFOLLOW) == 0 &&
                                 S_ISLNK(again.st_mode))) {
                if (++links > kMaxLinks) return loop();
                todo.push_front(name);
                continue;
            }
            return std::unexpected(folder_error(err));
        }
        entered.emplace_back(fd);
    }
    if (mode == Walk::file) return fail(ErrorKind::invalid_input, path_text(path) + " names a folder, not a file");
    VaultSpot spot{UniqueFd(::dup(here())), {}, true, {}};
    ::fstat(spot.dir.get(), &spot.st);
    return spot;
}

Result<VaultSpot> walk(const fs::path& path, bool follow_end, Walk mode) {
    auto spot = walk_once(path, follow_end, mode);
    std::shared_ptr<std::function<void(const fs::path&)>> observer;
    {
        std::lock_guard lock(g_observer_mutex);
        observer = g_observer;
    }
    if (spot && observer) (*observer)(path);
    return spot;
}

}  // namespace

void set_vault_walk_observer(std::function<void(const fs::path&)> observer) {
    std::lock_guard lock(g_observer_mutex);
    g_observer = observer ? std::make_shared<std::function<void(const fs::path&)>>(std::move(observer)) : nullptr;
}

Result<VaultSpot> reach_in_vault(const fs::path& path, bool follow_end) { return walk(path, follow_end, Walk::file); }

Result<UniqueFd> reach_vault_folder(const fs::path& dir, bool create) {
    auto spot = TRY(walk(dir, true, create ? Walk::make_folder : Walk::folder));
    return std::move(spot.dir);
}

Result<void> check_vault_folder(const fs::path& dir) {
    TRY(walk(dir, true, Walk::folder_start));
    return {};
}

Result<UniqueFd> open_vault_file(const fs::path& path) {
    for (int attempt = 0; attempt < kMaxLinks; ++attempt) {
        auto spot = TRY(reach_in_vault(path));
        if (!spot.exists) return std::unexpected(not_found(path, ENOENT));
        // Non-blocking, so a FIFO with no writer is refused below instead of waited on.
        UniqueFd fd(::openat(spot.dir.get(), spot.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd && errno == ELOOP) continue;  // made a link since the walk: walk again
        if (!fd) return fail("could not read " + path_text(path) + ": " + files::errno_text(errno));
        return fd;
    }
    return fail(ErrorKind::not_regular, path_text(path) + " is a link loop");
}

Result<std::string> read_vault_file(const fs::path& path, std::size_t max_bytes) {
    auto fd = TRY(open_vault_file(path));
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(ErrorKind::not_regular, "could not read " + path_text(path) + ": it is not a regular file");
    return read_all(fd.get(), path, max_bytes);
}

Result<void> write_vault_file(const fs::path& path, std::string_view content, mode_t mode) {
    if (bound_as_note(path.filename())) TRY_VOID(check_note_size(content.size()));
    auto spot = TRY(reach_in_vault(path));
    auto write_error = [&](const std::string& why) { return fail("could not write " + path_text(path) + ": " + why); };
    if (spot.exists && S_ISDIR(spot.st.st_mode)) return write_error(files::errno_text(EISDIR));
    // The rename would put a file where a FIFO, a device node or a socket was.
    if (spot.exists && !S_ISREG(spot.st.st_mode)) return write_error("it is not a regular file");
    return files::write_atomic_at(spot.dir.get(), spot.name, content, mode, spot.exists ? &spot.st : nullptr, path);
}

Result<void> fill_vault_file(const fs::path& path, const files::Filler& fill, mode_t mode) {
    auto spot = TRY(reach_in_vault(path));
    if (spot.exists && !S_ISREG(spot.st.st_mode))
        return fail("could not write " + path_text(path) + ": it is not a regular file");
    auto out = TRY(files::Output::open_at(spot.dir.get(), spot.name, files::OutputMode::replace, mode,
                                          spot.exists ? &spot.st : nullptr, path));
    TRY_VOID(out.fill(fill));
    TRY(out.commit());
    return {};
}

Result<bool> write_new_vault_file(const fs::path& path, std::string_view content) {
    if (bound_as_note(path.filename())) TRY_VOID(check_note_size(content.size()));
    auto spot = TRY(reach_in_vault(path, false));
    if (spot.exists) return false;
    auto written = files::write_new_at(spot.dir.get(), spot.name, content, 0644, path);
    if (written) return true;
    if (written.error().is(ErrorKind::exists)) return false;
    return std::unexpected(written.error());
}

Result<bool> rename_in_vault(const fs::path& from, const fs::path& to) {
    auto source = TRY(reach_in_vault(from, false));
    if (!source.exists) return std::unexpected(not_found(from, ENOENT));
    auto dest = TRY(reach_in_vault(to, false));
    if (dest.exists) return false;
    int a = source.dir.get(), b = dest.dir.get();
    if (::renameat2(a, source.name.c_str(), b, dest.name.c_str(), RENAME_NOREPLACE) == 0) return true;
    int err = errno;
    if (err == EEXIST) return false;
    // File systems without the no-replace flag: the check above has to do.
    if (err == EINVAL && ::renameat(a, source.name.c_str(), b, dest.name.c_str()) == 0) return true;
    if (err == EINVAL) err = errno;
    return fail("could not move " + path_text(from) + " to " + path_text(to) + ": " + files::errno_text(err));
}

Result<bool> remove_vault_file(const fs::path& path) {
    auto spot = TRY(reach_in_vault(path, false));
    if (!spot.exists) return false;
    if (::unlinkat(spot.dir.get(), spot.name.c_str(), 0) == 0) return true;
    if (errno == ENOENT) return false;
    return fail("could not delete " + path_text(path) + ": " + files::errno_text(errno));
}

Result<fs::path> place_new_vault_file(const fs::path& dir, std::string_view stem, std::string_view extension,
                                      const fs::path& finished) {
    UniqueFd source(::open(finished.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!source) return fail("could not read " + path_text(finished) + ": " + files::errno_text(errno));
    struct stat st{};
    if (::fstat(source.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(ErrorKind::not_regular, "could not read " + path_text(finished) + ": it is not a regular file");
    std::string first = std::string(stem) + std::string(extension);
    if (bound_as_note(first)) TRY_VOID(check_note_size(static_cast<std::size_t>(st.st_size)));
    auto folder = TRY(reach_vault_folder(dir, true));
    // Written as every output is, in the folder the walk holds and named there when whole,
    // whatever the folder's path leads to by then.
    auto out = TRY(files::Output::open_at(folder.get(), first, files::OutputMode::numbered, 0644, nullptr, dir / first));
    TRY_VOID(out.copy_from(source.get(), finished));
    return out.commit();
}

Result<fs::path> write_numbered_in(int folder, const fs::path& dir, const std::string& name, std::string_view content) {
    if (bound_as_note(name)) TRY_VOID(check_note_size(content.size()));
    auto out = TRY(files::Output::open_at(folder, name, files::OutputMode::numbered, 0644, nullptr, dir / name));
    TRY_VOID(out.write(content));
    return out.commit();
}

Result<void> append_to_note_file(const fs::path& path, std::string_view addition, std::string_view start_if_new) {
    TRY_VOID(require_note_in_vault(path));
    auto lock = TRY(lock_vault_file(path));
    for (int attempt = 0; attempt < kMaxLinks; ++attempt) {
        auto spot = TRY(reach_in_vault(path));
        std::string content(start_if_new);
        if (spot.exists) {
            if (S_ISDIR(spot.st.st_mode)) return fail(ErrorKind::not_regular, path_text(path) + " is a folder, not a note");
            UniqueFd fd(::openat(spot.dir.get(), spot.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (!fd && errno == ELOOP) continue;  // made a link since the walk: walk again
            if (!fd) return fail("could not read " + path_text(path) + ": " + files::errno_text(errno));
            // What was opened is what is read and kept: the walk's look at the name may be older.
            if (::fstat(fd.get(), &spot.st) != 0 || !S_ISREG(spot.st.st_mode))
                return fail(ErrorKind::not_regular, "could not add to " + path_text(path) + ": it is not a regular file");
            content = TRY(read_all(fd.get(), path));
            if (!text::is_valid_utf8(content))
                return fail(ErrorKind::invalid_input, "could not add to " + path_text(path) + ": it is not valid UTF-8 text");
        }
        // Refused whole before anything is written: a note past the bound could not be read back.
        size_t grown = content.size() + !content.ends_with('\n') + addition.size() + !addition.ends_with('\n');
        TRY_VOID(check_note_size(grown));
        if (!content.ends_with('\n')) content += '\n';
        content += addition;
        if (!addition.ends_with('\n')) content += '\n';
        return files::write_atomic_at(spot.dir.get(), spot.name, content, 0644, spot.exists ? &spot.st : nullptr, path);
    }
    return fail(ErrorKind::not_regular, path_text(path) + " is a link loop");
}

}  // namespace harlum
