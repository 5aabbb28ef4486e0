/*
 * Works out where a job's output goes and writes it there, with one route for folders in the vault
 * and one for all others. OutputFolder::open picks the route: a vault folder is held by
 * descriptor, any other is known by its path alone, and an unset `held_` marks the second case in
 * the methods that follow. Since a helper sees a held folder as a /proc path, shown, written and
 * told turn that path back into the caller's spelling.
 */
#include "documents/output_paths.hpp"

#include <unistd.h>

#include "app/vault.hpp"
#include "app/vault_files.hpp"
#include "base/json.hpp"

namespace harlum {
namespace fs = std::filesystem;

Json to_json(const ConvertResult& result) {
    return Json{{"files", result.files}, {"target", result.target}, {"note", result.note}};
}

fs::path new_output_path(const fs::path& input, const std::string& stem, const std::optional<fs::path>& out_dir,
                         const std::string& extension) {
    fs::path folder = out_dir && !out_dir->empty() ? *out_dir : input.parent_path();
    if (folder.empty()) folder = ".";
    // `extension` comes without its dot: stem "scan" and "pdf" give "scan.pdf", and an empty stem
    // gives "file.pdf".
    return folder / ((stem.empty() ? std::string("file") : stem) + "." + extension);
}

std::string written_output(const Json& reply, const fs::path& asked) {
    return json_string(reply, "out").value_or(asked.string());
}

fs::path new_output_path(const fs::path& input, const std::optional<fs::path>& out_dir, const std::string& extension) {
    return new_output_path(input, input.stem().string(), out_dir, extension);
}

Result<OutputFolder> OutputFolder::open(const fs::path& folder, bool create) {
    OutputFolder out;
    out.shown_ = folder.empty() ? fs::path(".") : folder;
    if (auto in_vault = as_vault_path(out.shown_)) {
        // Made before the walk, because reach_vault_folder needs a folder to open.
        if (create) TRY_VOID(create_folder(*in_vault));
        out.held_ = TRY(reach_vault_folder(*in_vault));
        out.vault_dir_ = std::move(*in_vault);
        return out;
    }
    if (create) {
        std::error_code ec;
        fs::create_directories(out.shown_, ec);
        if (ec) return fail("cannot write into " + out.shown_.string() + ": " + files::errno_text(ec.value()));
    }
    return out;
}

Result<OutputFolder> OutputFolder::for_input(const fs::path& input, const std::optional<fs::path>& out_dir) {
    if (out_dir && !out_dir->empty()) return open(*out_dir, true);
    // The input's own folder is never made here; a bare file name has an empty parent, which
    // open() takes as ".".
    return open(input.parent_path(), false);
}

fs::path OutputFolder::helper_dir() const {
    // The helper reaches the held folder through this process's descriptor of it.
    if (held_) return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(held_.get());
    return shown_;
}

std::string OutputFolder::shown(const std::string& written) const {
    if (!held_) return written;
    // The slash ends the prefix at the descriptor number, so a path under fd/5 is not taken for
    // one under fd/52.
    std::string dir = helper_dir().string() + "/";
    if (!written.starts_with(dir)) return written;
    return (shown_ / written.substr(dir.size())).string();
}

std::string OutputFolder::written(const Json& reply, const fs::path& asked) const { return shown(written_output(reply, asked)); }

Error OutputFolder::told(Error error) const {
    if (!held_) return error;
    const std::string from = helper_dir().string(), to = shown_.string();
    // The search goes on behind the inserted name, so text just put in is not searched again and
    // the loop ends.
    for (auto at = error.message.find(from); at != std::string::npos; at = error.message.find(from, at + to.size()))
        error.message.replace(at, from.size(), to);
    return error;
}

Result<fs::path> OutputFolder::write_new(const std::string& name, std::string_view content) const {
    if (!held_) return files::write_output(shown_ / name, files::OutputMode::numbered, content);
    auto placed = TRY(write_numbered_in(held_.get(), shown_, name, content));
    return placed;
}

Result<fs::path> write_output_file(const fs::path& path, files::OutputMode mode, std::string_view content) {
    auto in_vault = as_vault_path(path);
    if (!in_vault) return files::write_output(path, mode, content);
    switch (mode) {
        case files::OutputMode::replace:
            TRY_VOID(write_vault_file(*in_vault, content));
            return path;
        case files::OutputMode::new_only:
            if (!TRY(write_new_vault_file(*in_vault, content)))
                return fail(ErrorKind::exists, path_text(path) + " already exists");
            return path;
        // Numbered names are left to OutputFolder::write_new below, which needs the parent folder
        // held open.
        case files::OutputMode::numbered: break;
    }
    auto folder = TRY(OutputFolder::open(path.parent_path(), false));
    return folder.write_new(path.filename().string(), content);
}

}  // namespace harlum
