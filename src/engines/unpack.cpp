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

}  // namespace

Result<void> unpack_archive(const fs::path& archive_path, const fs::path& dest, std::string_view tool) {
    auto failed = [&](const std::string& reason) { return fail(std::string(tool) + " failed: " + reason); };
    std::error_code ec;
    fs::path root = fs::weakly_canonical(dest, ec);
    if (ec) return failed(files::errno_text(ec.value()));

    std::unique_ptr<archive, decltype(&archive_read_free)> in(archive_read_new(), archive_read_free);
    std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_disk_new(), archive_write_free);
    archive_read_support_filter_all(in.get());
    archive_read_support_format_tar(in.get());
    archive_read_support_format_gnutar(in.get());
    archive_read_support_format_zip(in.get());
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    archive_write_disk_set_standard_lookup(out.get());
    if (archive_read_open_filename(in.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK)
        return failed(archive_error_string(in.get()) ? archive_error_string(in.get()) : "cannot open the archive");

    for (;;) {
        archive_entry* entry = nullptr;
        int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return failed(archive_error_string(in.get()));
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
            archive_entry_set_hardlink(entry, (root / *hard_rel).c_str());
        }
        archive_entry_set_pathname(entry, landing.c_str());

        r = archive_write_header(out.get(), entry);
        if (r < ARCHIVE_WARN) return failed(archive_error_string(out.get()));
        if (archive_entry_size(entry) > 0 || type == AE_IFREG) {
            const void* buf;
            size_t size;
            la_int64_t offset;
            while ((r = archive_read_data_block(in.get(), &buf, &size, &offset)) == ARCHIVE_OK)
                if (archive_write_data_block(out.get(), buf, size, offset) < ARCHIVE_WARN) return failed(archive_error_string(out.get()));
            if (r < ARCHIVE_WARN) return failed(archive_error_string(in.get()));
        }
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) return failed(archive_error_string(out.get()));
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK) return failed(archive_error_string(out.get()));
    return {};
}

}  // namespace harlum
