/*
 * Turns three page commands into runs of the native helper, one run per file, and hands back the
 * helper's JSON. Text recognition passes the answer through, while the cut-out and the preview
 * also give the helper a scratch file to draw into. The registration at the end binds the
 * functions to the page's command names as asynchronous commands.
 */
#include "screen/vision.hpp"

#include <algorithm>

#include "app/command.hpp"
#include "app/native_helper.hpp"
#include "documents/progress.hpp"
#include "app/vault.hpp"
#include "base/json.hpp"
#include "base/temp_files.hpp"
#include "base/utf8.hpp"

namespace harlum {
namespace fs = std::filesystem;

namespace {
constexpr size_t kPreviewLimit = 40;
}

// A missing and an empty language list both leave `--lang` out of the arguments.
Result<Json> ocr_image(App& app, const std::string& path, const std::optional<std::string>& lang) {
    std::vector<std::string> args{path};
    if (lang && !lang->empty()) {
        args.push_back("--lang");
        args.push_back(*lang);
    }
    return run_native_helper(app, "ocr", std::move(args));
}

// The extension is left off because place_attachment takes it separately: "photo.jpg" gives "photo
// cutout".
std::string cutout_name(const fs::path& picture) {
    std::string stem = picture.stem().native();
    if (stem.empty() || !text::is_valid_utf8(stem)) stem = "image";
    return stem + " cutout";
}

Result<Json> remove_background(App& app, const fs::path& path) {
    // The helper writes a private scratch file; the vault gets the whole picture or nothing.
    auto out = TRY(new_scratch_file("cutout", "png"));
    // A failed run returns here, before anything is placed among the attachments.
    auto answer = TRY(run_native_helper(app, "remove-bg", {path.string(), "--out", out.string()}));
    auto placed = TRY(harlum::place_attachment(cutout_name(path), "png", out.path()));
    // The helper was only told the scratch path, so the answer is given the picture's final place
    // in the vault.
    if (answer.is_object()) answer["path"] = harlum::path_text(placed);
    return answer;
}

Json file_preview(App& app, const std::vector<std::string>& paths) {
    Json items = Json::array();
    // With 55 paths, count is 40 and the progress steps run from 0 to 39 of 40.
    const size_t count = std::min(paths.size(), kPreviewLimit);
    for (size_t i = 0; i < count; ++i) {
        const auto& path = paths[i];
        emit_document_progress(app, "preview", path, static_cast<std::int64_t>(i), static_cast<std::int64_t>(count));
        // One helper run per file: the description and the preview picture together.
        std::vector<std::string> args{path};
        auto picture = new_scratch_file("thumb", "png");
        // Without a scratch file the helper still runs, just for the description.
        if (picture) args.insert(args.end(), {"--thumbnail", picture->string(), "--size", "320"});
        Json item;
        if (auto info = run_native_helper(app, "file-info", std::move(args))) {
            item = std::move(*info);
        } else {
            // A failed file becomes an item with its own error, so the files after it are still
            // described and the items stay in the order of the paths.
            item = Json{{"path", path}, {"name", to_valid_utf8(fs::path(path).filename().native())}, {"error", info.error().message}};
        }
        // The preview stays for the page; without one, no picture file is left behind.
        if (picture && item.is_object() && item.contains("thumb")) picture->keep();
        items.push_back(std::move(item));
    }
    return items;
}

HARLUM_MODULE(vision) {
    reg.command(make_command("ocr_image", Mode::Async, {"path", "lang"},
                             [](App& app, std::string path, std::optional<std::string> lang) -> Result<Json> {
                                 return ocr_image(app, path, lang);
                             }));
    reg.command(make_command("remove_background", Mode::Async, {"path"},
                             [](App& app, std::string path) -> Result<Json> { return remove_background(app, path); }));
    reg.command(make_command("file_preview", Mode::Async, {"paths"},
                             [](App& app, std::vector<std::string> paths) -> Result<Json> { return file_preview(app, paths); }));
}

}  // namespace harlum
