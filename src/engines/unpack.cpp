#include "engines/unpack.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>
#include <string>

#include "base/files.hpp"

namespace harlum {
namespace {

namespace fs = std::filesystem;

// True when `p` is `root` or below it (both absolute and normal).
bool inside(const fs::path& root, const fs::path& p) {
    auto rel = p.lexically_relative(root);
    return !rel.empty() && *rel.begin() != "..";
}

// The folder-relative path of an entry, or nullopt when it is absolute or climbs with "..".
std::optional<fs::path> safe_relative(const char* name) {
    if (!name || !*name) return std::nullopt;
    fs::path p(name);
    if (p.is_absolute()) return std::nullopt;
    for (const auto& part : p)
        if (part == "..") return std::nullopt;
    auto normal = p.lexically_normal();
    if (normal.empty() || normal == ".") return std::nullopt;
    return normal;
}

// After unpacking, every link must still lead into the folder: a later entry can turn a path an
// earlier link's target passes through into a link of its own ("x -> y/y/../.." then "y -> .").
// An escaping link is removed; the answer names the first one.
std::optional<std::string> escaping_link(const fs::path& root) {
    std::optional<std::string> first;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_symlink(ec)) continue;
        std::error_code rec;
        fs::path resolved = fs::weakly_canonical(it->path(), rec);
        if (!rec && inside(root, resolved)) continue;
        if (!first) first = it->path().lexically_relative(root).string() + " -> " + fs::read_symlink(it->path(), rec).string();
        fs::remove(it->path(), rec);
    }
    return first;
}

std::string error_of(archive* a) {
    const char* text = archive_error_string(a);
    return text ? text : "unknown error";
}

// Unpacks into `root` (canonical); failures are the reason alone.
Result<void> extract(const fs::path& archive_path, const fs::path& root) {
    auto failed = [](const std::string& reason) { return fail(reason); };
    std::error_code ec;
    std::unique_ptr<archive, decltype(&archive_read_free)> in(archive_read_new(), archive_read_free);
    std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_disk_new(), archive_write_free);
    archive_read_support_filter_all(in.get());
    archive_read_support_format_tar(in.get());
    archive_read_support_format_gnutar(in.get());
    archive_read_support_format_zip(in.get());
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    archive_write_disk_set_standard_lookup(out.get());
    if (archive_read_open_filename(in.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK)
        return failed(error_of(in.get()));

    for (;;) {
        archive_entry* entry = nullptr;
        int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return failed(error_of(in.get()));
        const char* name = archive_entry_pathname(entry);
        auto rel = safe_relative(name);
        if (!rel) {
            if (name && fs::path(name).lexically_normal() == ".") continue;  // the "./" entry of a tar
            return failed(std::string("the archive holds an unsafe path: ") + (name ? name : ""));
        }
        fs::path target = root / *rel;
        // Where the entry really lands: links already unpacked are followed.
        fs::path landing = fs::weakly_canonical(target.parent_path(), ec) / target.filename();
        if (ec || !inside(root, landing)) return failed("the archive writes outside its folder: " + std::string(name));

        auto type = archive_entry_filetype(entry);
        // Nothing is written through a link standing where the entry goes, and a folder is not
        // replaced: links judged earlier may pass through it.
        if (auto there = fs::symlink_status(landing, ec); there.type() == fs::file_type::symlink) {
            fs::remove(landing, ec);
        } else if (there.type() == fs::file_type::directory && type != AE_IFDIR) {
            return failed("the archive puts a file where a folder is: " + std::string(name));
        }
        if (const char* link = archive_entry_symlink(entry); link && type == AE_IFLNK) {
            fs::path to(link);
            fs::path resolved = fs::weakly_canonical(landing.parent_path() / to, ec);
            if (to.is_absolute() || ec || !inside(root, resolved) )
                return failed("the archive holds a link that points outside its folder: " + std::string(name) + " -> " + link);
        } else if (type != AE_IFREG && type != AE_IFDIR && !archive_entry_hardlink(entry)) {
            continue;  // devices, fifos and sockets have no place in a pack
        }
        if (const char* hard = archive_entry_hardlink(entry)) {
            auto hard_rel = safe_relative(hard);
            if (!hard_rel) return failed(std::string("the archive holds an unsafe link: ") + hard);
            // The file linked to, with the links already unpacked followed.
            fs::path linked = root / *hard_rel;
            linked = fs::weakly_canonical(linked.parent_path(), ec) / linked.filename();
            if (ec || !inside(root, linked) || !fs::is_regular_file(fs::symlink_status(linked, ec)))
                return failed(std::string("the archive holds a link that points outside its folder: ") + name + " => " + hard);
            archive_entry_set_hardlink(entry, linked.c_str());
        }
        archive_entry_set_pathname(entry, landing.c_str());

        r = archive_write_header(out.get(), entry);
        if (r < ARCHIVE_WARN) return failed(error_of(out.get()));
        if (archive_entry_size(entry) > 0 || type == AE_IFREG) {
            const void* buf;
            size_t size;
            la_int64_t offset;
            // A failed or short write (a full disk) is only a warning to libarchive.
            while ((r = archive_read_data_block(in.get(), &buf, &size, &offset)) == ARCHIVE_OK)
                if (archive_write_data_block(out.get(), buf, size, offset) != ARCHIVE_OK) return failed(error_of(out.get()));
            if (r < ARCHIVE_WARN) return failed(error_of(in.get()));
        }
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) return failed(error_of(out.get()));
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK) return failed(error_of(out.get()));
    return {};
}

}  // namespace

Result<void> unpack_archive(const fs::path& archive_path, const fs::path& dest, std::string_view tool) {
    std::error_code ec;
    fs::path root = fs::weakly_canonical(dest, ec);
    if (ec) return fail(std::string(tool) + " failed: " + files::errno_text(ec.value()));
    auto result = extract(archive_path, root);
    // Checked however the unpacking ended, so no escaping link is left behind.
    auto link = escaping_link(root);
    if (result && link) result = fail("the archive holds a link that points outside its folder: " + *link);
    if (!result) return fail(std::string(tool) + " failed: " + result.error().message);
    return {};
}

}  // namespace harlum
