/*
 * Shows a native GTK file dialog and hands its outcome to a callback. show_file_dialog turns the
 * JSON options into chooser settings, puts the callback into a heap-allocated Pending and returns
 * once the dialog has been asked to show. GTK later calls on_response from the main loop; it takes
 * the Pending back, builds the answer, calls the callback and drops the dialog. The response is
 * therefore what frees both objects.
 */
#include "shell/dialogs.hpp"

#include <filesystem>

#include "base/json.hpp"
#include "base/ascii.hpp"

namespace harlum {

namespace {

struct Pending {
    std::function<void(Result<Json>)> done;
    // Decides the shape of the answer: when set, a single chosen file still comes back as a list
    // of one.
    bool multiple = false;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Takes over the object allocated in show_file_dialog, so it is freed on return whichever
    // response came.
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    Json result;  // null: cancelled, closed with Escape or by the window manager
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        Json list = Json::array();
        for (GSList* n = names; n; n = n->next) list.push_back(static_cast<const char*>(n->data));
        g_slist_free_full(names, g_free);
        if (pending->multiple) result = list;
        else if (!list.empty()) result = list.front();
    }
    pending->done(result);
    g_object_unref(dialog);
}

// "Images" with ["png", "JPG"]: each extension matches in either case.
void add_filters(GtkFileChooser* chooser, const Json& filters) {
    if (!filters.is_array()) return;
    for (const auto& f : filters) {
        auto* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, json_string(f, "name").value_or("").c_str());
        if (f.contains("extensions") && f["extensions"].is_array())
            for (const auto& e : f["extensions"]) {
                if (!e.is_string()) continue;
                std::string ext = e.get<std::string>();
                // Letters become two-letter classes and other characters stay: "7z" gives *.7[zZ],
                // "tar.gz" gives *.[tT][aA][rR].[gG][zZ].
                std::string pattern = "*.";
                for (char c : ext)
                    pattern += text::ascii_is_alpha(c)
                                   ? std::string("[") + text::ascii_lower_char(c) + text::ascii_upper_char(c) + "]"
                                   : std::string(1, c);
                // "*" has to stay alone: built like the others it would be "*.*", which leaves out
                // names without a dot.
                gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : pattern.c_str());
            }
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

}  // namespace

void show_file_dialog(GtkWidget* parent, bool save, const Json& options, std::function<void(Result<Json>)> done) {
    bool directory = json_bool(options, "directory").value_or(false);
    bool multiple = !save && json_bool(options, "multiple").value_or(false);
    // Saving wins over "directory", and it has one target, so "multiple" is ignored there too.
    GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = json_string(options, "title").value_or(save ? "Save" : "Open");
    auto* dialog = gtk_file_chooser_native_new(title.c_str(), parent ? GTK_WINDOW(parent) : nullptr, action,
                                               save ? "_Save" : "_Open", "_Cancel");
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, options.contains("filters") ? options["filters"] : Json());
    if (auto def = json_string(options, "defaultPath"); def && !def->empty()) {
        std::filesystem::path p(*def);
        std::error_code ec;
        // The error_code form does not throw: a path that cannot be examined counts as no
        // directory.
        if (std::filesystem::is_directory(p, ec)) {
            gtk_file_chooser_set_current_folder(chooser, p.c_str());
        } else if (save) {
            // For /tmp/out.wav the folder is /tmp and the suggested name out.wav; a bare out.wav
            // sets only the name.
            if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
            gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
        } else {
            gtk_file_chooser_set_filename(chooser, p.c_str());
        }
    } else if (const char* home = g_get_home_dir(); home && (directory || !save)) {
        // GTK opens on "Recent", where a typed path is not taken and no folder can be chosen.
        gtk_file_chooser_set_current_folder(chooser, home);
    }
    auto* pending = new Pending{std::move(done), multiple};
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace harlum
